// Password de-scrambling on arbitrary texts, and scrambling round trips: a
// printable ASCII password comes back as it was scrambled (the marker texts
// excepted).
#include <cstdlib>
#include <string>

#include "FuzzEnv.h"
#include "config/QuorvinGeneratorU.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvl::fuzz::QuietEnv env;  // a malformed value writes an alert line: not to disk
  kvl::ScopedEnv scoped(env);
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)kvl::DecodeSQLSa(text);
  // The two marker texts stand for "no password" and "malformed" by design.
  bool printable =
      !text.empty() && text != kvl::kEmptyPasswordMarker && text != kvl::kPasswordError;
  for (char c : text) printable = printable && c >= 0x20 && c < 0x7F;
  if (printable && kvl::DecodeSQLSa(kvl::EncodeSQLSa(text)) != text) std::abort();
  return 0;
}
