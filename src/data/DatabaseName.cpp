// Plain company database names (DatabaseName.h).
#include "data/DatabaseName.h"

#include <cstdio>

namespace kvl {
namespace {

// Bytes of 0x80 and above, including every byte of a multi-byte character, are never name
// characters.
bool IsNameCharacter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '#';
}

// Bytes below 0x80 are shown as code points, e.g. '.' gives "U+002E"; higher bytes are not
// decoded, e.g. "byte 0xC3".
std::string CharacterCode(unsigned char c) {
  char text[16];
  if (c < 0x80) {
    std::snprintf(text, sizeof text, "U+%04X", c);
  } else {
    std::snprintf(text, sizeof text, "byte 0x%02X", c);
  }
  return text;
}

}  // namespace

std::string DatabaseNameProblem(std::string_view name) {
  if (name.empty()) return "it is empty";
  // The limit is counted in bytes, not characters.
  if (name.size() > kMaxDatabaseNameLength) {
    return "it has " + std::to_string(name.size()) + " characters, more than " +
           std::to_string(kMaxDatabaseNameLength);
  }
  // Only the first offending byte is reported, counted from 1: "a.b" gives "character 2 (U+002E,
  // '.') is not ...".
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsNameCharacter(c)) continue;
    const bool printable = c >= 0x20 && c < 0x7F;
    return "character " + std::to_string(i + 1) + " (" + CharacterCode(c) +
           (printable ? std::string(", '") + static_cast<char>(c) + "'" : std::string()) +
           ") is not a letter, a digit, '_', '$' or '#'";
  }
  return "";
}

}  // namespace kvl
