// Language package look-up on arbitrary package files: the input's first line
// is the message identifier, the rest the package. Any failure gives the
// built-in text, never an error.
#include <string>

#include "FuzzEnv.h"
#include "language/LangCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string messageId =
      newline == std::string::npos ? "sNoValidInfo" : input.substr(0, newline);
  const std::string package = newline == std::string::npos ? input : input.substr(newline + 1);
  kvl::fuzz::InputEnv env(reinterpret_cast<const uint8_t*>(package.data()), package.size());
  kvl::ScopedEnv scoped(env);
  (void)kvl::ReadLangMessage("/fuzz/TdmBatch.Lng", messageId, "built-in");
  return 0;
}
