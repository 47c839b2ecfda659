// Byte-order marks at the start of a configuration file's bytes.
//
// Contract:
// - DecodeByteOrderMark: bytes that start with a UTF-8 mark (EF BB BF) are the
//   rest as they stand; bytes that start with a UTF-16LE mark (FF FE) are decoded
//   to UTF-8 (an odd last byte is dropped, an unpaired surrogate becomes U+FFFD).
//   Without a mark: nullopt, and the caller decodes the bytes as its format says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvl {

std::optional<std::string> DecodeByteOrderMark(std::string_view bytes);

}  // namespace kvl
