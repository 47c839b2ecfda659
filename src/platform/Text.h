// Text conversion at the boundary between the program (UTF-8 everywhere) and the
// 8-bit texts of the system (ANSI code page) and the wide texts of the host (UTF-16).
//
// Contract:
// - AnsiCodePage(): the registry value "ACP" under
//   HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage as a number;
//   936 when absent or not a number, or when the registry file cannot be used.
// - Code pages map to iconv encodings: 936 CP936 (GBK), 950 CP950 (Big5), 437
//   CP437, 1252 CP1252, 65001 UTF-8, any other n to "CP<n>".
// - ToAnsi never drops a character silently: one the code page cannot hold
//   becomes "?". FromAnsi turns bytes that are invalid in the code page into "?".
// - An unknown code page raises kvl::Exception naming it.
// - Invalid UTF-8 is never passed on: ToAnsi writes "?" for each invalid sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvl {

int AnsiCodePage();

std::string ToAnsi(std::string_view utf8, int codePage);
std::string ToAnsi(std::string_view utf8);  // the machine's code page
std::string FromAnsi(std::string_view bytes, int codePage);
std::string FromAnsi(std::string_view bytes);
// Where the first byte at or after `from` that is not ASCII stands, or the
// size of `text`: ASCII is the same in every code page.
size_t FirstNonAscii(std::string_view text, size_t from = 0);

// Invalid input becomes U+FFFD: in UTF-8 one for each invalid sequence, in
// UTF-16 one for each unpaired surrogate.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Walking UTF-8 text one character at a time. A byte that does not start a valid
// sequence (a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate, a code point above U+10FFFF) counts as one character of its own,
// kInvalidCodePoint.
inline constexpr char32_t kInvalidCodePoint = 0x110000;
// The character at byte `pos` (pos < text.size()); moves `pos` past it.
char32_t NextCodePoint(std::string_view text, size_t& pos);
// The number of characters.
size_t Utf8Length(std::string_view text);
// The byte offset of the character at 0-based `index`; text.size() past the end.
size_t Utf8Offset(std::string_view text, size_t index);

// A plain decimal number: an optional sign, digits with at most one point, an
// optional exponent, nothing around it; nullopt for any other text. A number
// beyond the range of double reads as infinity, one too small for it as 0.
std::optional<double> ParsePlainNumber(std::string_view text);

// Trims characters with codes up to 32 (the space) at both ends, as the
// platform's Trim does; also TrimLeft and TrimRight.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
// ASCII upper and lower case (other bytes unchanged).
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);  // equal without regard to ASCII case

}  // namespace kvl
