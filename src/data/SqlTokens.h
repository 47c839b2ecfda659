// Splitting of T-SQL statement texts into tokens: words, names, literals,
// numbers, ":NAME" parameters, "@" variables and operators. Every engine and the
// data-access components read statements through it.
//
// Contract:
// - Comments are dropped; white space is kept only as SqlToken::spaceBefore.
// - A parameter is ":NAME" outside quotes and comments; names compare without
//   regard to case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvl {

struct SqlToken {
  enum class Kind { Word, Name, String, Number, Param, Variable, Op };
  Kind kind;
  std::string text;          // Name: without quotes; String: unescaped; Param: name without ':'
  bool spaceBefore = false;  // white space or a comment separates it from the previous token
};

// Splits a T-SQL statement into tokens. An unterminated literal or name raises
// EDatabaseError, or with strict false runs to the end.
std::vector<SqlToken> TokenizeSql(std::string_view sql, bool strict = true);

// The parameter names of a statement, in order of first appearance (a name that
// appears twice is one parameter).
std::vector<std::string> ParseParameterNames(std::string_view sql);

}  // namespace kvl
