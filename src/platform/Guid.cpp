// New random GUIDs from the system's random source.
#include "platform/Guid.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace kvl {

std::optional<std::string> CreateGuidText() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  // getrandom may return fewer bytes than asked, so it loops until all 16 are filled; an error or
  // a zero return gives nullopt rather than a partly random GUID.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got <= 0) return std::nullopt;
    filled += static_cast<size_t>(got);
  }
  // The third group then always starts with 4, and the fourth group with 8, 9, A or B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  // 32 hex digits, 4 hyphens and the terminating null make 37.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return std::string(text);
}

}  // namespace kvl
