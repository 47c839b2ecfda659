// Parameter values as the ODBC engine sends them: date-times decoded into
// timestamps, and queued rows cut into runs that one array can bind.
#include "data/OdbcParameterArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvl {
namespace {

TEST(OdbcParameterArrayTest, TimestampsOfDateTimes) {
  struct Case {
    DateTimeParts parts;
    int expected[7];  // year, month, day, hour, minute, second, millisecond
  };
  const Case cases[] = {
      {{2024, 2, 29, 13, 5, 9, 250}, {2024, 2, 29, 13, 5, 9, 250}},
      {{1899, 12, 30, 0, 0, 0, 0}, {1899, 12, 30, 0, 0, 0, 0}},
      {{1850, 7, 1, 6, 0, 0, 0}, {1850, 7, 1, 6, 0, 0, 0}},  // before the day count's start
      {{9999, 12, 31, 23, 59, 59, 999}, {9999, 12, 31, 23, 59, 59, 999}},
  };
  for (const Case& c : cases) {
    const SQL_TIMESTAMP_STRUCT ts = TimestampOf(EncodeDateTime(c.parts));
    const int got[7] = {ts.year,
                        ts.month,
                        ts.day,
                        ts.hour,
                        ts.minute,
                        ts.second,
                        static_cast<int>(ts.fraction / 1000000u)};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], c.expected[i]) << c.parts.year << " part " << i;
  }
  // Less than half a millisecond before midnight is the next day, not hour 24.
  const SQL_TIMESTAMP_STRUCT late = TimestampOf(EncodeDateTime({2024, 1, 31}) - 0.4 / 86400000.0);
  EXPECT_EQ(late.month, 1);
  EXPECT_EQ(late.day, 31);
  EXPECT_EQ(late.hour, 0);
  EXPECT_EQ(late.fraction, 0u);
}

TEST(OdbcParameterArrayTest, RunsBindOneKindPerMarker) {
  const auto value = [](TFieldType type, Variant v) { return BoundValue{type, std::move(v)}; };
  const BoundValue null{};
  const BoundValue whole = value(TFieldType::Integer, Variant(int64_t{3}));
  const BoundValue fraction = value(TFieldType::Float, Variant(0.5));
  const BoundValue text = value(TFieldType::String, Variant("61"));
  // Marker 0 takes parameter 1, marker 1 parameter 0.
  const std::vector<int> markers = {1, 0};
  const std::vector<BoundRow> rows = {
      {text, whole}, {text, fraction},  // whole numbers and fractions go together
      {null, null},  {text, null},      // NULL fits any kind
      {text, text},                     // a text where numbers were: a new run
      {whole, text},                    // and a number where texts were
  };
  EXPECT_EQ(SameKindRunEnds(rows, markers), (std::vector<size_t>{4, 5, 6}));
  EXPECT_TRUE(SameKindRunEnds({}, markers).empty());
}

}  // namespace
}  // namespace kvl
