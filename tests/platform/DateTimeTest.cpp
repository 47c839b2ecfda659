// Dates and times: encoding, the default date-time text, formats, float text.
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/Env.h"

namespace kvl {
namespace {

// Dates are serial day numbers with 1899-12-30 as 0, so 2024-03-05 is 45356.
TEST(DateTimeTest, EncodesOleDates) {
  EXPECT_EQ(EncodeDateTime({1899, 12, 30}), 0.0);
  EXPECT_EQ(EncodeDateTime({2024, 3, 5}), 45356.0);
  // A round trip through encoding keeps the time parts down to the millisecond.
  const DateTimeParts parts = DecodeDateTime(EncodeDateTime({2024, 3, 5, 9, 7, 2, 250}));
  EXPECT_EQ(parts.year, 2024);
  EXPECT_EQ(parts.day, 5);
  EXPECT_EQ(parts.hour, 9);
  EXPECT_EQ(parts.second, 2);
  EXPECT_EQ(parts.millisecond, 250);
}

TEST(DateTimeTest, DayNumbersAcrossTheCalendar) {
  const struct {
    DateTimeParts date;
    double serial;
  } cases[] = {
      {{1899, 12, 29}, -1},      {{1900, 1, 1}, 2},        {{1900, 3, 1}, 61},  // 1900 no leap year
      {{2000, 2, 29}, 36585},    {{1600, 2, 29}, -109512}, {{100, 1, 1}, -657434},
      {{9999, 12, 31}, 2958465},
  };
  // Each row is checked both ways: the date encodes to the serial, and the serial decodes back to
  // the date.
  for (const auto& c : cases) {
    const DateTimeParts& d = c.date;
    EXPECT_EQ(EncodeDateTime(d), c.serial) << d.year << "/" << d.month << "/" << d.day;
    const DateTimeParts back = DecodeDateTime(c.serial);
    // Only year, month and day are compared, since every serial in the table is a whole day.
    EXPECT_EQ(std::tie(back.year, back.month, back.day), std::tie(d.year, d.month, d.day))
        << c.serial;
  }
  // A day beyond the month's end runs on into the next month.
  EXPECT_EQ(EncodeDateTime({2024, 2, 31}), EncodeDateTime({2024, 3, 2}));
  // Day 32 of December rolls over into 1 January of the next year.
  EXPECT_EQ(EncodeDateTime({2023, 12, 32}), EncodeDateTime({2024, 1, 1}));
}

TEST(DateTimeTest, FormatsTexts) {
  const TDateTime value = EncodeDateTime({2024, 3, 5, 9, 7, 2, 0});
  // The default text leaves month, day and hour unpadded and pads minutes and seconds to two
  // digits; at midnight the time part is left out entirely.
  EXPECT_EQ(DefaultDateTimeText(value), "2024/3/5 9:07:02");
  EXPECT_EQ(DefaultDateTimeText(EncodeDateTime({2024, 3, 5})), "2024/3/5");
  // In these formats yyyy, mm and dd stand for the date, hh, nn, ss and zzz stand for hour,
  // minutes, seconds and milliseconds, single-quoted text is copied as it stands, and h is the
  // unpadded hour.
  EXPECT_EQ(FormatDateTime("yyyymmdd", value), "20240305");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value), "2024-03-05 09:07:02.000");
  EXPECT_EQ(FormatDateTime("'at' h", value), "at 9");
  TDateTime parsed = 0;
  ASSERT_TRUE(TryParseDateTime("2024-03-05 09:07:02", parsed));
  EXPECT_EQ(DefaultDateTimeText(parsed), "2024/3/5 9:07:02");
  // Characters after a complete date make the whole parse fail.
  EXPECT_FALSE(TryParseDateTime("20240305x", parsed));
}

TEST(DateTimeTest, NowFollowsTheEnvironmentClock) {
  // With the fixed-clock environment installed through ScopedEnv, Now returns the fixed value and
  // Today drops its time of day.
  FixedClockEnv env(EncodeDateTime({2026, 12, 11, 18, 0, 0}));
  ScopedEnv scoped(env);
  EXPECT_EQ(DefaultDateTimeText(Now()), "2026/12/11 18:00:00");
  EXPECT_EQ(Today(), EncodeDateTime({2026, 12, 11}));
}

TEST(DateTimeTest, FloatTextHasFifteenDigits) {
  const std::pair<double, const char*> cases[] = {{0, "0"},
                                                  {1.5, "1.5"},
                                                  {-1234.25, "-1234.25"},
                                                  {0.1 + 0.2, "0.3"},
                                                  {1e-11, "1E-11"},
                                                  {1.5e20, "1.5E20"},
                                                  {100, "100"},
                                                  {-42, "-42"},
                                                  {999999999999999.0, "999999999999999"},
                                                  {1e15, "1E15"},
                                                  {-1e15, "-1E15"},
                                                  {51602.48, "51602.48"},
                                                  // rounded to 15 digits first, then written
                                                  {9.999999999999999e14, "1E15"},
                                                  {123456789012345678.0, "1.23456789012346E17"},
                                                  {0.00001234, "0.00001234"},
                                                  {-2.5e-7, "-2.5E-7"}};
  // FloatToStr first rounds to 15 significant digits and then writes the result; 0.1 + 0.2 rounds
  // to 0.3, and 9.999999999999999e14 rounds up to 1E15, which switches to exponent form while the
  // 15-digit 999999999999999 stays plain.
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatToStr(value), text) << value;
}

}  // namespace
}  // namespace kvl
