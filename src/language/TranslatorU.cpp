// TTranslator (see TranslatorU.h).
#include "language/TranslatorU.h"

#include <cstdio>

#include "kvl/Exception.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// The library's result copied at once: it lives only until the next call.
std::string Through(const char* (*entry)(const char*), const std::string& text, int from, int to) {
  // Without the entry point the text is returned as given, with no round trip through either code
  // page.
  if (entry == nullptr) return text;
  // The UTF-8 text is first converted to the source code page; that temporary lives to the end of
  // the full expression, so it stays valid while the library reads it.
  const char* converted = entry(ToAnsi(text, from).c_str());
  // A null result from the library becomes an empty string.
  return FromAnsi(converted ? converted : "", to);
}

}  // namespace

TTranslator::TTranslator(const std::string& library) : handle_(DynamicLibrary::Load(library)) {
  if (!handle_) {
    char message[1024];
    std::snprintf(message, sizeof message, "Load Library %s Error!", library.c_str());
    throw Exception(message);
  }
  // Only the two conversion entries are required below; the other three may stay null.
  gbToBig5_ = handle_.Function<ConvertProc>("GBtoBIG5");
  big5ToGb_ = handle_.Function<ConvertProc>("BIG5toGB");
  getBig5Data_ = handle_.Function<ConvertProc>("GetBIG5Data");
  getGbData_ = handle_.Function<ConvertProc>("GetGBData");
  saveOrder_ = handle_.Function<SaveOrderProc>("SaveOrder");
  if (gbToBig5_ == nullptr || big5ToGb_ == nullptr) {
    throw Exception("Get Library Procedure Address Error!");
  }
}

TTranslator::~TTranslator() = default;

std::string TTranslator::Big5ToGB(const std::string& text) const {
  return Through(big5ToGb_, text, 950, 936);
}

std::string TTranslator::GBToBig5(const std::string& text) const {
  return Through(gbToBig5_, text, 936, 950);
}

}  // namespace kvl
