// Which queued rows a statement can see or change; see QueuedRowVisibility.h.
#include "data/QueuedRowVisibility.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "data/SqlTokens.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl {

namespace {

using Tokens = std::span<const SqlToken>;

bool IsWord(const SqlToken& t, const char* word) {
  return t.kind == SqlToken::Kind::Word && SameText(t.text, word);
}
// Words match case by case through SameText, but operators must match their text exactly.
bool IsOp(const SqlToken& t, const char* op) {
  return t.kind == SqlToken::Kind::Op && t.text == op;
}
// Both bare words and Name tokens count as names, so keywords pass here too and callers rely on
// position to tell them apart.
bool IsName(const SqlToken& t) {
  return t.kind == SqlToken::Kind::Word || t.kind == SqlToken::Kind::Name;
}

// Turns one token into a key value. A string becomes a Text literal and a number becomes a Real
// literal, both with param -1. A parameter becomes the index of its name in paramNames. Anything
// else gives nothing.
std::optional<KeyValue> KeyValueOf(const SqlToken& t, const std::vector<std::string>& paramNames) {
  if (t.kind == SqlToken::Kind::String) return KeyValue{-1, ValueKind::Text, Variant(t.text)};
  if (t.kind == SqlToken::Kind::Number) {
    const NumberPrefix<double> number = DoublePrefix(t.text);
    // Only a number read in full counts; a token DoublePrefix reads only in part gives no key.
    if (number.used != t.text.size()) return std::nullopt;
    return KeyValue{-1, ValueKind::Real, Variant(number.value)};
  }
  if (t.kind != SqlToken::Kind::Param) return std::nullopt;
  for (size_t i = 0; i < paramNames.size(); ++i) {
    // The kind stays Null here because ValueOf takes the real kind from the value bound at run
    // time.
    if (SameText(paramNames[i], t.text)) return KeyValue{static_cast<int>(i), ValueKind::Null, {}};
  }
  return std::nullopt;
}

// A table's name "[db.[schema].]table" starting at `at`: where its last part
// stands and the database it gives ("" for none); nothing for another form.
struct TableName {
  size_t last = 0;
  std::string database;
};
// Examples: "t" gives database "". "dbo.t" gives one dot and database "". "db.dbo.t" and "db..t"
// both count two dots and give database "db". Four parts, with three dots, give nothing.
std::optional<TableName> TableNameAt(Tokens tokens, size_t at, size_t end) {
  if (at >= end || !IsName(tokens[at])) return std::nullopt;
  size_t i = at, dots = 0;
  while (i + 2 < end && IsOp(tokens[i + 1], ".")) {
    const bool doubled = IsOp(tokens[i + 2], ".");  // "db..t"
    dots += doubled ? 2 : 1;
    i += doubled ? 3 : 2;
    // Each dot, or doubled dot, must be followed by a name inside [at, end).
    if (i >= end || !IsName(tokens[i])) return std::nullopt;
  }
  if (dots > 2) return std::nullopt;
  return TableName{i, dots == 2 ? tokens[at].text : ""};
}

// The columns an "INSERT INTO t (c, ...) VALUES (v, ...)" fills with a plain
// parameter or literal; `afterTable` is the token after the table's name.
std::vector<KeyTest> InsertedValues(Tokens tokens, size_t afterTable,
                                    const std::vector<std::string>& paramNames) {
  std::vector<std::string> columns;
  size_t i = afterTable;
  if (i >= tokens.size() || !IsOp(tokens[i], "(")) return {};
  // Walks "name ," pairs. At the closing ")" it breaks with i still on the last column, so i += 2
  // lands on the token after ")".
  for (++i; i + 1 < tokens.size() && IsName(tokens[i]); i += 2) {
    columns.push_back(UpperCase(tokens[i].text));
    if (IsOp(tokens[i + 1], ")")) break;
    if (!IsOp(tokens[i + 1], ",")) return {};
  }
  i += 2;
  if (i + 1 >= tokens.size() || !IsWord(tokens[i], "VALUES") || !IsOp(tokens[i + 1], "(")) {
    return {};
  }
  std::vector<KeyTest> values;
  size_t column = 0;
  size_t start = i + 2;
  int depth = 0;
  // Reads only the first VALUES tuple. depth keeps commas inside nested parentheses from splitting
  // a value. A value becomes a key only when it is one token (j == start + 1). For "(@a,
  // UPPER(@b), 'x')", the first and third columns get keys and the second is skipped but still
  // counted.
  for (size_t j = start; j < tokens.size() && column < columns.size(); ++j) {
    if (IsOp(tokens[j], "(")) ++depth;
    if (depth > 0) {
      if (IsOp(tokens[j], ")")) --depth;
      continue;
    }
    if (!IsOp(tokens[j], ",") && !IsOp(tokens[j], ")")) continue;
    if (j == start + 1) {
      if (auto value = KeyValueOf(tokens[start], paramNames)) {
        values.push_back({columns[column], *value});
      }
    }
    ++column;
    start = j + 1;
    if (IsOp(tokens[j], ")")) break;
  }
  return values;
}

// The "column = value" conjuncts of a WHERE (tokens [begin, end)) on `table`
// (or its `alias`); nothing when an OR or BETWEEN stands at its top level.
std::optional<std::vector<KeyTest>> EqualityTests(Tokens tokens, size_t begin, size_t end,
                                                  const std::string& table,
                                                  const std::string& alias,
                                                  const std::vector<std::string>& paramNames) {
  // Accepts "c" or "q.c", where q must equal the alias or the table, and returns the column
  // upper-cased.
  const auto column = [&](Tokens c) -> std::optional<std::string> {
    if (c.size() == 1 && IsName(c[0])) return UpperCase(c[0].text);
    if (c.size() == 3 && IsName(c[0]) && IsOp(c[1], ".") && IsName(c[2]) &&
        (SameText(c[0].text, alias) || SameText(c[0].text, table))) {
      return UpperCase(c[2].text);
    }
    return std::nullopt;
  };
  std::vector<KeyTest> tests;
  int depth = 0;
  size_t start = begin;
  // k runs up to end inclusive, so the last conjunct is handled as if an AND followed it.
  for (size_t k = begin; k <= end; ++k) {
    if (k != end) {
      if (IsOp(tokens[k], "(")) ++depth;
      if (IsOp(tokens[k], ")")) --depth;
      if (depth != 0) continue;
      // BETWEEN's own AND would be taken for a conjunct separator, and under an OR no single
      // conjunct fixes a row, so both give up.
      if (IsWord(tokens[k], "OR") || IsWord(tokens[k], "BETWEEN")) return std::nullopt;
      if (!IsWord(tokens[k], "AND")) continue;
    }
    // [qualifier.]column = value, or value = [qualifier.]column
    const Tokens part = tokens.subspan(start, k - start);
    // Only the first "=" of each conjunct is tried. Other forms give no test, which only leaves
    // more rows able to meet.
    for (size_t eq = 0; eq < part.size(); ++eq) {
      if (!IsOp(part[eq], "=")) continue;
      const Tokens left = part.first(eq);
      const Tokens right = part.subspan(eq + 1);
      if (right.size() == 1 && column(left)) {
        if (auto value = KeyValueOf(right[0], paramNames)) tests.push_back({*column(left), *value});
      } else if (left.size() == 1 && column(right)) {
        if (auto value = KeyValueOf(left[0], paramNames)) tests.push_back({*column(right), *value});
      }
      break;
    }
    start = k + 1;
  }
  return tests;
}

// A SELECT that reads one table, alone in its top-level FROM and named nowhere
// else: that table and the equality tests its WHERE makes on it. No table when
// the statement has another form.
void ReadShape(Tokens tokens, const std::vector<std::string>& paramNames, StatementShape& shape) {
  const auto endsClause = [](const SqlToken& t) {
    return IsWord(t, "WHERE") || IsWord(t, "GROUP") || IsWord(t, "ORDER") || IsWord(t, "HAVING") ||
           IsWord(t, "UNION") || IsWord(t, "EXCEPT") || IsWord(t, "INTERSECT") ||
           IsWord(t, "FOR") || IsWord(t, "OPTION");
  };
  // Top-level positions of FROM and WHERE and where the WHERE ends.
  const size_t none = tokens.size();
  size_t from = none, where = none, whereEnd = none;
  int depth = 0;
  // Scans the top level only. A ";" or a set operator there leaves the shape without a table. Only
  // the first FROM and WHERE count, and the WHERE ends at the first clause word after it.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (IsOp(tokens[i], "(")) ++depth;
    if (IsOp(tokens[i], ")")) --depth;
    if (depth != 0) continue;
    if (IsOp(tokens[i], ";") || IsWord(tokens[i], "UNION") || IsWord(tokens[i], "EXCEPT") ||
        IsWord(tokens[i], "INTERSECT")) {
      return;
    }
    if (IsWord(tokens[i], "FROM") && from == none) from = i;
    if (IsWord(tokens[i], "WHERE") && where == none) where = i;
    if (where < i && whereEnd == none && endsClause(tokens[i])) whereEnd = i;
  }
  // A SELECT with no WHERE, or with the WHERE before the FROM, gets no table and no keys.
  if (from == none || where == none || where < from) return;
  // FROM [db.[schema].]table [[AS] alias]
  const std::optional<TableName> name = TableNameAt(tokens, from + 1, where);
  if (!name) return;
  const size_t tableAt = name->last;
  const std::string table = UpperCase(tokens[tableAt].text);
  std::string alias = table;
  size_t i = tableAt + 1;
  if (i < where && IsWord(tokens[i], "AS")) ++i;
  if (i < where && IsName(tokens[i])) alias = UpperCase(tokens[i++].text);
  // Anything between the table (or alias) and WHERE, such as a join, a comma or a hint, means more
  // than one plain table.
  if (i != where) return;  // joins, several tables, hints
  // Elsewhere the table may be named only as the qualifier of a column.
  for (size_t k = 0; k < tokens.size(); ++k) {
    // A reuse of the table's name, for example in a subquery, stops the shape. The name is allowed
    // only inside its own qualified name, as the alias, or as a column qualifier.
    if (k == tableAt || !IsName(tokens[k]) || !SameText(tokens[k].text, table)) continue;
    const bool partOfName = k > from && k < tableAt;
    const bool isAlias = k == tableAt + 1 || (k == tableAt + 2 && IsWord(tokens[k - 1], "AS"));
    const bool qualifier = k + 1 < tokens.size() && IsOp(tokens[k + 1], ".");
    if (!partOfName && !isAlias && !qualifier) return;
  }
  std::optional<std::vector<KeyTest>> tests =
      EqualityTests(tokens, where + 1, whereEnd, table, alias, paramNames);
  // An OR or BETWEEN in the WHERE leaves the shape without a table.
  if (!tests) return;
  shape.table = table;
  shape.database = name->database;
  shape.keys = std::move(*tests);
}

// An "INSERT INTO t (...) VALUES (...)" that reads nothing; false else.
bool InsertShape(Tokens tokens, const std::vector<std::string>& paramNames, StatementShape& shape) {
  // Any SELECT, EXEC or ";" anywhere rejects the insert, since the statement could then read or do
  // more than one insert.
  if (tokens.empty() || !IsWord(tokens.front(), "INSERT")) return false;
  bool values = false;
  for (const SqlToken& t : tokens) {
    if (IsWord(t, "SELECT") || IsWord(t, "EXEC") || IsWord(t, "EXECUTE") || IsOp(t, ";")) {
      return false;
    }
    values = values || IsWord(t, "VALUES");
  }
  if (!values) return false;
  size_t into = 1;
  // INTO is optional, so the table may start at token 1 or 2.
  if (into < tokens.size() && IsWord(tokens[into], "INTO")) ++into;
  const std::optional<TableName> name = TableNameAt(tokens, into, tokens.size());
  if (!name) return false;
  shape.kind = StatementShape::Kind::QueueableInsert;
  shape.table = UpperCase(tokens[name->last].text);
  shape.database = name->database;
  // keys may come out empty when there is no column list, and the insert stays queueable.
  shape.keys = InsertedValues(tokens, name->last + 1, paramNames);
  return true;
}

// An "UPDATE t SET c = v, ... [WHERE ...]" that names no other table and runs
// no subquery; false else. Its keys are the WHERE's equalities on columns it
// does not set: a row it changes has those values before and after.
bool UpdateShape(Tokens tokens, const std::vector<std::string>& paramNames, StatementShape& shape) {
  if (tokens.empty() || !IsWord(tokens.front(), "UPDATE")) return false;
  for (const SqlToken& t : tokens) {
    // FROM (a joined update), OUTPUT, TOP, variables and subqueries all make the statement not
    // queueable.
    if (IsWord(t, "SELECT") || IsWord(t, "FROM") || IsWord(t, "EXEC") || IsWord(t, "EXECUTE") ||
        IsWord(t, "OUTPUT") || IsWord(t, "TOP") || IsOp(t, ";") ||
        t.kind == SqlToken::Kind::Variable) {
      return false;
    }
  }
  const std::optional<TableName> name = TableNameAt(tokens, 1, tokens.size());
  if (!name || name->last + 1 >= tokens.size() || !IsWord(tokens[name->last + 1], "SET")) {
    return false;
  }
  const std::string table = UpperCase(tokens[name->last].text);
  // SET [qualifier.]column = expression, ... up to the top-level WHERE.
  std::set<std::string> assigned;
  size_t where = tokens.size();
  int depth = 0;
  bool expectColumn = true;
  // expectColumn is set at the start and after each top-level comma. After reading "c =" or "q.c
  // =", i jumps to the "=" so the expression tokens are skipped. For "SET a = a + 1, t.b = @x
  // WHERE id = @id", assigned is {A, B}.
  for (size_t i = name->last + 2; i < tokens.size(); ++i) {
    if (IsOp(tokens[i], "(")) ++depth;
    if (IsOp(tokens[i], ")")) --depth;
    if (depth != 0) continue;
    if (IsWord(tokens[i], "WHERE")) {
      where = i;
      break;
    }
    if (IsOp(tokens[i], ",")) {
      expectColumn = true;
      continue;
    }
    if (!expectColumn) continue;
    size_t column = i;
    if (i + 2 < tokens.size() && IsOp(tokens[i + 1], ".")) column = i + 2;
    if (!IsName(tokens[column]) || column + 1 >= tokens.size() || !IsOp(tokens[column + 1], "=")) {
      return false;
    }
    assigned.insert(UpperCase(tokens[column].text));
    expectColumn = false;
    i = column + 1;
  }
  if (assigned.empty()) return false;
  shape.kind = StatementShape::Kind::QueueableUpdate;
  shape.table = table;
  shape.database = name->database;
  // Without a WHERE it has no keys, so any queued row of the table may meet it.
  if (where == tokens.size()) return true;
  std::optional<std::vector<KeyTest>> tests =
      EqualityTests(tokens, where + 1, tokens.size(), table, table, paramNames);
  if (tests) {
    // For "SET k = @new WHERE k = @old", a key k = @old would not hold for the changed row, so
    // keys on assigned columns are dropped.
    std::erase_if(*tests, [&](const KeyTest& test) { return assigned.count(test.column) != 0; });
    shape.keys = std::move(*tests);
  }
  return true;
}

// Literal keys answer with their own kind and value. Parameter keys read the bound value at their
// index; at() throws when the row binds fewer values.
std::pair<ValueKind, const Variant*> ValueOf(const KeyValue& key, const BoundRow& row) {
  if (key.param < 0) return {key.kind, &key.literal};
  const BoundValue& bound = row.at(static_cast<size_t>(key.param));
  return {KindOf(bound.type, bound.value), &bound.value};
}

// Whether the row fixed by `aKeys` with `aValues` and the one fixed by `bKeys`
// with `bValues` may be one row: no column they both fix surely differs.
bool MayBeOneRow(const std::vector<KeyTest>& aKeys, const BoundRow& aValues,
                 const std::vector<KeyTest>& bKeys, const BoundRow& bValues) {
  // Answers false only when some column fixed by both sides has values that surely differ. Columns
  // fixed by one side alone decide nothing.
  return std::none_of(aKeys.begin(), aKeys.end(), [&](const KeyTest& a) {
    return std::any_of(bKeys.begin(), bKeys.end(), [&](const KeyTest& b) {
      if (a.column != b.column) return false;
      const auto [aKind, aValue] = ValueOf(a.value, aValues);
      const auto [bKind, bValue] = ValueOf(b.value, bValues);
      return SurelyDiffer(aKind, *aValue, bKind, *bValue);
    });
  });
}

}  // namespace

// names collects every name-like token, keywords included, upper-cased; CouldMeet checks it for
// the queued table. An INSERT is tried first, then an UPDATE, then a plain SELECT. Anything else
// keeps the default kind.
StatementShape ShapeOf(std::string_view tsql, const std::vector<std::string>& paramNames) {
  const std::vector<SqlToken> tokens = TokenizeSql(tsql, false);
  StatementShape shape;
  for (const SqlToken& t : tokens) {
    if (IsName(t)) shape.names.push_back(UpperCase(t.text));
  }
  if (InsertShape(tokens, paramNames, shape) || UpdateShape(tokens, paramNames, shape)) {
    return shape;
  }
  // SELECT ... INTO writes a table, so it is not treated as a read.
  const bool into = std::any_of(tokens.begin(), tokens.end(),
                                [](const SqlToken& t) { return IsWord(t, "INTO"); });
  if (!tokens.empty() && IsWord(tokens.front(), "SELECT") && !into) {
    shape.kind = StatementShape::Kind::Read;
    ReadShape(tokens, paramNames, shape);
  }
  return shape;
}

// Drops keys whose column isText rejects. Fewer keys can only let more rows meet.
StatementShape KeepTextColumns(StatementShape shape,
                               const std::function<bool(const std::string& column)>& isText) {
  std::erase_if(shape.keys, [&](const KeyTest& key) { return !isText(key.column); });
  return shape;
}

// Differs only when both values are Text and hold just spaces, digits and ASCII letters. In every
// other case it answers "may be equal".
bool SurelyDiffer(ValueKind aKind, const Variant& a, ValueKind bKind, const Variant& b) {
  if (aKind != ValueKind::Text || bKind != ValueKind::Text || !a.IsText() || !b.IsText()) {
    return false;
  }
  std::string_view x = a.TextRef(), y = b.TextRef();
  const auto plain = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
  };
  if (!plain(x) || !plain(y)) return false;
  // Trailing spaces are cut before comparing, so "ab " and "ab" are one key. An all-space value
  // becomes empty because npos + 1 wraps to 0.
  x = x.substr(0, x.find_last_not_of(' ') + 1);
  y = y.substr(0, y.find_last_not_of(' ') + 1);
  return !SameText(x, y);
}

// Order of tests: a statement of kind Other always meets. One that never names the queued table
// never meets. Two inserts into one table always meet. Otherwise a differing table or a missing
// key list means it meets. With keys on both sides, it meets only if some queued row may be the
// same row, decided by the queued row's own bound values.
bool CouldMeet(const StatementShape& statement, const BoundRow& values,
               const StatementShape& queued, std::span<const BoundRow> queuedRows) {
  using Kind = StatementShape::Kind;
  if (statement.kind == Kind::Other) return true;
  if (std::find(statement.names.begin(), statement.names.end(), queued.table) ==
      statement.names.end()) {
    return false;
  }
  // Two inserts into one table keep their order.
  if (statement.kind == Kind::QueueableInsert && queued.kind == Kind::QueueableInsert) return true;
  if (statement.table != queued.table || statement.keys.empty() || queued.keys.empty()) {
    return true;
  }
  return std::any_of(queuedRows.begin(), queuedRows.end(), [&](const BoundRow& row) {
    return MayBeOneRow(statement.keys, values, queued.keys, row);
  });
}

}  // namespace kvl
