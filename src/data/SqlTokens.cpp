// Splitting of T-SQL statement texts into tokens; see SqlTokens.h.
#include "data/SqlTokens.h"

#include <algorithm>
#include <cctype>

#include "data/DbErrors.h"
#include "platform/Text.h"

namespace kvl {

namespace {

using Kind = SqlToken::Kind;

// Bytes from 0x80 up can start a word, so UTF-8 letters in a name stay in one word. '#' also
// starts a word, so a temporary table name such as #t is one word.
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

// Reads a statement text one token at a time, from left to right.
class SqlScanner {
 public:
  SqlScanner(std::string_view sql, bool strict) : sql_(sql), strict_(strict) {}

  bool AtEnd() const { return at_ >= sql_.size(); }

  // Moves past white space and comments; true when there was any.
  bool SkipSpaceAndComments() {
    const size_t from = at_;
    while (!AtEnd()) {
      if (std::isspace(static_cast<unsigned char>(sql_[at_]))) {
        ++at_;
      } else if (StartsHere("--")) {
        while (!AtEnd() && sql_[at_] != '\n' && sql_[at_] != '\r') ++at_;
      } else if (StartsHere("/*")) {
        // An unclosed block comment swallows the rest of the text. The scanner then ends there
        // rather than reading the commented words as tokens.
        const size_t close = sql_.find("*/", at_ + 2);
        at_ = close == std::string_view::npos ? sql_.size() : close + 2;
      } else {
        break;
      }
    }
    return at_ != from;
  }

  // The token that starts here (not at the end, nor at space or a comment).
  SqlToken ReadToken() {
    const size_t begin = at_;
    SqlToken token = ReadTokenText();
    token.begin = begin;
    token.end = at_;
    return token;
  }

 private:
  SqlToken ReadTokenText() {
    const char c = sql_[at_];
    if (c == '\'') return {Kind::String, ReadQuoted(1, '\'')};
    // N'...' is a Unicode literal, so two characters are skipped. The token text carries no N, so
    // N'a' and 'a' give the same String token.
    if ((c == 'N' || c == 'n') && Next() == '\'') return {Kind::String, ReadQuoted(2, '\'')};
    if (c == '"') return {Kind::Name, ReadQuoted(1, '"')};
    if (c == '[') return {Kind::Name, ReadQuoted(1, ']')};
    // A lone ':' falls through to the operator case. ':1' counts as a parameter because digits are
    // word characters.
    if (c == ':' && IsWordChar(Next())) {
      ++at_;
      return {Kind::Param, ReadWhile(IsWordChar)};
    }
    // A variable keeps its '@' in the text, unlike a parameter, which drops its ':'. '@@ROWCOUNT'
    // reads as one token because '@' is also a word character.
    if (c == '@') {
      ++at_;
      return {Kind::Variable, "@" + ReadWhile(IsWordChar)};
    }
    // A point starts a number only before a digit, so '.5' is a number while the '.' in 't.col' is
    // an operator.
    if (IsDigit(c) || (c == '.' && IsDigit(Next()))) return {Kind::Number, ReadNumber()};
    if (IsWordStart(c)) return {Kind::Word, ReadWhile(IsWordChar)};
    return {Kind::Op, ReadOperator()};
  }

  // A literal or a quoted name whose text starts `skip` characters from here
  // and ends at `close`; a doubled `close` stands for itself.
  std::string ReadQuoted(size_t skip, char close) {
    std::string text;
    at_ += skip;
    while (true) {
      if (AtEnd()) {
        // Lenient mode returns what was read so far, so ParseParameterNames and
        // ToPositionalMarkers still get tokens from a statement with an unclosed quote.
        if (!strict_) return text;
        throw EDatabaseError("Unclosed quotation mark in statement: " + std::string(sql_));
      }
      const char c = sql_[at_++];
      if (c != close) {
        text += c;
      } else if (!AtEnd() && sql_[at_] == close) {
        text += close;
        ++at_;
      } else {
        return text;
      }
    }
  }

  // Digits with points, then an exponent when digits follow its "e" and sign.
  std::string ReadNumber() {
    const size_t begin = at_;
    while (!AtEnd() && (IsDigit(sql_[at_]) || sql_[at_] == '.')) ++at_;
    if (!AtEnd() && (sql_[at_] == 'e' || sql_[at_] == 'E')) {
      size_t e = at_ + 1;
      if (e < sql_.size() && (sql_[e] == '+' || sql_[e] == '-')) ++e;
      // Without a digit after the e and its sign, the e is left for the next token: '1e' gives
      // Number 1 and then Word e.
      if (e < sql_.size() && IsDigit(sql_[e])) {
        at_ = e;
        while (!AtEnd() && IsDigit(sql_[at_])) ++at_;
      }
    }
    return std::string(sql_.substr(begin, at_ - begin));
  }

  std::string ReadOperator() {
    // Only these pairs become one token; every other operator is one character, so '==' gives two
    // '=' tokens.
    static const char* const kTwoChar[] = {"<>", "!=", "<=", ">=", "||"};
    for (const char* candidate : kTwoChar) {
      if (StartsHere(candidate)) {
        at_ += 2;
        return candidate;
      }
    }
    return std::string(1, sql_[at_++]);
  }

  std::string ReadWhile(bool (*accepts)(char)) {
    const size_t begin = at_;
    while (!AtEnd() && accepts(sql_[at_])) ++at_;
    return std::string(sql_.substr(begin, at_ - begin));
  }

  bool StartsHere(std::string_view text) const { return sql_.substr(at_, text.size()) == text; }
  // The character after the current one ('\0' at the end).
  char Next() const { return at_ + 1 < sql_.size() ? sql_[at_ + 1] : '\0'; }

  const std::string_view sql_;
  const bool strict_;
  size_t at_ = 0;
};

}  // namespace

std::vector<SqlToken> TokenizeSql(std::string_view sql, bool strict) {
  SqlScanner scanner(sql, strict);
  std::vector<SqlToken> tokens;
  while (true) {
    const bool space = scanner.SkipSpaceAndComments();
    if (scanner.AtEnd()) break;
    tokens.push_back(scanner.ReadToken());
    tokens.back().spaceBefore = space;
  }
  return tokens;
}

std::vector<std::string> ParseParameterNames(std::string_view sql) {
  std::vector<std::string> names;
  for (const SqlToken& token : TokenizeSql(sql, false)) {
    if (token.kind != Kind::Param) continue;
    // Names compare without case, so :Id and :ID are one parameter, kept as first written.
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
    // The text between parameters is copied from the statement itself, not rebuilt from tokens, so
    // comments and spacing survive.
    result.text.append(sql.substr(copied, token.begin - copied));
    result.text += '?';
    // Each occurrence gets its own marker, so ':a = :a' with names {a} yields markerParams {0, 0}.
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
  // For the tokens a ; ; the result is 1, the index of the first trailing semicolon.
  size_t end = tokens.size();
  while (end > 0 && tokens[end - 1].kind == Kind::Op && tokens[end - 1].text == ";") --end;
  return end;
}
}  // namespace

bool HoldsSeveralStatements(const std::vector<SqlToken>& tokens) {
  // Only semicolons before that trailing run count: 'SELECT 1;;' is one statement, and 'SELECT 1;
  // SELECT 2' is two.
  const size_t end = TrailingSemicolons(tokens);
  return std::any_of(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const SqlToken& t) { return t.kind == Kind::Op && t.text == ";"; });
}

std::string StatementForCounting(std::string_view sql) {
  const std::vector<SqlToken> tokens = TokenizeSql(sql, false);
  size_t end = TrailingSemicolons(tokens);
  // The depth count keeps an ORDER BY inside parentheses, such as in a subquery or an OVER clause;
  // only a top-level one cuts the text.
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
  // The cut ends at the last kept token's end, which drops trailing comments and everything from
  // ORDER onward. An empty statement or one of only semicolons gives an empty text.
  return end == 0 ? std::string() : std::string(sql.substr(0, tokens[end - 1].end));
}

}  // namespace kvl
