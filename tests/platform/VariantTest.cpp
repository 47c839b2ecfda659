// The variant type: kinds, conversions, arrays, comparison and addition.
#include "kvl/Variant.h"

#include <gtest/gtest.h>

namespace kvl {
namespace {

TEST(VariantTest, ConvertsBetweenTextAndNumbers) {
  EXPECT_EQ(Variant(42).ToString(), "42");
  EXPECT_EQ(Variant(int64_t{-7}).ToString(), "-7");
  EXPECT_EQ(Variant(2.5).ToString(), "2.5");
  // Booleans print as "True"; an empty variant prints as "", and its integer value is 0.
  EXPECT_EQ(Variant(true).ToString(), "True");
  EXPECT_EQ(Variant().ToString(), "");
  EXPECT_EQ(Variant("12.5").ToDouble(), 12.5);
  EXPECT_EQ(Variant(" 200403 ").ToInt(), 200403);
  EXPECT_EQ(Variant().ToInt(), 0);
  // The currency keeps four decimals, so 1.23456 rounds to 1.2346.
  EXPECT_EQ(Variant::FromCurrency(Currency::FromDouble(1.23456)).ToDouble(), 1.2346);
}

TEST(VariantTest, FailedConversionNamesTheValueAndTheWantedKind) {
  try {
    (void)Variant("abc").ToDouble();
    FAIL() << "no error";
  } catch (const EVariantTypeCastError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("abc"), std::string::npos) << message;
    EXPECT_NE(message.find("Double"), std::string::npos) << message;
  }
  // Null has no text form, and an array converts to no scalar, so both raise the same cast error
  // as bad text.
  EXPECT_THROW((void)Variant::Null().ToString(), EVariantTypeCastError);
  EXPECT_THROW((void)Variant::ArrayOf({1, 2}).ToInt(), EVariantTypeCastError);
}

TEST(VariantTest, ArraysHaveBoundsNestingAndValueSemantics) {
  // Each pair gives a dimension's inclusive low and high bound, so {0, 3} allows indexes 0 to 3
  // and At(4, 0) is out of range.
  Variant table = Variant::CreateArray({{0, 3}, {0, 7}});
  EXPECT_EQ(table.DimCount(), 2);
  EXPECT_EQ(table.HighBound(1), 3);
  EXPECT_EQ(table.HighBound(2), 7);
  table.At(3, 7) = "last";
  EXPECT_EQ(table.At(3, 7).ToString(), "last");
  EXPECT_THROW((void)table.At(4, 0), EVariantBoundsError);

  Variant list = Variant::ArrayOf({"a", Variant::ArrayOf({1, 2})});
  Variant copy = list;
  copy[1][0] = 9;
  EXPECT_EQ(list[1][0].ToInt(), 1);  // copies do not share elements
  EXPECT_EQ(copy[1][0].ToInt(), 9);
  EXPECT_THROW((void)list[2], EVariantBoundsError);
  // Indexing a value that is not an array counts as a bounds error, not a cast error.
  EXPECT_THROW((void)Variant(5)[0], EVariantBoundsError);

  // Raising the high bound keeps the existing elements and adds empty ones.
  list.RedimHigh(3);
  EXPECT_EQ(list.HighBound(), 3);
  EXPECT_EQ(list[0].ToString(), "a");
  EXPECT_TRUE(list[3].IsEmpty());
}

TEST(VariantTest, ComparesAndAddsByVariantRules) {
  struct Case {
    Variant a, b;
    int order;
  };
  // Compare yields -1, 0 or 1; "9" against "10" is 1 because texts compare character by character.
  const Case cases[] = {
      {"200403", "200312", 1},  // texts compare as texts
      {"9", "10", 1},
      {9, 10, -1},         // numbers numerically
      {"10", 9, 1},        // a text beside a number counts as a number
      {Variant(), "", 0},  // empty counts as "" beside a text
      {Variant(), 0, 0},   // and as 0 beside a number
      {Variant::Null(), Variant::Null(), 0},
      {Variant::Null(), "", -1},  // null is below everything else
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Variant::Compare(c.a, c.b), c.order) << c.a.DebugText() << " vs " << c.b.DebugText();
  }
  // Two texts concatenate, while a number plus numeric text adds: 200403 + "01" = 200404. Null
  // absorbs the other operand, and a non-numeric text beside a number throws.
  EXPECT_EQ((Variant("2004") + Variant("03")).ToString(), "200403");
  EXPECT_EQ((Variant(200403) + Variant("01")).ToInt(), 200404);
  EXPECT_TRUE((Variant::Null() + Variant("x")).IsNull());
  EXPECT_THROW((void)(Variant(1) + Variant("x")), EVariantTypeCastError);
}

}  // namespace
}  // namespace kvl
