// Stand-in for the outside conversion library (see Kvlanguage.h): OpenCC's own
// tables turn Simplified characters into Traditional ones and back, iconv turns
// the text between the GB and Big5 code pages.
#include "Kvlanguage.h"

#include <opencc.h>

#include <exception>
#include <string>

#include "platform/Text.h"

namespace {

// An OpenCC converter of one direction, opened at first use and kept for the
// life of the library.
class Characters {
 public:
  explicit Characters(const char* config) : handle_(opencc_open(config)) {}
  ~Characters() {
    if (Valid()) opencc_close(handle_);
  }
  Characters(const Characters&) = delete;
  Characters& operator=(const Characters&) = delete;

  bool Valid() const { return handle_ != reinterpret_cast<opencc_t>(-1); }
  std::string Convert(const std::string& utf8) const {
    char* converted = opencc_convert_utf8(handle_, utf8.c_str(), utf8.size());
    if (converted == nullptr) return utf8;
    std::string result(converted);
    opencc_convert_utf8_free(converted);
    return result;
  }

 private:
  opencc_t handle_;
};

const Characters& SimplifiedToTraditional() {
  static const Characters converter(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD);
  return converter;
}
const Characters& TraditionalToSimplified() {
  static const Characters converter(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
  return converter;
}

// The calling thread's result buffer (see "Who frees the returned text").
const char* Result(std::string text) {
  thread_local std::string buffer;
  buffer = std::move(text);
  return buffer.c_str();
}

const char* Convert(const char* text, const Characters& characters, int fromCodePage,
                    int toCodePage) {
  const std::string bytes = text ? text : "";
  try {
    if (!characters.Valid()) return Result(bytes);
    const std::string utf8 = kvl::FromAnsi(bytes, fromCodePage);
    return Result(kvl::ToAnsi(characters.Convert(utf8), toCodePage));
  } catch (const std::exception&) {
    return Result(bytes);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* GBtoBIG5(const char* gbText) {
  return Convert(gbText, SimplifiedToTraditional(), 936, 950);
}

__attribute__((visibility("default"))) const char* BIG5toGB(const char* big5Text) {
  return Convert(big5Text, TraditionalToSimplified(), 950, 936);
}

__attribute__((visibility("default"))) const char* GetBIG5Data(const char* gbText) {
  return GBtoBIG5(gbText);
}

__attribute__((visibility("default"))) const char* GetGBData(const char* big5Text) {
  return BIG5toGB(big5Text);
}

__attribute__((visibility("default"))) int SaveOrder() {
  return 1;
}

}  // extern "C"
