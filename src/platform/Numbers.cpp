// Locale-independent reading of integers and doubles; see Numbers.h.
#include "platform/Numbers.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "platform/Errors.h"

namespace kvl {
namespace {

// The same six characters that isspace accepts in the C locale, tested without consulting any
// locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The white space and the sign before a number: where its digits start.
size_t SkipSpaceAndSign(std::string_view text, bool& negative) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  // Only "-" sets negative and "+" is simply skipped; just one sign is consumed, so "--5" leaves
  // the second "-" for the caller.
  negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  return at;
}

// "0x" followed by a hexadecimal digit at `at`.
bool HexPrefixAt(std::string_view text, size_t at) {
  // A digit, or "." and a digit, must follow "0x"; otherwise only the "0" is a number, so "0xg"
  // reads 0 with used 1, as in strtoll.
  return at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
         (IsHexDigit(text[at + 2]) ||
          (text[at + 2] == '.' && at + 3 < text.size() && IsHexDigit(text[at + 3])));
}

}  // namespace

NumberPrefix<long long> IntegerPrefix(std::string_view text, int base) {
  NumberPrefix<long long> result;
  bool negative = false;
  size_t at = SkipSpaceAndSign(text, negative);
  // "0x.1" is a prefix for doubles but not for integers, so here only the "0" is read.
  if (base == 16 && HexPrefixAt(text, at) && text[at + 2] != '.') at += 2;
  // The magnitude is read unsigned so that the smallest value keeps its sign.
  unsigned long long magnitude = 0;
  const char* first = text.data() + at;
  // from_chars takes no sign into an unsigned type, so "--5" stops at once and reads nothing.
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), magnitude, base);
  if (end == first) return result;
  result.used = static_cast<size_t>(end - text.data());
  constexpr unsigned long long kLargest = std::numeric_limits<long long>::max();
  // A negative number may be one larger: "-9223372036854775808" fits, while "9223372036854775808"
  // reads as the largest value with outOfRange set. Even on overflow, end lies past every digit,
  // so used counts them all.
  if (error == std::errc::result_out_of_range || magnitude > kLargest + (negative ? 1 : 0)) {
    result.outOfRange = true;
    result.value =
        negative ? std::numeric_limits<long long>::min() : static_cast<long long>(kLargest);
  } else if (negative) {
    // The magnitude kLargest + 1 cannot be negated as a long long, so the smallest value is set
    // directly.
    result.value = magnitude == kLargest + 1 ? std::numeric_limits<long long>::min()
                                             : -static_cast<long long>(magnitude);
  } else {
    result.value = static_cast<long long>(magnitude);
  }
  return result;
}

NumberPrefix<double> DoublePrefix(std::string_view text) {
  NumberPrefix<double> result;
  bool negative = false;
  size_t at = SkipSpaceAndSign(text, negative);
  // from_chars in hex format takes no "0x" of its own, so the prefix is checked and skipped here.
  const bool hex = HexPrefixAt(text, at);
  if (hex) at += 2;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  double magnitude = 0;
  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  // The sign is read here: from_chars would take a second "-".
  if (first != last && *first == '-') return result;
  const auto [end, error] = std::from_chars(first, last, magnitude, format);
  // The general format also reads "inf", "infinity" and "nan".
  if (end == first) return result;
  result.used = static_cast<size_t>(end - text.data());
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: the wider type tells which.
    result.outOfRange = true;
    long double wide = 0;
    // When the wider read succeeds, its size tells which way the range was left: "1e-400" reads
    // below 1 and becomes 0, "1e400" becomes HUGE_VAL.
    const auto [wideEnd, wideError] = std::from_chars(first, last, wide, format);
    (void)wideEnd;
    bool tiny = false;
    if (wideError == std::errc()) {
      tiny = std::fabs(wide) < 1;
    } else {
      // When the wider read also fails, a "-" right after the exponent letter marks underflow:
      // "1e-99999" gives 0, "1e99999" an infinity.
      const std::string_view number(first, static_cast<size_t>(end - first));
      const size_t exponent = number.find_first_of(hex ? "pP" : "eE");
      tiny = exponent != std::string_view::npos && exponent + 1 < number.size() &&
             number[exponent + 1] == '-';
    }
    magnitude = tiny ? 0.0 : HUGE_VAL;
  } else if (magnitude != 0 && std::fabs(magnitude) < DBL_MIN) {
    result.outOfRange = true;  // subnormal: read, but with less precision
  }
  // The sign is applied last, so "-1e400" gives minus infinity and "-1e-400" gives -0.0.
  result.value = negative ? -magnitude : magnitude;
  return result;
}

// Reads base 10 only and ignores what follows the number: "12abc" gives 12, while "abc" raises
// "'abc' is not a valid " followed by what.
long long IntegerOf(std::string_view text, std::string_view what) {
  const NumberPrefix<long long> number = IntegerPrefix(text);
  if (number.used == 0 || number.outOfRange) {
    throw EConvertError("'" + std::string(text) + "' is not a valid " + std::string(what));
  }
  return number.value;
}

}  // namespace kvl
