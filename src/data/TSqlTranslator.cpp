// T-SQL to SQLite rewriting over tokens; see TSqlTranslator.h.
#include "data/TSqlTranslator.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include <sqlite3.h>

#include "data/DbErrors.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl {

namespace {

using Kind = SqlToken::Kind;
using Tokens = std::vector<SqlToken>;

bool IsWord(const SqlToken& t, std::string_view word) {
  return t.kind == Kind::Word && SameText(t.text, word);
}
bool IsOp(const SqlToken& t, std::string_view op) {
  return t.kind == Kind::Op && t.text == op;
}
bool IsNameLike(const SqlToken& t) {
  return t.kind == Kind::Word || t.kind == Kind::Name;
}
bool IsDbo(const SqlToken& t) {
  return IsNameLike(t) && SameText(t.text, "dbo");
}
// A '.' written directly after the previous token, as in "db.dbo.t".
bool IsJoinedDot(const SqlToken& t) {
  return t.kind == Kind::Op && t.text == "." && !t.spaceBefore;
}

SqlToken Op(std::string text) {
  return {Kind::Op, std::move(text)};
}
SqlToken Word(std::string text) {
  return {Kind::Word, std::move(text)};
}

// Index of the parenthesis matching the one at `open`, or tokens.size().
size_t MatchingClose(const Tokens& tokens, size_t open) {
  int depth = 0;
  for (size_t i = open; i < tokens.size(); ++i) {
    if (IsOp(tokens[i], "(")) ++depth;
    if (IsOp(tokens[i], ")") && --depth == 0) return i;
  }
  return tokens.size();
}

// Index of the parenthesis matching the one at `close`, or npos.
size_t MatchingOpen(const Tokens& tokens, size_t close) {
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (IsOp(tokens[i], ")")) ++depth;
    if (IsOp(tokens[i], "(") && --depth == 0) return i;
  }
  return std::string::npos;
}

// The first index from `from` on, before `end`, where `stop` holds for a token
// outside the parentheses opened after `from`, or where a ')' closes the group
// that encloses `from`; `end` when neither happens.
template <class Stop>
size_t FindAtDepth(const Tokens& tokens, size_t from, size_t end, Stop stop) {
  int depth = 0;
  for (size_t i = from; i < end; ++i) {
    if (IsOp(tokens[i], "(")) ++depth;
    if (IsOp(tokens[i], ")") && --depth < 0) return i;
    if (depth == 0 && stop(tokens[i])) return i;
  }
  return end;
}

// The end (exclusive) of the clause that starts at `from` at the same depth:
// the closing parenthesis of the enclosing group, a ';' or the end.
size_t GroupEnd(const Tokens& tokens, size_t from) {
  return FindAtDepth(tokens, from, tokens.size(), [](const SqlToken& t) { return IsOp(t, ";"); });
}

bool IsComma(const SqlToken& t) {
  return IsOp(t, ",");
}

const char* const kTextFunctions[] = {
    "RTRIM",    "LTRIM", "SUBSTRING", "SUBSTR", "REPLACE",
    "UPPER",    "LOWER", "LEFT",      "RIGHT",  "CHAR",
    "NCHAR",    "SPACE", "STR",       "TRIM",   "kvl_convert_text",
    "REPLICATE"};

bool IsTextFunction(const std::string& name) {
  return std::any_of(std::begin(kTextFunctions), std::end(kTextFunctions),
                     [&](const char* f) { return SameText(name, f); });
}

struct TableRef {
  std::string schema;
  std::string table;
};

class Rewriter {
 public:
  Rewriter(SqlCatalog& catalog, Tokens tokens, std::vector<int>* markerParams, StatementHints hints)
      : catalog_(catalog), t_(std::move(tokens)), markerParams_(markerParams), hints_(hints) {}

  std::string Run() {
    while (!t_.empty() && IsOp(t_.back(), ";")) t_.pop_back();
    ResolveNames();
    ResolveTemporaryTables();
    CollectTables();
    NumberParams();
    ReplaceVariablesAndFunctions();
    RewriteConvert();
    RewriteTop();
    RewriteDeleteFrom();
    if (hints_.keepJoinOrder) KeepJoinOrder();
    RewriteSelectAliases();
    MarkAssignmentsAndConvertTargets();
    RewritePlus();
    AddTrailingBlankCollation();
    DeleteInTableOrder();
    if (hints_.readInStorageOrder) SelectInTableOrder();
    return Join();
  }

 private:
  // db.dbo.t, db..t -> "schema"."t"; .dbo.t and dbo.t -> "t".
  void ResolveNames() {
    for (size_t i = 0; i < t_.size(); ++i) {
      bool afterDot = i > 0 && IsOp(t_[i - 1], ".");
      if (IsNameLike(t_[i]) && !afterDot && i + 3 < t_.size() && IsJoinedDot(t_[i + 1])) {
        size_t tableAt = 0;
        if (IsOp(t_[i + 2], ".") && IsNameLike(t_[i + 3])) {
          tableAt = i + 3;
        } else if (i + 4 < t_.size() && IsDbo(t_[i + 2]) && IsOp(t_[i + 3], ".") &&
                   IsNameLike(t_[i + 4])) {
          tableAt = i + 4;
        }
        if (tableAt != 0) {
          std::string schema = catalog_.SchemaOf(t_[i].text);
          SqlToken table{Kind::Name, t_[tableAt].text};
          t_.erase(t_.begin() + i, t_.begin() + tableAt + 1);
          t_.insert(t_.begin() + i, {SqlToken{Kind::Name, schema}, Op("."), table});
          i += 2;
          continue;
        }
      }
      // ".dbo.t" (no database) and "dbo.t": a table of the main database.
      bool standaloneDot = IsOp(t_[i], ".") && (i == 0 || t_[i].spaceBefore ||
                                                !(IsNameLike(t_[i - 1]) || IsOp(t_[i - 1], ")")));
      if (standaloneDot && i + 3 < t_.size() && IsDbo(t_[i + 1]) && IsOp(t_[i + 2], ".") &&
          IsNameLike(t_[i + 3])) {
        t_.erase(t_.begin() + i, t_.begin() + i + 3);
        continue;
      }
      if (IsDbo(t_[i]) && !afterDot && i + 2 < t_.size() && IsJoinedDot(t_[i + 1]) &&
          IsNameLike(t_[i + 2])) {
        t_.erase(t_.begin() + i, t_.begin() + i + 2);
      }
    }
  }

  // #t -> temp."#t": a temporary table lives in the connection's own temporary
  // schema, never in a database file. "SELECT list INTO #t FROM ..." (at the
  // start of the statement) -> "CREATE TABLE temp."#t" AS SELECT list FROM ...".
  void ResolveTemporaryTables() {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (!IsNameLike(t_[i]) || t_[i].text.size() < 2 || t_[i].text[0] != '#') continue;
      if (i > 0 && IsOp(t_[i - 1], ".")) continue;
      t_[i].kind = Kind::Name;
      t_.insert(t_.begin() + i, {SqlToken{Kind::Name, "temp"}, Op(".")});
      i += 2;
    }
    if (t_.empty() || !IsWord(t_[0], "SELECT")) return;
    const size_t into = FindAtDepth(
        t_, 1, t_.size(), [](const SqlToken& t) { return IsWord(t, "INTO") || IsWord(t, "FROM"); });
    if (into + 3 >= t_.size() || !IsWord(t_[into], "INTO") || !IsOp(t_[into + 2], ".")) return;
    Tokens target(t_.begin() + into + 1, t_.begin() + into + 4);
    t_.erase(t_.begin() + into, t_.begin() + into + 4);
    target.insert(target.begin(), {Word("CREATE"), Word("TABLE")});
    target.push_back(Word("AS"));
    t_.insert(t_.begin(), target.begin(), target.end());
  }

  // The tables named after FROM, JOIN, INTO, UPDATE and DELETE, for column kinds.
  void CollectTables() {
    for (size_t i = 0; i + 1 < t_.size(); ++i) {
      if (!(IsWord(t_[i], "FROM") || IsWord(t_[i], "JOIN") || IsWord(t_[i], "INTO") ||
            IsWord(t_[i], "UPDATE") || IsWord(t_[i], "DELETE") || IsOp(t_[i], ","))) {
        continue;
      }
      size_t n = i + 1;
      if (!IsNameLike(t_[n])) continue;
      TableRef ref{"main", t_[n].text};
      if (n + 2 < t_.size() && IsOp(t_[n + 1], ".") && IsNameLike(t_[n + 2])) {
        ref = {t_[n].text, t_[n + 2].text};
      }
      tables_.push_back(ref);
    }
  }

  SqlColumnKind ColumnKind(const std::string& column) {
    for (const TableRef& ref : tables_) {
      SqlColumnKind kind = catalog_.ColumnKind(ref.schema, ref.table, column);
      if (kind != SqlColumnKind::Unknown) return kind;
    }
    return SqlColumnKind::Unknown;
  }

  void NumberParams() {
    std::vector<std::string> names;
    for (SqlToken& token : t_) {
      if (token.kind != Kind::Param) continue;
      auto found = std::find_if(names.begin(), names.end(),
                                [&](const std::string& n) { return SameText(n, token.text); });
      size_t number = static_cast<size_t>(found - names.begin()) + 1;
      if (found == names.end()) names.push_back(token.text);
      token.text = std::to_string(number);
    }
  }

  void ReplaceVariablesAndFunctions() {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (t_[i].kind == Kind::Variable && SameText(t_[i].text, "@@version")) {
        t_[i] = SqlToken{Kind::String, EmbeddedEngineVersionText()};
      } else if (IsWord(t_[i], "ISNULL") && i + 1 < t_.size() && IsOp(t_[i + 1], "(")) {
        t_[i].text = "IFNULL";
      }
    }
  }

  // convert(type, x[, style]) -> kvl_convert_<kind>(x).
  void RewriteConvert() {
    for (size_t i = 0; i + 3 < t_.size(); ++i) {
      if (!IsWord(t_[i], "CONVERT") || !IsOp(t_[i + 1], "(")) continue;
      size_t close = MatchingClose(t_, i + 1);
      size_t comma = FindAtDepth(t_, i + 2, close, IsComma);
      if (comma >= close) continue;
      std::string type = UpperCase(t_[i + 2].text);
      std::string function = "kvl_convert_text";
      if (type == "INT" || type == "INTEGER" || type == "BIGINT" || type == "SMALLINT" ||
          type == "TINYINT" || type == "BIT") {
        function = "kvl_convert_int";
      } else if (type == "FLOAT" || type == "REAL" || type == "NUMERIC" || type == "DECIMAL" ||
                 type == "MONEY" || type == "SMALLMONEY") {
        function = "kvl_convert_real";
      }
      // A style argument (third) is dropped.
      size_t style = FindAtDepth(t_, comma + 1, close, IsComma);
      if (style < close) t_.erase(t_.begin() + style, t_.begin() + close);
      t_.erase(t_.begin() + i + 2, t_.begin() + comma + 1);
      t_[i].text = function;
    }
  }

  // SELECT [DISTINCT] TOP n ... -> SELECT [DISTINCT] ... LIMIT n
  void RewriteTop() {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (!IsWord(t_[i], "SELECT")) continue;
      size_t top = i + 1;
      if (top < t_.size() && (IsWord(t_[top], "DISTINCT") || IsWord(t_[top], "ALL"))) ++top;
      if (top + 1 >= t_.size() || !IsWord(t_[top], "TOP")) continue;
      Tokens count;
      size_t after = top + 2;
      if (IsOp(t_[top + 1], "(")) {
        size_t close = MatchingClose(t_, top + 1);
        count.assign(t_.begin() + top + 1, t_.begin() + std::min(close + 1, t_.size()));
        after = close + 1;
      } else {
        count.push_back(t_[top + 1]);
      }
      t_.erase(t_.begin() + top, t_.begin() + std::min(after, t_.size()));
      size_t end = GroupEnd(t_, top);
      count.insert(count.begin(), Word("LIMIT"));
      t_.insert(t_.begin() + end, count.begin(), count.end());
    }
  }

  // DELETE T FROM T ... -> DELETE FROM T ...
  void RewriteDeleteFrom() {
    if (t_.size() < 3 || !IsWord(t_[0], "DELETE") || IsWord(t_[1], "FROM")) return;
    for (size_t i = 1; i < t_.size(); ++i) {
      if (IsWord(t_[i], "FROM")) {
        t_.erase(t_.begin() + 1, t_.begin() + i);
        return;
      }
    }
  }

  // [INNER] JOIN -> CROSS JOIN: SQLite reads the left table first.
  void KeepJoinOrder() {
    for (size_t i = 1; i < t_.size(); ++i) {
      if (!IsWord(t_[i], "JOIN")) continue;
      SqlToken& before = t_[i - 1];
      if (IsWord(before, "INNER")) {
        before.text = "CROSS";
      } else if (!(IsWord(before, "LEFT") || IsWord(before, "RIGHT") || IsWord(before, "FULL") ||
                   IsWord(before, "OUTER") || IsWord(before, "CROSS") ||
                   IsWord(before, "NATURAL"))) {
        t_.insert(t_.begin() + i, Word("CROSS"));
        ++i;
      }
    }
  }

  // The condition c of tokens [where + 1, end) on the table named by tokens
  // [table, where) -> rowid IN (SELECT rowid FROM t WHERE c): the rows are
  // found first, then read in the order they are stored. Where c is a chain of
  // terms joined by AND, only its first term finds them (an index of the table
  // serves it alone; a later term that needs the row would read the table at
  // random all the same), and the whole of c is applied to the rows read:
  // rowid IN (SELECT rowid FROM t WHERE c1) AND (c). Returns the new end of c.
  size_t SelectRowsFirst(size_t table, size_t where, size_t end) {
    const size_t orAt = FindAtDepth(t_, where + 1, end, [](const SqlToken& t) {
      return IsWord(t, "OR") || IsWord(t, "BETWEEN");
    });
    const size_t firstTermEnd =
        orAt < end
            ? end
            : FindAtDepth(t_, where + 1, end, [](const SqlToken& t) { return IsWord(t, "AND"); });
    Tokens selection{Word("rowid"),  Word("IN"),    Op("("),
                     Word("SELECT"), Word("rowid"), Word("FROM")};
    selection.insert(selection.end(), t_.begin() + table, t_.begin() + where + 1);
    selection.insert(selection.end(), t_.begin() + where + 1, t_.begin() + firstTermEnd);
    selection.push_back(Op(")"));
    if (firstTermEnd < end) {
      selection.push_back(Word("AND"));
      selection.push_back(Op("("));
      t_.insert(t_.begin() + end, Op(")"));
      t_.insert(t_.begin() + where + 1, selection.begin(), selection.end());
      return end + selection.size() + 1;
    }
    t_.erase(t_.begin() + where + 1, t_.begin() + end);
    t_.insert(t_.begin() + where + 1, selection.begin(), selection.end());
    return where + 1 + selection.size();
  }

  // DELETE FROM t WHERE c: the rows of c deleted in the order they are stored
  // (SelectRowsFirst), for a table with rowids. Runs last: c is already in
  // SQLite's dialect.
  void DeleteInTableOrder() {
    if (t_.size() < 5 || !IsWord(t_[0], "DELETE") || !IsWord(t_[1], "FROM") || !IsNameLike(t_[2])) {
      return;
    }
    TableRef table{"main", t_[2].text};
    size_t where = 3;
    if (IsOp(t_[3], ".") && IsNameLike(t_[4])) {
      table = {t_[2].text, t_[4].text};
      where = 5;
    }
    if (where + 1 >= t_.size() || !IsWord(t_[where], "WHERE")) return;
    if (!catalog_.IsRowidTable(table.schema, table.table)) return;
    SelectRowsFirst(2, where, t_.size());
  }

  // ... FROM t WHERE c: the rows of c read in the order they are stored
  // (SelectRowsFirst), for every table of the company's databases with rowids
  // that a SELECT reads alone (no join, no alias); a table of the temporary
  // schema is read as it is. Runs last: c is already in SQLite's dialect.
  void SelectInTableOrder() {
    for (size_t from = 0; from + 2 < t_.size(); ++from) {
      if (!IsWord(t_[from], "FROM") || !IsNameLike(t_[from + 1])) continue;
      size_t where = from + 2;
      TableRef table{"main", t_[from + 1].text};
      if (IsOp(t_[where], ".") && where + 1 < t_.size() && IsNameLike(t_[where + 1])) {
        table = {t_[from + 1].text, t_[where + 1].text};
        where += 2;
      }
      if (where + 1 >= t_.size() || !IsWord(t_[where], "WHERE")) continue;
      if (SameText(table.schema, "temp") || !catalog_.IsRowidTable(table.schema, table.table)) {
        continue;
      }
      const size_t end = FindAtDepth(t_, where + 1, t_.size(), [](const SqlToken& t) {
        return IsOp(t, ";") || IsWord(t, "UNION") || IsWord(t, "EXCEPT") ||
               IsWord(t, "INTERSECT") || IsWord(t, "GROUP") || IsWord(t, "ORDER") ||
               IsWord(t, "HAVING") || IsWord(t, "LIMIT");
      });
      from = SelectRowsFirst(from + 1, where, end) - 1;
    }
  }

  // SELECT alias=expression, ... -> SELECT expression AS "alias", ...
  void RewriteSelectAliases() {
    for (size_t i = 0; i < t_.size(); ++i) {
      if (!IsWord(t_[i], "SELECT")) continue;
      size_t item = i + 1;
      if (item < t_.size() && (IsWord(t_[item], "DISTINCT") || IsWord(t_[item], "ALL"))) ++item;
      while (item < t_.size()) {
        size_t end = FindAtDepth(t_, item, t_.size(), [](const SqlToken& t) {
          return IsComma(t) || IsWord(t, "FROM") || IsOp(t, ";") || IsWord(t, "INTO");
        });
        if (end > item + 2 && (IsNameLike(t_[item]) || t_[item].kind == Kind::String) &&
            IsOp(t_[item + 1], "=")) {
          SqlToken alias{Kind::Name, t_[item].text};
          t_.insert(t_.begin() + end, {Word("AS"), alias});
          t_.erase(t_.begin() + item, t_.begin() + item + 2);
        }
        if (end >= t_.size() || !IsOp(t_[end], ",")) break;
        item = end + 1;
      }
    }
  }

  // Marks '=' of UPDATE ... SET lists as assignments, and wraps a parameter or
  // literal that goes to a numeric column in the engine's conversion function.
  void MarkAssignmentsAndConvertTargets() {
    if (t_.empty()) return;
    if (IsWord(t_[0], "UPDATE")) ConvertUpdateTargets();
    if (IsWord(t_[0], "INSERT")) ConvertInsertTargets();
  }

  // UPDATE t SET column = value, ... [FROM ...] [WHERE ...]
  void ConvertUpdateTargets() {
    size_t set = 1;
    while (set < t_.size() && !IsWord(t_[set], "SET")) ++set;
    size_t item = set + 1;
    while (item + 2 < t_.size()) {
      size_t eq = item;
      while (eq < t_.size() && !IsOp(t_[eq], "=")) ++eq;
      if (eq >= t_.size()) break;
      assignments_.push_back(eq);
      std::string column = t_[eq - 1].text;
      size_t end = FindAtDepth(t_, eq + 1, t_.size(), [](const SqlToken& t) {
        return IsComma(t) || IsWord(t, "WHERE") || IsWord(t, "FROM");
      });
      if (end == eq + 2) end += WrapNumericTarget(eq + 1, column);
      if (end >= t_.size() || !IsOp(t_[end], ",")) break;
      item = end + 1;
    }
  }

  // INSERT INTO t (column, ...) VALUES (value, ...)
  void ConvertInsertTargets() {
    size_t open = 0;
    while (open < t_.size() && !IsOp(t_[open], "(")) ++open;
    if (open >= t_.size()) return;
    size_t close = MatchingClose(t_, open);
    std::vector<std::string> columns;
    for (size_t k = open + 1; k < close; ++k) {
      if (IsNameLike(t_[k])) columns.push_back(t_[k].text);
    }
    size_t values = close;
    while (values < t_.size() && !IsWord(t_[values], "VALUES")) ++values;
    if (values + 1 >= t_.size() || !IsOp(t_[values + 1], "(")) return;
    size_t item = values + 2;
    for (size_t c = 0; c < columns.size() && item < t_.size(); ++c) {
      size_t end = FindAtDepth(t_, item, t_.size(), IsComma);
      if (end == item + 1) end += WrapNumericTarget(item, columns[c]);
      item = end + 1;
    }
  }

  // Wraps the single token at `at`; returns the number of tokens added.
  size_t WrapNumericTarget(size_t at, const std::string& column) {
    if (t_[at].kind != Kind::Param && t_[at].kind != Kind::String) return 0;
    SqlColumnKind kind = ColumnKind(column);
    if (kind != SqlColumnKind::Integer && kind != SqlColumnKind::Real) return 0;
    const char* function = kind == SqlColumnKind::Integer ? "kvl_convert_int" : "kvl_convert_real";
    t_.insert(t_.begin() + at + 1, Op(")"));
    t_.insert(t_.begin() + at, {Word(function), Op("(")});
    for (size_t& a : assignments_) {
      if (a > at) a += 3;
    }
    return 3;
  }

  // Whether the operand that ends at `last` (inclusive) is a text.
  bool EndsText(size_t last) {
    const SqlToken& t = t_[last];
    if (t.kind == Kind::String) return true;
    if (IsOp(t, ")")) {
      size_t open = MatchingOpen(t_, last);
      if (open == std::string::npos) return false;
      if (open > 0 && t_[open - 1].kind == Kind::Word) return IsTextFunction(t_[open - 1].text);
      if (open + 1 < last && IsWord(t_[open + 1], "SELECT")) return SubqueryIsText(open + 1);
      return open + 1 < last && EndsText(last - 1);
    }
    if (IsOp(t, "||")) return true;
    if (IsNameLike(t)) return ColumnKind(t.text) == SqlColumnKind::Text;
    return false;
  }

  // Whether the operand that starts at `first` is a text.
  bool StartsText(size_t first) {
    const SqlToken& t = t_[first];
    if (t.kind == Kind::String) return true;
    if (IsOp(t, "(")) {
      if (first + 1 < t_.size() && IsWord(t_[first + 1], "SELECT")) {
        return SubqueryIsText(first + 1);
      }
      return first + 1 < t_.size() && StartsText(first + 1);
    }
    if (IsNameLike(t)) {
      if (first + 1 < t_.size() && IsOp(t_[first + 1], "(")) {
        return t.kind == Kind::Word && IsTextFunction(t.text);
      }
      size_t last = first;  // a qualified name: the column is its last part
      while (last + 2 < t_.size() && IsOp(t_[last + 1], ".") && IsNameLike(t_[last + 2])) {
        last += 2;
      }
      return ColumnKind(t_[last].text) == SqlColumnKind::Text;
    }
    return false;
  }

  // Whether the scalar subquery whose SELECT is at `select` gives a text: its
  // first column decides, not the conditions that end it.
  bool SubqueryIsText(size_t select) {
    size_t item = select + 1;
    if (item < t_.size() && (IsWord(t_[item], "DISTINCT") || IsWord(t_[item], "ALL"))) ++item;
    return item < t_.size() && StartsText(item);
  }

  void RewritePlus() {
    for (size_t i = 1; i + 1 < t_.size(); ++i) {
      if (!IsOp(t_[i], "+")) continue;
      // A number on either side makes it an addition, as the text converts to a number.
      if (IsNumericOperand(t_[i - 1]) || IsNumericOperand(t_[i + 1])) continue;
      if (EndsText(i - 1) || StartsText(i + 1)) t_[i].text = "||";
    }
  }

  bool IsNumericOperand(const SqlToken& t) {
    if (t.kind == Kind::Number) return true;
    if (!IsNameLike(t)) return false;
    SqlColumnKind kind = ColumnKind(t.text);
    return kind == SqlColumnKind::Integer || kind == SqlColumnKind::Real;
  }

  // Comparisons (also IN and BETWEEN) ignore trailing blanks: COLLATE RTRIM on the
  // left operand, unless one side is plainly a number.
  void AddTrailingBlankCollation() {
    static const char* const kComparisons[] = {"=", "<>", "!=", "<", ">", "<=", ">="};
    for (size_t i = 1; i < t_.size(); ++i) {
      bool comparison =
          t_[i].kind == Kind::Op &&
          std::any_of(std::begin(kComparisons), std::end(kComparisons),
                      [&](const char* op) { return t_[i].text == op; }) &&
          std::find(assignments_.begin(), assignments_.end(), i) == assignments_.end();
      size_t insertAt = i;
      if (IsWord(t_[i], "IN") || IsWord(t_[i], "BETWEEN")) {
        comparison = true;
        if (IsWord(t_[i - 1], "NOT")) --insertAt;
      }
      if (!comparison || insertAt == 0) continue;
      const SqlToken& left = t_[insertAt - 1];
      bool leftIsOperand = IsNameLike(left) || left.kind == Kind::String ||
                           left.kind == Kind::Param || IsOp(left, ")");
      if (!leftIsOperand || IsNumericOperand(left)) continue;
      if (i + 1 < t_.size() && IsNumericOperand(t_[i + 1])) continue;
      t_.insert(t_.begin() + insertAt,
                {Word("COLLATE"), Word(catalog_.ComparesWithoutCase() ? "KVL_CI" : "RTRIM")});
      for (size_t& a : assignments_) {
        if (a >= insertAt) a += 2;
      }
      i += 2;
    }
  }

  std::string Join() const {
    std::string out;
    for (size_t i = 0; i < t_.size(); ++i) {
      const SqlToken& t = t_[i];
      bool glue = i > 0 && (IsOp(t, ".") || IsOp(t_[i - 1], "."));
      if (i > 0 && !glue) out += ' ';
      switch (t.kind) {
        case Kind::Name: {
          out += '"';
          for (char c : t.text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
          out += '"';
          break;
        }
        case Kind::String: {
          out += '\'';
          for (char c : t.text) out += c == '\'' ? std::string("''") : std::string(1, c);
          out += '\'';
          break;
        }
        case Kind::Param:
          out += '?';
          if (markerParams_) {
            markerParams_->push_back(static_cast<int>(IntegerOf(t.text, "parameter number")) - 1);
          } else {
            out += t.text;
          }
          break;
        default:
          out += t.text;
      }
    }
    return out;
  }

  SqlCatalog& catalog_;
  Tokens t_;
  std::vector<TableRef> tables_;
  std::vector<size_t> assignments_;
  std::vector<int>* markerParams_;
  StatementHints hints_;
};

}  // namespace

SqlColumnKind KindOfDeclaredType(const std::string& declared) {
  std::string type = UpperCase(declared);
  if (type.find("INT") != std::string::npos) return SqlColumnKind::Integer;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos) {
    return SqlColumnKind::Text;
  }
  if (type.empty()) return SqlColumnKind::Unknown;
  return SqlColumnKind::Real;  // REAL, FLOAT, DOUBLE, NUMERIC, DECIMAL
}

std::string EmbeddedEngineVersionText() {
  return std::string("KVL Embedded Database Engine 10.50.1600 (SQLite ") + sqlite3_libversion() +
         ")";
}

std::string TSqlTranslator::Translate(std::string_view tsql, std::vector<int>* markerParams) const {
  Tokens tokens = TokenizeSql(tsql);
  // Only the first statement of such a text would run, and the rest would be
  // dropped without a word: refuse it instead.
  if (HoldsSeveralStatements(tokens)) {
    throw EDatabaseError("A statement text holds several statements; run them one at a time: " +
                         std::string(tsql));
  }
  if (markerParams) markerParams->clear();
  return Rewriter(catalog_, std::move(tokens), markerParams, hints_).Run();
}

}  // namespace kvl
