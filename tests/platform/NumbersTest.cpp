// Numbers read from texts, whatever the process locale.
#include "platform/Numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/Errors.h"

namespace kvl {
namespace {

// Runs the body with LC_NUMERIC set to a locale whose decimal point is ",";
// false when the machine has none of them.
template <typename Body>
bool WithCommaLocale(Body body) {
  // The locale name is copied into a string first, because the next setlocale call may overwrite
  // the text that setlocale returns.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
    // A locale is used only if it both exists and really uses a comma as its decimal point; the
    // names are tried in order.
    if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',') {
      body();
      std::setlocale(LC_NUMERIC, saved.c_str());
      return true;
    }
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  return false;
}

constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();

// IntegerPrefix reads as strtoll does: it skips leading blanks, takes one sign, then digits; used
// counts everything consumed, so " \t-17 rest" uses 5, and an overflow clamps to the limit and
// sets outOfRange while still consuming every digit.
TEST(NumbersTest, IntegersReadAsStrtollReadsThem) {
  const struct {
    const char* text;
    int base;
    long long value;
    size_t used;
    bool outOfRange;
  } cases[] = {
      {"42", 10, 42, 2, false},
      {" \t-17 rest", 10, -17, 5, false},
      {"+8", 10, 8, 2, false},
      {"", 10, 0, 0, false},
      {"-", 10, 0, 0, false},
      {"+-5", 10, 0, 0, false},
      {"x1", 10, 0, 0, false},
      {"9223372036854775807", 10, kMax, 19, false},
      {"-9223372036854775808", 10, kMin, 20, false},
      {"9223372036854775808", 10, kMax, 19, true},
      {"-99999999999999999999x", 10, kMin, 21, true},
      {"ff", 16, 255, 2, false},
      {"0xFFg", 16, 255, 4, false},
      {"-0x10", 16, -16, 5, false},
      {"0x", 16, 0, 1, false},  // the "0" only
      {"0x10", 10, 0, 1, false},
  };
  for (const auto& c : cases) {
    // In base 16 a 0x prefix counts only when a hex digit follows it, so "0x" consumes just the
    // "0"; base 10 reads only the "0" of "0x10".
    const NumberPrefix<long long> n = IntegerPrefix(c.text, c.base);
    EXPECT_EQ(n.value, c.value) << c.text;
    EXPECT_EQ(n.used, c.used) << c.text;
    EXPECT_EQ(n.outOfRange, c.outOfRange) << c.text;
  }
}

// DoublePrefix always takes "." as the decimal point; an exponent without digits is not consumed
// ("1e" uses 1), overflow gives ±inf, and underflow, including the subnormal 4e-320, sets
// outOfRange.
TEST(NumbersTest, DoublesReadWithAPointInEveryLocale) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double value;
    size_t used;
    bool outOfRange;
  } cases[] = {
      {"1.5", 1.5, 3, false},       {"  -2.25e2xyz", -225, 9, false},
      {"+.5", 0.5, 3, false},       {"1,5", 1, 1, false},  // a comma ends the number
      {"5.", 5, 2, false},          {"1e", 1, 1, false},
      {"0x1.8p1", 3, 7, false},     {"-inf", -inf, 4, false},
      {"Infinity!", inf, 8, false}, {"1e400", inf, 5, true},
      {"-1e400", -inf, 6, true},    {"1e-400", 0, 6, true},
      {"4e-320", 4e-320, 6, true},  // subnormal
      {".", 0, 0, false},           {"--1", 0, 0, false},
      {"e5", 0, 0, false},
  };
  const auto check = [&](const char* locale) {
    for (const auto& c : cases) {
      const NumberPrefix<double> n = DoublePrefix(c.text);
      EXPECT_EQ(n.value, c.value) << c.text << " " << locale;
      EXPECT_EQ(n.used, c.used) << c.text << " " << locale;
      EXPECT_EQ(n.outOfRange, c.outOfRange) << c.text << " " << locale;
    }
    // NaN is checked on its own, since NaN never compares equal to itself.
    EXPECT_TRUE(std::isnan(DoublePrefix("nan").value)) << locale;
  };
  check("C");
  // The same table is run again under a decimal-comma locale; if the machine has none, a note is
  // printed instead.
  if (!WithCommaLocale([&] { check("comma locale"); })) {
    std::printf("no locale with a decimal comma here: that row is skipped\n");
  }
}

TEST(NumbersTest, IntegerOfNamesTheTextItCannotRead) {
  // IntegerOf reads the leading integer and ignores the rest of the text, so " 12:30" gives 12.
  EXPECT_EQ(IntegerOf(" 12:30", "hour"), 12);
  for (const char* text : {"", "ab", "99999999999999999999"}) {
    try {
      (void)IntegerOf(text, "hour");
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      // An empty text, one without digits, or one that overflows raises EConvertError, and the
      // message quotes the text and uses the given noun.
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid hour");
    }
  }
}

}  // namespace
}  // namespace kvl
