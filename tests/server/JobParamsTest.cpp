// The host's reader of --job-params: what it refuses before a job runs.
#include "JobParams.h"

#include <gtest/gtest.h>

#include <string>

namespace kvl::host {
namespace {

// The message of the usage error `text` raises; "" when it is accepted.
std::string Refusal(const std::string& text, const std::string& job = "") {
  try {
    ParseJobParams(text, job);
    return "";
  } catch (const UsageError& error) {
    return error.what();
  }
}

std::string Nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JobParamsTest, NestingIsLimitedTo64Levels) {
  EXPECT_EQ(Refusal(Nested(64)), "");
  EXPECT_NE(Refusal(Nested(65)).find("nested more than 64 levels deep"), std::string::npos);
  // Deep enough to exhaust the stack of a reader that recursed per level.
  EXPECT_NE(Refusal(Nested(200000)).find("nested more than 64 levels deep"), std::string::npos);
  EXPECT_NE(Refusal(std::string(100000, '{')).find("64 levels"), std::string::npos);
  // Brackets inside texts are no nesting.
  EXPECT_EQ(Refusal("[\"" + std::string(100, '[') + "\\\"{\", [\"]]]\"]]"), "");
}

TEST(JobParamsTest, ARangeMustNotBeReversed) {
  const struct {
    const char* range;
    bool refused;
  } cases[] = {
      {R"(["C099", "C001"])", true},
      {R"(["C001", "C099"])", false},
      {R"(["C001  ", "C001"])", false},  // trailing blanks do not count
      {R"(["C002", "C001  "])", true},
      {R"(["", "C001"])", false},  // open below
      {R"(["C001", ""])", false},
      {R"([9, 1])", true},
      {R"([1, 9.5])", false},
      {R"(["b", "B"])", true},  // bytes, case-sensitive
      // A text and a number: the number as the text the condition holds.
      {R"(["C9", 1])", true},
      {R"([1, "0"])", true},
      {R"(["1", 5])", false},
      {R"(["", 5])", false},
      {R"([1.5, "1.5 "])", false},
  };
  // The marked form, and an entry that is a plain array: the condition helpers
  // read both as a range.
  for (const auto& c : cases) {
    for (const std::string& entry :
         {std::string("{\"range\": ") + c.range + "}", std::string(c.range)}) {
      const std::string refusal = Refusal("[\"\", \"\", " + entry + "]");
      EXPECT_EQ(!refusal.empty(), c.refused) << entry << ": " << refusal;
    }
  }
  // A plain array inside a list is a member, not a range.
  EXPECT_EQ(Refusal(R"(["", "", {"list": [["C9", "C1"]]}])"), "");
  EXPECT_EQ(Refusal(R"(["", "", ["C9"]])"), "");
}

// The parser refuses such a number while it reads it: the entry is named all
// the same, never an exception of the parser's own.
TEST(JobParamsTest, ANumberBeyondADoubleNamesItsEntry) {
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {R"(["", 1e400, "", "Y", ""])", "entry 1 (start year-month): 1e400 is too large"},
      {R"(["", "", {"range": ["", -1e999]}, "Y", ""])", "entry 2 (customers): -1e999 is too large"},
      {R"(["", "", [[1], {"a": [2e308]}], "Y", ""])", "entry 2 (customers): 2e308 is too large"},
      {R"([1, 2, 3, 4, 5, 6, 7e1000])", "entry 6: 7e1000 is too large"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(Refusal(c.text, "RQX40").find(c.refusal), std::string::npos)
        << c.text << ": " << Refusal(c.text, "RQX40");
  }
  EXPECT_EQ(Refusal(R"(["", 1e300, 123456789012345678901234567890])"), "");
}

TEST(JobParamsTest, AKnownJobNamesTheFirstEntryItLacks) {
  EXPECT_EQ(JobOfLibrary("build/lib/RQX40S.so"), "RQX40");
  EXPECT_EQ(JobOfLibrary("RQX20S.so"), "RQX20");
  EXPECT_EQ(JobOfLibrary("build/lib/libkvl_platform.so"), "");
  EXPECT_EQ(JobOfLibrary("/opt/S.so"), "");
  EXPECT_NE(Refusal(R"(["", "202401", ""])", "RQX40").find("entry 3 (log switch) is missing"),
            std::string::npos);
  EXPECT_EQ(Refusal(R"(["", "202401", "", "Y", ""])", "RQX40"), "");
  EXPECT_EQ(Refusal(R"(["202401"])", "RQX20"), "");  // a job the host does not know
}

}  // namespace
}  // namespace kvl::host
