// Text, number and run-parameter helpers.
#include "config/ConditionHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kvl {
namespace {

// One-character strings of the markers. As the first element of a parameter array they turn the
// array into a range or a list.
const std::string kRange(1, kMarkedRange);
const std::string kList(1, kListMarker);

// Pieces count from 1: "a;b;c" with n 2 gives "b". n of 0 or past the last piece gives "", a
// trailing separator leaves an empty last piece, and an empty separator returns the whole text.
TEST(ConditionHelpersTest, GetTokenAndCountTokensSplitAtTheSeparator) {
  struct Case {
    std::string text, separator;
    int n;
    std::string piece;
  };
  const std::vector<Case> cases = {
      {"a;b;c", ";", 2, "b"}, {"a;b;c", ";", 3, "c"},          {"a;b;c", ";", 4, ""},
      {"a;b;", ";", 3, ""},   {"a;b;c", ";", 0, ""},           {"", ";", 1, ""},
      {"abc", ";", 1, "abc"}, {"x||#$y||#$z", "||#$", 3, "z"}, {"a;b", "", 1, "a;b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetToken(c.text, c.separator, c.n), c.piece) << c.text << " #" << c.n;
  }
  // Counts pieces, not separators: "a," has 2 (the empty last piece counts) and "" has 0.
  EXPECT_EQ(CountTokens("a,b,c", ","), 3);
  EXPECT_EQ(CountTokens("", ","), 0);
  EXPECT_EQ(CountTokens("a,", ","), 2);
  EXPECT_EQ(CountTokens("a---b", "--"), 3);  // overlapping occurrences each count
}

// Returns the text before the first separator and removes it, together with the separator, from
// the argument. With no separator the whole text is returned and the argument is left empty.
TEST(ConditionHelpersTest, CutTokenReturnsTheHeadAndKeepsTheRest) {
  std::string text = "SELECT A FROM T";
  EXPECT_EQ(CutToken(text, " "), "SELECT");
  EXPECT_EQ(text, "A FROM T");
  std::string single = "NOBLANK";
  EXPECT_EQ(CutToken(single, " "), "NOBLANK");
  EXPECT_EQ(single, "");
}

TEST(ConditionHelpersTest, IifVariantPicksByTheFlag) {
  // The chosen Variant keeps its own type: a string in the true branch, an int in the false
  // branch.
  EXPECT_EQ(IifVariant(true, Variant("A"), Variant(2)).ToString(), "A");
  EXPECT_EQ(IifVariant(false, Variant("A"), Variant(2)).ToInt(), 2);
}

TEST(ConditionHelpersTest, ReplaceTextReplacesEveryOccurrence) {
  struct Case {
    std::string text, oldText, newText;
    bool trim;
    std::string result;
  };
  // In the "aabb" case, removing "ab" leaves "ab" again, and that goes too. Replacing repeats
  // until no occurrence is left, which is also why equal old and new texts (compared without case)
  // leave the text untouched.
  const std::vector<Case> cases = {
      {"SELECT * FROM $$ACRLB JOIN $$ACRTA", "$$", "CO1.dbo.", false,
       "SELECT * FROM CO1.dbo.ACRLB JOIN CO1.dbo.ACRTA"},
      {"a$$b", "$$", "$$", false, "a$$b"},  // equal: untouched
      {"abc", "b", "B", false, "abc"},      // equal without regard to case
      {"abc", "", "x", false, "abc"},       // empty old text
      {" aXb ", "X", "-", true, "a-b"},
      {"aabb", "ab", "", false, ""},  // occurrences formed by a replacement
      {"x", "y", "z", false, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceText(c.text, c.oldText, c.newText, c.trim), c.result) << c.text;
  }
}

// Since replacing repeats until nothing is left, a new text holding the old one could never
// finish. The call throws instead, naming both texts in quotes.
TEST(ConditionHelpersTest, ReplaceTextRefusesANewTextHoldingTheOldOne) {
  try {
    ReplaceText("FROM $$T", "$$", "X$$", false);
    FAIL() << "no exception";
  } catch (const Exception& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("'X$$'"), std::string::npos) << message;
    EXPECT_NE(message.find("'$$'"), std::string::npos) << message;
  }
}

TEST(ConditionHelpersTest, CompareFloatComparesTo15Digits) {
  struct Case {
    double x, y;
    int result;
  };
  // 0.1+0.2 and 0.3 agree to 15 digits and compare equal. 1e-11 is below the 1e-10 tolerance, so
  // it equals 0. 1e20 and 1e20+1e5 differ only past the 15th digit.
  const std::vector<Case> cases = {
      {0.1 + 0.2, 0.3, 0}, {100.005, 100.004, 1}, {100.004, 100.005, -1},
      {0, 1e-11, 0},       {-1, 0, -1},           {1e20, 1e20 + 1e5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareFloat(c.x, c.y), c.result) << c.x << " " << c.y;
}

// Whatever shortcut it takes, the comparison is that of both values reduced to
// 15 significant digits, also at the tolerance and at every magnitude.
TEST(ConditionHelpersTest, CompareFloatAgreesWithReducingBothValues) {
  // Rounds both values to 15 significant digits through "%.15g" text and back. Values within 1e-10
  // are equal, otherwise the larger one wins.
  const auto reference = [](double x, double y) {
    const auto reduce = [](double value) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.15g", value);
      return std::strtod(buffer, nullptr);
    };
    const double a = reduce(x), b = reduce(y);
    // With NaN, or with two equal infinities, a - b is NaN. The < test fails, a > b fails too, and
    // the reference answers -1, which CompareFloat must match.
    if (std::fabs(a - b) < 1e-10) return 0;
    return a > b ? 1 : -1;
  };
  // A fixed seed makes every run draw the same 20000 pairs.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double magnitudes[] = {1e-12, 1e-9, 1.0, 1234.56, 1e6, 1e12, 1e15, 1e18};
  // Gaps of 9.9e-11, 1e-10 and 1.01e-10 sit on both sides of the tolerance. Together with i % 8
  // and (i / 8) % 8, all 64 magnitude-gap pairs are drawn.
  const double gaps[] = {0.0, 1e-11, 9.9e-11, 1e-10, 1.01e-10, 1e-9, 1e-4, 0.5};
  const double special[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::denorm_min(),
                            1e-10,
                            -1e-10};
  for (const double x : special) {
    for (const double y : special) {
      EXPECT_EQ(CompareFloat(x, y), reference(x, y)) << x << " " << y;
    }
  }
  for (int i = 0; i < 20000; ++i) {
    const double x = magnitudes[i % 8] * unit(random);
    // The x * 1e-15 term moves y near the 15th significant digit of x, where the rounding decides
    // the answer.
    const double y = x + gaps[(i / 8) % 8] * unit(random) + x * 1e-15 * unit(random);
    // ASSERT stops at the first disagreement instead of reporting thousands. Both argument orders
    // are checked, so the sign must flip consistently.
    ASSERT_EQ(CompareFloat(x, y), reference(x, y)) << std::setprecision(17) << x << " " << y;
    ASSERT_EQ(CompareFloat(y, x), reference(y, x)) << std::setprecision(17) << y << " " << x;
  }
}

TEST(ConditionHelpersTest, GetParamKindTellsValuesRangesAndLists) {
  // -1 marks a plain value or an array without a marker, 0 a range and 1 a list. A null first
  // element is no marker.
  EXPECT_EQ(GetParamKind(Variant("C001")), -1);
  EXPECT_EQ(GetParamKind(Variant::ArrayOf({"C001", "C009"})), -1);
  EXPECT_EQ(GetParamKind(Variant::ArrayOf({kRange, "C001", "C009"})), 0);
  EXPECT_EQ(GetParamKind(Variant::ArrayOf({kList, "A"})), 1);
  EXPECT_EQ(GetParamKind(Variant::ArrayOf({Variant::Null(), "A"})), -1);
}

TEST(ConditionHelpersTest, GetParamValueReadsNestedEntriesWithClamping) {
  const Variant params = Variant::ArrayOf({
      Variant("202403"),
      Variant::Null(),
      Variant::ArrayOf({kRange, "C001", "C009"}),
      Variant::ArrayOf({kList, Variant::ArrayOf({"A", "Alpha"}), "B"}),
      Variant::ArrayOf({"P", Variant(), Variant::ArrayOf({"x", "y"})}),
  });
  struct Case {
    int i, j, k;
    std::string text;
  };
  // Indexes past either end are clamped: j 9 gives the last element "C009", k 5 the last "Alpha",
  // and k -3 the first "x". j 0 gives the first value, never the range or list marker.
  const std::vector<Case> cases = {
      {0, -1, -1, "202403"}, {0, 0, -1, "202403"}, {1, 0, -1, ""}, {2, 0, -1, "C001"},
      {2, 2, -1, "C009"},    {2, 9, -1, "C009"},   {3, 0, 0, "A"}, {3, 1, 5, "Alpha"},
      {3, 9, -1, "B"},       {4, 0, -1, "P"},      {4, 1, 0, ""},  {4, 2, -3, "x"},
      {4, 2, 7, "y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetParamValue(params, c.i, c.j, c.k).ToString(), c.text)
        << c.i << "," << c.j << "," << c.k;
  }
  EXPECT_TRUE(GetParamValue(params, 1).IsNull());  // the whole entry as it is
  EXPECT_TRUE(GetParamValue(params, 3).IsArray());
  // Only i is not clamped: the fifth index of five entries throws.
  EXPECT_THROW(GetParamValue(params, 5), EVariantBoundsError);
}

TEST(ConditionHelpersTest, AddConditionBuildsTheWhereText) {
  struct Case {
    Variant value;
    int valueType;
    std::string condition;
  };
  // Type 1 quotes values and doubles inner quotes ("O'K" becomes 'O''K'). Types 2 and 3 trim and
  // leave numbers unquoted. Equal ends give "=", and an empty low bound gives "<=" with IS NULL.
  // Lists drop empty entries and use the first element of a nested array. Type 4, empty and null
  // values give no condition.
  const std::vector<Case> cases = {
      {Variant::ArrayOf({"C001", "C009"}), 1, " (LB005 Between 'C001' and 'C009') "},
      {Variant::ArrayOf({"C001", "C001"}), 1, " (LB005='C001') "},
      {Variant::ArrayOf({kRange, "", "X"}), 1, " (LB005<= 'X' OR LB005 IS NULL )"},
      {Variant::ArrayOf({kRange, "O'K", Variant::Null()}), 1, " (LB005>= 'O''K')"},
      {Variant("C001"), 1, " (LB005>= 'C001')"},
      {Variant::ArrayOf({kList, "A", "", "O'K"}), 1, "(LB005 IN ('A', 'O''K'))"},
      {Variant::ArrayOf({kList, Variant::ArrayOf({"A", "x"}), "B"}), 2, "(LB005 IN ('A', 'B'))"},
      {Variant::ArrayOf({" 1 ", "5"}), 2, " (LB005 Between 1 and 5) "},
      {Variant::ArrayOf({kRange, "", " 5"}), 3, " (LB005<=5 OR LB005 IS NULL )"},
      {Variant(" 7.5"), 3, " (LB005>=7.5)"},
      // A numeric bound that is no number never reaches the statement unquoted.
      {Variant("1;DROP TABLE T"), 2, " (LB005>='1;DROP TABLE T')"},
      {Variant("C001"), 4, ""},
      {Variant(""), 1, ""},
      {Variant(), 1, ""},
      {Variant::ArrayOf({kList, "", Variant::Null()}), 1, ""},
  };
  for (const Case& c : cases) {
    // condition starts as "stale" to show it is overwritten, to "" when nothing is added.
    std::string where, condition = "stale";
    AddCondition(where, "LB005", c.value, condition, c.valueType);
    EXPECT_EQ(condition, c.condition) << c.value.DebugText();
    // The first condition goes into where after "Where ".
    EXPECT_EQ(where, c.condition.empty() ? "" : "Where " + c.condition);
  }
}

TEST(ConditionHelpersTest, AddConditionJoinsFurtherConditionsWithAnd) {
  std::string where, condition;
  AddCondition(where, "LB005", Variant::ArrayOf({"C001", "C009"}), condition, 1);
  AddCondition(where, "LB002", Variant("202403"), condition, 1);
  // Later conditions are joined with " and ". The blanks inside each condition's own text produce
  // the double spaces.
  EXPECT_EQ(where, "Where  (LB005 Between 'C001' and 'C009')  and  (LB002>= '202403')");
  // An empty value adds nothing to where.
  AddCondition(where, "LB003", Variant(), condition, 1);
  EXPECT_EQ(where, "Where  (LB005 Between 'C001' and 'C009')  and  (LB002>= '202403')");
}

}  // namespace
}  // namespace kvl
