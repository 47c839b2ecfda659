// Splitting of T-SQL statement texts into tokens; see SqlTokens.h.
#include "data/SqlTokens.h"

#include <algorithm>
#include <cctype>

#include "data/DbErrors.h"
#include "platform/Text.h"

namespace kvl {

namespace {

using Kind = SqlToken::Kind;

bool IsWordStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsWordChar(char c) {
  return IsWordStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '@';
}
bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::vector<SqlToken> TokenizeSql(std::string_view sql, bool strict) {
  std::vector<SqlToken> tokens;
  size_t i = 0;
  const size_t n = sql.size();
  auto quoted = [&](char close, size_t start) {
    std::string text;
    size_t k = start;
    while (true) {
      if (k >= n && !strict) {
        i = n;
        return text;
      }
      if (k >= n) {
        throw EDatabaseError("Unclosed quotation mark in statement: " + std::string(sql));
      }
      if (sql[k] == close) {
        if (k + 1 < n && sql[k + 1] == close && close != ']') {
          text += close;
          k += 2;
          continue;
        }
        if (close == ']' && k + 1 < n && sql[k + 1] == ']') {
          text += ']';
          k += 2;
          continue;
        }
        i = k + 1;
        return text;
      }
      text += sql[k++];
    }
  };
  bool space = false;
  size_t count = 0;
  size_t start = 0;
  while (i < n) {
    if (tokens.size() != count) {
      tokens.back().spaceBefore = space;
      tokens.back().begin = start;
      tokens.back().end = i;
      count = tokens.size();
      space = false;
    }
    start = i;
    char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      space = true;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n' && sql[i] != '\r') ++i;
      space = true;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      space = true;
    } else if (c == '\'') {
      tokens.push_back({Kind::String, quoted('\'', i + 1)});
    } else if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
      tokens.push_back({Kind::String, quoted('\'', i + 2)});
    } else if (c == '"') {
      tokens.push_back({Kind::Name, quoted('"', i + 1)});
    } else if (c == '[') {
      tokens.push_back({Kind::Name, quoted(']', i + 1)});
    } else if (c == ':' && i + 1 < n && IsWordChar(sql[i + 1])) {
      size_t k = i + 1;
      while (k < n && IsWordChar(sql[k])) ++k;
      tokens.push_back({Kind::Param, std::string(sql.substr(i + 1, k - i - 1))});
      i = k;
    } else if (c == '@') {
      size_t k = i + 1;
      while (k < n && (IsWordChar(sql[k]) || sql[k] == '@')) ++k;
      tokens.push_back({Kind::Variable, std::string(sql.substr(i, k - i))});
      i = k;
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(sql[i + 1]))) {
      size_t k = i;
      while (k < n && (IsDigit(sql[k]) || sql[k] == '.')) ++k;
      if (k < n && (sql[k] == 'e' || sql[k] == 'E')) {
        size_t e = k + 1;
        if (e < n && (sql[e] == '+' || sql[e] == '-')) ++e;
        if (e < n && IsDigit(sql[e])) {
          k = e;
          while (k < n && IsDigit(sql[k])) ++k;
        }
      }
      tokens.push_back({Kind::Number, std::string(sql.substr(i, k - i))});
      i = k;
    } else if (IsWordStart(c)) {
      size_t k = i;
      while (k < n && IsWordChar(sql[k])) ++k;
      tokens.push_back({Kind::Word, std::string(sql.substr(i, k - i))});
      i = k;
    } else {
      static const char* const kTwoChar[] = {"<>", "!=", "<=", ">=", "||"};
      std::string op(1, c);
      for (const char* candidate : kTwoChar) {
        if (sql.substr(i, 2) == candidate) op = candidate;
      }
      i += op.size();
      tokens.push_back({Kind::Op, op});
    }
  }
  if (tokens.size() != count) {
    tokens.back().spaceBefore = space;
    tokens.back().begin = start;
    tokens.back().end = i;
  }
  return tokens;
}

std::vector<std::string> ParseParameterNames(std::string_view sql) {
  std::vector<std::string> names;
  for (const SqlToken& token : TokenizeSql(sql, false)) {
    if (token.kind != Kind::Param) continue;
    bool known = std::any_of(names.begin(), names.end(),
                             [&](const std::string& n) { return SameText(n, token.text); });
    if (!known) names.push_back(token.text);
  }
  return names;
}

PositionalStatement ToPositionalMarkers(std::string_view sql,
                                        const std::vector<std::string>& paramNames) {
  PositionalStatement result;
  size_t copied = 0;
  for (const SqlToken& token : TokenizeSql(sql, false)) {
    if (token.kind != Kind::Param) continue;
    auto found = std::find_if(paramNames.begin(), paramNames.end(),
                              [&](const std::string& n) { return SameText(n, token.text); });
    if (found == paramNames.end()) {
      throw EDatabaseError("Parameter '" + token.text + "' is not one of the statement's");
    }
    result.text.append(sql.substr(copied, token.begin - copied));
    result.text += '?';
    result.markerParams.push_back(static_cast<int>(found - paramNames.begin()));
    copied = token.end;
  }
  result.text.append(sql.substr(copied));
  return result;
}

namespace {
// The index of the first token after the statement's last top-level ';' that is
// followed by nothing but other ';', or tokens.size() when there is none.
size_t TrailingSemicolons(const std::vector<SqlToken>& tokens) {
  size_t end = tokens.size();
  while (end > 0 && tokens[end - 1].kind == Kind::Op && tokens[end - 1].text == ";") --end;
  return end;
}
}  // namespace

bool HoldsSeveralStatements(const std::vector<SqlToken>& tokens) {
  const size_t end = TrailingSemicolons(tokens);
  return std::any_of(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const SqlToken& t) { return t.kind == Kind::Op && t.text == ";"; });
}

std::string StatementForCounting(std::string_view sql) {
  const std::vector<SqlToken> tokens = TokenizeSql(sql, false);
  size_t end = TrailingSemicolons(tokens);
  int depth = 0;
  for (size_t i = 0; i < end; ++i) {
    const SqlToken& t = tokens[i];
    if (t.kind == Kind::Op && t.text == "(") ++depth;
    if (t.kind == Kind::Op && t.text == ")") --depth;
    if (depth == 0 && t.kind == Kind::Word && SameText(t.text, "ORDER") && i + 1 < end &&
        tokens[i + 1].kind == Kind::Word && SameText(tokens[i + 1].text, "BY")) {
      end = i;
      break;
    }
  }
  return end == 0 ? std::string() : std::string(sql.substr(0, tokens[end - 1].end));
}

}  // namespace kvl
