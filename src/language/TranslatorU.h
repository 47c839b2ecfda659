// TTranslator: the outside conversion library Kvlanguage.so (its C interface is
// described in tools/kvlanguage/Kvlanguage.h), loaded by bare name through the
// dynamic loader's search path.
//
// Contract:
// - Construction loads the library and looks up "GBtoBIG5", "BIG5toGB",
//   "GetBIG5Data", "GetGBData" and "SaveOrder". A library that cannot be loaded
//   raises kvl::Exception "Load Library %s Error!" with the file name
//   ("Load Library Kvlanguage.so Error!"); a library without
//   "GBtoBIG5" or "BIG5toGB" raises "Get Library Procedure Address Error!".
//   Destruction unloads it.
// - GBToBig5 / Big5ToGB take and give UTF-8: the text goes to the library in
//   the source code page (936 / 950) and comes back in the target one; a
//   character the code page cannot hold becomes "?". Without the entry point
//   the text comes back unchanged.
#pragma once

#include <string>

#include "platform/DynamicLibrary.h"

namespace kvl {

inline constexpr const char* kConversionLibrary = "Kvlanguage.so";

class TTranslator {
 public:
  // `library`: the conversion library's file name (tests name others).
  explicit TTranslator(const std::string& library = kConversionLibrary);
  ~TTranslator();
  TTranslator(const TTranslator&) = delete;
  TTranslator& operator=(const TTranslator&) = delete;

  std::string Big5ToGB(const std::string& text) const;
  std::string GBToBig5(const std::string& text) const;

 private:
  using ConvertProc = const char* (*)(const char* text);
  using SaveOrderProc = int (*)();

  DynamicLibrary handle_;
  ConvertProc gbToBig5_ = nullptr;
  ConvertProc big5ToGb_ = nullptr;
  ConvertProc getBig5Data_ = nullptr;  // looked up, not used
  ConvertProc getGbData_ = nullptr;    // looked up, not used
  SaveOrderProc saveOrder_ = nullptr;  // looked up, not used
};

}  // namespace kvl
