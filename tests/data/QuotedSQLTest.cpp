// Texts written into statements as literals.
#include "data/QuotedSQL.h"

#include <gtest/gtest.h>

namespace kvl {
namespace {

// Each case wraps the text in single quotes and doubles every quote inside it, so O'Neil gives
// 'O''Neil'.
TEST(QuotedSQLTest, EveryInnerQuoteIsDoubled) {
  // The last case holds a zero byte, which must stay in place between a and b.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"O'Neil", "'O''Neil'"},
      {"''", "''''''"},
      {"x'; DROP TABLE T; --", "'x''; DROP TABLE T; --'"},
      {std::string("a\0b", 3), std::string("'a\0b'", 5)},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuotedSQL(text), quoted) << text;
}

}  // namespace
}  // namespace kvl
