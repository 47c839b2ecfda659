// Splitting of T-SQL statement texts into tokens: words, names, literals,
// numbers, ":NAME" parameters, "@" variables and operators. Every engine and the
// data-access components read statements through it.
//
// Contract:
// - Comments are dropped; white space is kept only as SqlToken::spaceBefore.
// - A parameter is ":NAME" outside quotes and comments; names compare without
//   regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

struct SqlToken {
  enum class Kind { Word, Name, String, Number, Param, Variable, Op };
  Kind kind;
  std::string text;          // Name: without quotes; String: unescaped; Param: name without ':'
  bool spaceBefore = false;  // white space or a comment separates it from the previous token
  size_t begin = 0;          // where it stands in the statement text: [begin, end)
  size_t end = 0;
};

// Splits a T-SQL statement into tokens. An unterminated literal or name raises
// EDatabaseError, or with strict false runs to the end.
std::vector<SqlToken> TokenizeSql(std::string_view sql, bool strict = true);

// The parameter names of a statement, in order of first appearance (a name that
// appears twice is one parameter).
std::vector<std::string> ParseParameterNames(std::string_view sql);

// A statement with its ":NAME" parameters turned into "?" markers; marker i
// takes the value of parameter markerParams[i] (an index into the names given),
// so a name that appears twice is bound at each place. The rest of the text is
// kept byte for byte.
struct PositionalStatement {
  std::string text;
  std::vector<int> markerParams;
};
// Raises EDatabaseError for a parameter that is not among `paramNames`.
PositionalStatement ToPositionalMarkers(std::string_view sql,
                                        const std::vector<std::string>& paramNames);

// Whether the tokens hold more than one statement (a ';' with more than further
// ';' after it).
bool HoldsSeveralStatements(const std::vector<SqlToken>& tokens);

// The statement as the source of a row count: without trailing ';' and without
// its closing top-level ORDER BY, which a derived table may not have.
std::string StatementForCounting(std::string_view sql);

}  // namespace kvl
