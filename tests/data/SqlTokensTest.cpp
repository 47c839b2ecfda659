// Splitting statement texts into tokens: what each token holds, where it
// stands in the text, and what an unterminated literal does.
#include "data/SqlTokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/DbErrors.h"

namespace kvl {
namespace {

char KindLetter(SqlToken::Kind kind) {
  switch (kind) {
    case SqlToken::Kind::Word:
      return 'W';
    case SqlToken::Kind::Name:
      return 'N';
    case SqlToken::Kind::String:
      return 'S';
    case SqlToken::Kind::Number:
      return '#';
    case SqlToken::Kind::Param:
      return 'P';
    case SqlToken::Kind::Variable:
      return 'V';
    case SqlToken::Kind::Op:
      return 'O';
  }
  return '?';
}

// The tokens in one line: "^" when space came before, the kind's letter, the
// text and [begin,end).
std::string Describe(const std::vector<SqlToken>& tokens) {
  std::string out;
  for (const SqlToken& token : tokens) {
    if (!out.empty()) out += ' ';
    out += std::string(token.spaceBefore ? "^" : "") + KindLetter(token.kind) + "(" + token.text +
           ")[" + std::to_string(token.begin) + "," + std::to_string(token.end) + ")";
  }
  return out;
}

TEST(SqlTokensTest, TokensTheirTextsAndPlaces) {
  const struct {
    const char* sql;
    const char* tokens;
  } cases[] = {
      {"SELECT a,b", "W(SELECT)[0,6) ^W(a)[7,8) O(,)[8,9) W(b)[9,10)"},
      {"  x<>y>=1", "^W(x)[2,3) O(<>)[3,5) W(y)[5,6) O(>=)[6,8) #(1)[8,9)"},
      // Quotes doubled inside literals and names stand for themselves.
      {"'it''s' N'x' \"a\"\"b\" [c]]d]", "S(it's)[0,7) ^S(x)[8,12) ^N(a\"b)[13,19) ^N(c]d)[20,26)"},
      // Comments count as space and are dropped.
      {"a--note\nb/*x*/c /* open", "W(a)[0,1) ^W(b)[8,9) ^W(c)[14,15)"},
      {":P1=@v+@@ROWCOUNT", "P(P1)[0,3) O(=)[3,4) V(@v)[4,6) O(+)[6,7) V(@@ROWCOUNT)[7,17)"},
      // A colon before no name is an operator; numbers with points and exponents.
      {": 1.5e+3 .5 2e x",
       "O(:)[0,1) ^#(1.5e+3)[2,8) ^#(.5)[9,11) ^#(2)[12,13) W(e)[13,14) ^W(x)[15,16)"},
      {"$$T.#tmp", "W($$T)[0,3) O(.)[3,4) W(#tmp)[4,8)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(TokenizeSql(c.sql)), c.tokens) << c.sql;
}

TEST(SqlTokensTest, AnUnterminatedLiteralRaisesOrRunsToTheEnd) {
  for (const char* sql : {"SELECT 'abc", "SELECT [abc", "SELECT \"a\"\""}) {
    EXPECT_THROW(TokenizeSql(sql), EDatabaseError) << sql;
  }
  EXPECT_EQ(Describe(TokenizeSql("a 'b''c", false)), "W(a)[0,1) ^S(b'c)[2,7)");
  EXPECT_EQ(Describe(TokenizeSql("a [b", false)), "W(a)[0,1) ^N(b)[2,4)");
}

}  // namespace
}  // namespace kvl
