// Which queued rows a statement can see or change: the ODBC engine holds back
// executions of some writes (an "INSERT ... VALUES", an "UPDATE t SET ... WHERE
// ...") to send them later as one parameter array, and must send them before any
// statement whose result or effect could depend on them. Pure functions of the
// statement texts and the bound values: no database is asked.
//
// Contract:
// - ShapeOf reads from a statement's text what it can touch: every word and
//   name it uses, the one table of a plain read, insert or update, and the
//   column = value equalities that hold for every row it reads or writes (a
//   read's or an update's WHERE conjuncts, an update's only on columns it does
//   not set; an insert's plain values).
// - A statement could meet a queue unless it is a read or a queued write, and
//   either names no table of the queue, or both sides fix a column of the
//   queue's table to values that surely differ in every queued row.
// - Values surely differ only as texts of ASCII letters, digits and blanks that
//   differ beyond letter case and trailing blanks: any server collation keeps
//   them apart. Anything else (numbers, dates, other characters) may be equal.
//   Numbers compare as numbers only in number columns, so a caller keeps a
//   read's and an update's equalities on text columns only (KeepTextColumns);
//   an insert's values then meet text columns only.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/OdbcParameterArray.h"
#include "kvl/Variant.h"

namespace kvl {

// What a statement compares a column with or puts into it: parameter `param`
// (an index into the statement's parameter names) or a literal.
struct KeyValue {
  int param = -1;                    // or -1 for a literal
  ValueKind kind = ValueKind::Null;  // a literal's kind: Text or Real
  Variant literal;
};
struct KeyTest {
  std::string column;  // upper case
  KeyValue value;
};

struct StatementShape {
  enum class Kind {
    Read,             // a SELECT that writes nothing
    QueueableInsert,  // "INSERT INTO t (...) VALUES (...)": nothing else read
    QueueableUpdate,  // "UPDATE t SET ... WHERE ...": no other table, no subquery
    Other
  };
  Kind kind = Kind::Other;
  std::vector<std::string> names;  // every word and name, upper case
  std::string table;          // the one table read, inserted into or updated (upper case), or ""
  std::string database;       // the database the table's name gives, or ""
  std::vector<KeyTest> keys;  // equalities that hold for every row touched (see above)

  bool IsQueueable() const {
    return kind == Kind::QueueableInsert || kind == Kind::QueueableUpdate;
  }
};

StatementShape ShapeOf(std::string_view tsql, const std::vector<std::string>& paramNames);

// The shape with only the keys on columns that `isText(column)` declares as text.
StatementShape KeepTextColumns(StatementShape shape,
                               const std::function<bool(const std::string& column)>& isText);

// Whether two values put into or compared with a text column surely differ.
bool SurelyDiffer(ValueKind aKind, const Variant& a, ValueKind bKind, const Variant& b);

// Whether running `statement` with `values` bound could see or change what the
// queued executions `queuedRows` of `queued` hold back, or be changed by them
// (so that they must be sent first).
bool CouldMeet(const StatementShape& statement, const BoundRow& values,
               const StatementShape& queued, std::span<const BoundRow> queuedRows);

}  // namespace kvl
