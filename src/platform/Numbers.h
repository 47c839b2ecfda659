// Numbers read from texts the same way in every process locale: "." is the
// decimal point and there are no group separators, whatever locale a host has
// set. Built on std::from_chars.
//
// Contract:
// - IntegerPrefix and DoublePrefix read what strtoll and strtod read in the C
//   locale: leading white space, a "+" or "-" sign, then the longest number.
//   Integers are decimal or, with base 16, hexadecimal with an optional "0x";
//   doubles are decimal or "0x" hexadecimal with an exponent, or "inf",
//   "infinity", "nan". `used` counts the characters read, 0 when no number
//   starts the text (value 0).
// - Out of range: an integer reads as the largest or smallest value, a double
//   as an infinity, a too small double as 0 or its subnormal value; outOfRange
//   is set. Every digit of the number still counts in `used`.
// - IntegerOf reads like IntegerPrefix (the text after the number is left) and
//   raises EConvertError naming the text and what it should be when no number
//   starts it or the number is out of range.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvl {

template <typename T>
struct NumberPrefix {
  T value{};
  size_t used = 0;
  bool outOfRange = false;
};

NumberPrefix<long long> IntegerPrefix(std::string_view text, int base = 10);
NumberPrefix<double> DoublePrefix(std::string_view text);
long long IntegerOf(std::string_view text, std::string_view what);

}  // namespace kvl
