// Byte-order marks of configuration files (registry file, profile files).
#include "platform/ByteOrderMark.h"

#include <cstdint>

#include "platform/Text.h"

namespace kvl {

std::optional<std::string> DecodeByteOrderMark(std::string_view bytes) {
  // On input shorter than a mark, substr just compares fewer bytes.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.substr(0, 2) != "\xFF\xFE") return std::nullopt;
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  // Bytes are paired little-endian: 41 00 gives 'A'. The loop stops before an odd last byte.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                         (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return Utf16ToUtf8(wide);
}

}  // namespace kvl
