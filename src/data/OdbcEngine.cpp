// The ODBC engine; see OdbcEngine.h.
#include "data/OdbcEngine.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "data/DbErrors.h"
#include "data/QuotedSQL.h"
#include "data/SqlTokens.h"
#include "data/SqliteFunctions.h"
#include "data/TSqlTranslator.h"
#include "platform/DateTime.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl {

namespace {

constexpr size_t kDefaultArraySize = 1000;
constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";

std::atomic<int64_t> executions{0};
std::atomic<int64_t> insertExecutions{0};
std::atomic<int64_t> insertRows{0};

// ---- handles and diagnostics ---------------------------------------------

template <SQLSMALLINT Type>
class OdbcHandle {
 public:
  OdbcHandle() = default;
  explicit OdbcHandle(SQLHANDLE handle) : handle_(handle) {}
  OdbcHandle(OdbcHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~OdbcHandle() {
    if (handle_) SQLFreeHandle(Type, handle_);
  }
  SQLHANDLE get() const { return handle_; }

 private:
  SQLHANDLE handle_ = nullptr;
};
using EnvHandle = OdbcHandle<SQL_HANDLE_ENV>;
using DbcHandle = OdbcHandle<SQL_HANDLE_DBC>;
using StmtHandle = OdbcHandle<SQL_HANDLE_STMT>;

// The driver's text without the "[vendor][component]" prefixes, so that a
// failure reads the same as on the embedded engine.
std::string WithoutComponentPrefixes(std::string text) {
  while (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) break;
    text.erase(0, close + 1);
  }
  return text;
}

std::vector<DBErrorEntry> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DBErrorEntry> entries;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[2048] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, message,
                                 static_cast<SQLSMALLINT>(sizeof message), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    std::string text = WithoutComponentPrefixes(reinterpret_cast<const char*>(message));
    // The SQLite driver appends the native code, which the entry carries anyway.
    const std::string code = " (" + std::to_string(native) + ")";
    if (text.size() > code.size() && text.ends_with(code)) text.resize(text.size() - code.size());
    entries.push_back(
        {static_cast<int>(native), std::move(text), reinterpret_cast<const char*>(state)});
  }
  return entries;
}

[[noreturn]] void Raise(SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  std::vector<DBErrorEntry> entries = Diagnostics(type, handle);
  if (entries.empty()) entries.push_back({-1, what + " failed without a diagnostic", "HY000"});
  throw EDBEngineError(std::move(entries));
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Raise(type, handle, what);
}

std::string Braced(const std::string& value) {
  bool plain = value.find_first_of(";{}") == std::string::npos && Trim(value) == value;
  if (plain) return value;
  std::string out = "{";
  for (char c : value) out += c == '}' ? std::string("}}") : std::string(1, c);
  return out + "}";
}

size_t ArraySize() {
  const char* text = std::getenv("KVL_ODBC_ARRAY_SIZE");
  if (!text || !*text) return kDefaultArraySize;
  const long long value = IntegerPrefix(text).value;
  return value < 1 ? 1 : static_cast<size_t>(value);
}

// ---- values --------------------------------------------------------------

enum class ValueKind { Null, Integer, Real, DateTime, Text };

ValueKind KindOf(TFieldType type, const Variant& value) {
  if (value.IsEmptyOrNull()) return ValueKind::Null;
  if (type == TFieldType::Integer || (type == TFieldType::Unknown && value.IsOrdinal())) {
    return ValueKind::Integer;
  }
  if (type == TFieldType::Float || (type == TFieldType::Unknown && value.IsFloat())) {
    return ValueKind::Real;
  }
  if (type == TFieldType::DateTime || value.Type() == VarType::Date) return ValueKind::DateTime;
  return ValueKind::Text;
}

// Widens `kind` so that a value of kind `next` can be bound with it: a marker
// that gets whole numbers and fractions (an amount that happens to be whole)
// takes them all as floating-point numbers. False when the kinds differ else.
bool Combine(ValueKind& kind, ValueKind next) {
  if (next == ValueKind::Null || next == kind) return true;
  if (kind == ValueKind::Null) {
    kind = next;
    return true;
  }
  const bool numbers = (kind == ValueKind::Integer || kind == ValueKind::Real) &&
                       (next == ValueKind::Integer || next == ValueKind::Real);
  if (numbers) kind = ValueKind::Real;
  return numbers;
}

struct BoundValue {
  TFieldType type = TFieldType::Unknown;
  Variant value;
};
using BoundRow = std::vector<BoundValue>;

SQL_TIMESTAMP_STRUCT TimestampOf(TDateTime value) {
  const std::string text = FormatDateTime(kDateTimeFormat, value);
  SQL_TIMESTAMP_STRUCT ts{};
  const auto part = [&text](size_t at, size_t length) {
    return IntegerOf(text.substr(at, length), "part of the date and time " + text);
  };
  ts.year = static_cast<SQLSMALLINT>(part(0, 4));
  ts.month = static_cast<SQLUSMALLINT>(part(5, 2));
  ts.day = static_cast<SQLUSMALLINT>(part(8, 2));
  ts.hour = static_cast<SQLUSMALLINT>(part(11, 2));
  ts.minute = static_cast<SQLUSMALLINT>(part(14, 2));
  ts.second = static_cast<SQLUSMALLINT>(part(17, 2));
  ts.fraction = static_cast<SQLUINTEGER>(part(20, 3)) * 1000000u;
  return ts;
}

// The buffers of one marker for a set of rows, bound column-wise.
struct MarkerBuffer {
  ValueKind kind = ValueKind::Null;
  std::vector<SQLLEN> indicators;
  std::vector<SQLBIGINT> integers;
  std::vector<double> reals;
  std::vector<SQL_TIMESTAMP_STRUCT> timestamps;
  std::vector<char> text;
  size_t width = 1;
};

enum class Dialect { SqlServer, Sqlite };

class OdbcEngine;

// ---- which queued rows a statement can see -------------------------------
//
// A read of a queued table that selects its rows by equality tests
// ("LB002=:LB002 AND LB001='C'") cannot see a queued row that differs from it
// in one of the tested columns; such a read leaves the queue queued.

// What a statement compares a column with, or what an insert puts into one:
// a parameter (index into the statement's parameter names) or a literal.
struct KeyValue {
  int param = -1;                    // or -1 for a literal
  ValueKind kind = ValueKind::Null;  // a literal's kind: Text or Real (Null: unknown)
  Variant literal;
};
struct KeyTest {
  std::string column;  // upper case
  KeyValue value;
};

bool IsWordToken(const SqlToken& t, const char* word) {
  return t.kind == SqlToken::Kind::Word && SameText(t.text, word);
}
bool IsOpToken(const SqlToken& t, const char* op) {
  return t.kind == SqlToken::Kind::Op && t.text == op;
}
bool IsNameToken(const SqlToken& t) {
  return t.kind == SqlToken::Kind::Word || t.kind == SqlToken::Kind::Name;
}

std::optional<KeyValue> KeyValueOf(const SqlToken& t, const std::vector<std::string>& paramNames) {
  if (t.kind == SqlToken::Kind::String) return KeyValue{-1, ValueKind::Text, Variant(t.text)};
  if (t.kind == SqlToken::Kind::Number) {
    const NumberPrefix<double> number = DoublePrefix(t.text);
    if (number.used != t.text.size()) return std::nullopt;
    return KeyValue{-1, ValueKind::Real, Variant(number.value)};
  }
  if (t.kind != SqlToken::Kind::Param) return std::nullopt;
  for (size_t i = 0; i < paramNames.size(); ++i) {
    if (SameText(paramNames[i], t.text)) return KeyValue{static_cast<int>(i), ValueKind::Null, {}};
  }
  return std::nullopt;
}

// The columns an "INSERT INTO t (c, ...) VALUES (v, ...)" fills with a plain
// parameter or literal; `afterTable` is the token after the table's name.
std::map<std::string, KeyValue> InsertedValues(const std::vector<SqlToken>& tokens,
                                               size_t afterTable,
                                               const std::vector<std::string>& paramNames) {
  std::vector<std::string> columns;
  size_t i = afterTable;
  if (i >= tokens.size() || !IsOpToken(tokens[i], "(")) return {};
  for (++i; i + 1 < tokens.size() && IsNameToken(tokens[i]); i += 2) {
    columns.push_back(UpperCase(tokens[i].text));
    if (IsOpToken(tokens[i + 1], ")")) break;
    if (!IsOpToken(tokens[i + 1], ",")) return {};
  }
  i += 2;
  if (i + 1 >= tokens.size() || !IsWordToken(tokens[i], "VALUES") ||
      !IsOpToken(tokens[i + 1], "(")) {
    return {};
  }
  std::map<std::string, KeyValue> values;
  size_t column = 0;
  size_t start = i + 2;
  int depth = 0;
  for (size_t j = start; j < tokens.size() && column < columns.size(); ++j) {
    if (IsOpToken(tokens[j], "(")) ++depth;
    if (depth > 0) {
      if (IsOpToken(tokens[j], ")")) --depth;
      continue;
    }
    if (!IsOpToken(tokens[j], ",") && !IsOpToken(tokens[j], ")")) continue;
    if (j == start + 1) {
      if (auto value = KeyValueOf(tokens[start], paramNames)) values[columns[column]] = *value;
    }
    ++column;
    start = j + 1;
    if (IsOpToken(tokens[j], ")")) break;
  }
  return values;
}

// A SELECT that reads one table, alone in its top-level FROM and named nowhere
// else: that table (upper case), the database its name gives ("" for none) and
// the equality tests its WHERE makes on it. No table when the statement has
// another form.
std::string KeyTestsOfRead(const std::vector<SqlToken>& tokens,
                           const std::vector<std::string>& paramNames, std::string& database,
                           std::vector<KeyTest>& tests) {
  auto endsClause = [](const SqlToken& t) {
    return IsWordToken(t, "WHERE") || IsWordToken(t, "GROUP") || IsWordToken(t, "ORDER") ||
           IsWordToken(t, "HAVING") || IsWordToken(t, "UNION") || IsWordToken(t, "EXCEPT") ||
           IsWordToken(t, "INTERSECT") || IsWordToken(t, "FOR") || IsWordToken(t, "OPTION");
  };
  // Top-level positions of FROM and WHERE and where the WHERE ends.
  size_t from = tokens.size(), where = tokens.size(), whereEnd = tokens.size();
  int depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (IsOpToken(tokens[i], "(")) ++depth;
    if (IsOpToken(tokens[i], ")")) --depth;
    if (depth != 0) continue;
    if (IsOpToken(tokens[i], ";") || IsWordToken(tokens[i], "UNION") ||
        IsWordToken(tokens[i], "EXCEPT") || IsWordToken(tokens[i], "INTERSECT")) {
      return "";
    }
    if (IsWordToken(tokens[i], "FROM") && from == tokens.size()) from = i;
    if (IsWordToken(tokens[i], "WHERE") && where == tokens.size()) where = i;
    if (where < i && whereEnd == tokens.size() && endsClause(tokens[i])) whereEnd = i;
  }
  if (from == tokens.size() || where == tokens.size() || where < from) return "";
  // FROM [db.[schema].]table [[AS] alias]
  size_t i = from + 1;
  if (i >= where || !IsNameToken(tokens[i])) return "";
  size_t dots = 0;
  while (i + 2 < where && IsOpToken(tokens[i + 1], ".")) {
    dots += IsOpToken(tokens[i + 2], ".") ? 2 : 1;
    i += IsOpToken(tokens[i + 2], ".") ? 3 : 2;
    if (i >= where || !IsNameToken(tokens[i])) return "";
  }
  if (dots > 2) return "";
  const size_t tableAt = i;
  database = dots == 2 ? tokens[from + 1].text : "";
  const std::string table = UpperCase(tokens[tableAt].text);
  std::string alias = table;
  ++i;
  if (i < where && IsWordToken(tokens[i], "AS")) ++i;
  if (i < where && IsNameToken(tokens[i])) alias = UpperCase(tokens[i++].text);
  if (i != where) return "";  // joins, several tables, hints
  // Elsewhere the table may be named only as the qualifier of a column.
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (k == tableAt || !IsNameToken(tokens[k]) || !SameText(tokens[k].text, table)) continue;
    const bool partOfName = k > from && k < tableAt;
    const bool isAlias = k == tableAt + 1 || (k == tableAt + 2 && IsWordToken(tokens[k - 1], "AS"));
    const bool qualifier = k + 1 < tokens.size() && IsOpToken(tokens[k + 1], ".");
    if (!partOfName && !isAlias && !qualifier) return "";
  }
  // The WHERE as conjuncts: an OR or BETWEEN at its top level is left alone.
  depth = 0;
  size_t start = where + 1;
  for (size_t k = where + 1; k <= whereEnd; ++k) {
    const bool end = k == whereEnd;
    if (!end) {
      if (IsOpToken(tokens[k], "(")) ++depth;
      if (IsOpToken(tokens[k], ")")) --depth;
      if (depth != 0) continue;
      if (IsWordToken(tokens[k], "OR") || IsWordToken(tokens[k], "BETWEEN")) {
        tests.clear();
        return "";
      }
      if (!IsWordToken(tokens[k], "AND")) continue;
    }
    // [qualifier.]column = value, or value = [qualifier.]column
    std::span<const SqlToken> part(tokens.data() + start, k - start);
    auto column = [&](std::span<const SqlToken> c) -> std::optional<std::string> {
      if (c.size() == 1 && IsNameToken(c[0])) return UpperCase(c[0].text);
      if (c.size() == 3 && IsNameToken(c[0]) && IsOpToken(c[1], ".") && IsNameToken(c[2]) &&
          (SameText(c[0].text, alias) || SameText(c[0].text, table))) {
        return UpperCase(c[2].text);
      }
      return std::nullopt;
    };
    for (size_t eq = 0; eq < part.size(); ++eq) {
      if (!IsOpToken(part[eq], "=")) continue;
      auto left = part.first(eq);
      auto right = part.subspan(eq + 1);
      if (right.size() == 1 && column(left)) {
        if (auto value = KeyValueOf(right[0], paramNames)) tests.push_back({*column(left), *value});
      } else if (left.size() == 1 && column(right)) {
        if (auto value = KeyValueOf(left[0], paramNames)) tests.push_back({*column(right), *value});
      }
      break;
    }
    start = k + 1;
  }
  return table;
}

// Whether two values put into or compared with a text column surely differ
// under any collation the server may use: texts of ASCII letters, digits and
// blanks that differ beyond letter case and trailing blanks. Anything else
// (other characters, numbers, dates) may be equal.
bool SurelyDiffer(ValueKind aKind, const Variant& a, ValueKind bKind, const Variant& b) {
  if (aKind != ValueKind::Text || bKind != ValueKind::Text || !a.IsText() || !b.IsText()) {
    return false;
  }
  std::string_view x = a.TextRef(), y = b.TextRef();
  auto plain = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
  };
  if (!plain(x) || !plain(y)) return false;
  x = x.substr(0, x.find_last_not_of(' ') + 1);
  y = y.substr(0, y.find_last_not_of(' ') + 1);
  return !SameText(x, y);
}

// ---- statements ----------------------------------------------------------

class OdbcStatement : public DbStatement {
 public:
  OdbcStatement(OdbcEngine& engine, std::string tsql, std::vector<std::string> paramNames,
                StatementHints hints);
  ~OdbcStatement() override;

  void Bind(int index, TFieldType type, const Variant& value) override {
    if (index < 0 || static_cast<size_t>(index) >= bound_.size()) {
      throw EDatabaseError("Parameter index " + std::to_string(index) + " out of range");
    }
    bound_[static_cast<size_t>(index)] = {type, value};
  }

  bool Execute() override;
  bool Next() override;
  void Reset() override { CloseCursor(); }

  int ColumnCount() const override { return static_cast<int>(columns_.size()); }
  std::string ColumnName(int index) const override { return columns_.at(index).name; }
  Variant ColumnValue(int index) const override { return row_.at(static_cast<size_t>(index)); }

  int64_t RowsAffected() const override { return rowsAffected_; }
  int64_t CountRows() override;

  // Sends the queued rows; raises the error of the first row that fails.
  void Flush();
  void DiscardQueue() { queue_.clear(); }
  bool HasQueue() const { return !queue_.empty(); }
  // Whether running this statement could see or change what `queued` holds
  // back: a read or a queued insert that names its table, and anything else.
  // A read that picks the queued table's rows by equality tests meets the
  // queue only when a queued row passes them.
  bool CouldMeet(const OdbcStatement& queued) const {
    if (!read_ && !queueable_) return true;
    if (std::find(names_.begin(), names_.end(), queued.target_) == names_.end()) return false;
    if (!keyTests_.empty() && keyTable_ == queued.target_) return queued.MaySee(keyTests_, bound_);
    return true;
  }
  // Whether a queued row may pass every one of `tests`, whose parameters take
  // their values from `values`.
  bool MaySee(const std::vector<KeyTest>& tests, const BoundRow& values) const;
  // Reads the rest of the open result into memory and closes the cursor, so
  // that another statement can run on a driver that allows one at a time.
  void Drain();
  // Runs a statement text as it is (no parameters) and returns all its rows;
  // a look-up of the catalog leaves queued rows queued.
  std::vector<std::vector<Variant>> DirectRows(const std::string& sql, bool catalogOnly);

 private:
  struct Column {
    std::string name;
    SQLSMALLINT type = 0;
  };

  void Prepare(const std::string& text, std::vector<int> markers);
  void SendRows(const std::vector<const BoundRow*>& rows);
  void BindMarkers(std::span<const BoundRow* const> rows, std::vector<MarkerBuffer>& buffers);
  bool StartResult(SQLRETURN rc);
  bool FetchIntoRow();
  Variant ReadColumn(SQLUSMALLINT number, SQLSMALLINT type);
  void CloseCursor();

  OdbcEngine& engine_;
  std::string tsql_;
  std::vector<std::string> paramNames_;
  StatementHints hints_;
  StmtHandle stmt_;
  std::vector<int> markers_;                  // marker i takes parameter markers_[i]
  bool queueable_ = false;                    // an INSERT ... VALUES whose executions are queued
  std::string target_;                        // its table, upper case
  bool read_ = false;                         // a SELECT that writes nothing
  std::vector<std::string> names_;            // every word and name of the statement, upper case
  std::map<std::string, KeyValue> inserted_;  // an insert's columns with a plain value
  std::string keyTable_;                      // a read's one table, upper case
  std::vector<KeyTest> keyTests_;             // and its WHERE's equality tests on it
  std::vector<BoundValue> bound_;
  std::vector<BoundRow> queue_;
  std::vector<Column> columns_;
  std::vector<Variant> row_;
  std::deque<std::vector<Variant>> drained_;
  bool cursorOpen_ = false;
  int64_t rowsFetched_ = 0;
  int64_t rowsAffected_ = 0;
  std::unique_ptr<OdbcStatement> count_;
};

// ---- the engine ----------------------------------------------------------

class OdbcEngine : public DbEngine, public SqlCatalog {
 public:
  explicit OdbcEngine(const ConnectionSettings& settings);
  ~OdbcEngine() override;

  std::unique_ptr<DbStatement> Compile(const std::string& statement,
                                       const std::vector<std::string>& paramNames,
                                       const StatementHints& hints) override {
    return std::make_unique<OdbcStatement>(*this, statement, paramNames, hints);
  }

  // On the SQLite driver the transaction reaches the databases attached before
  // it (UseDatabase, or a statement that named one) and no others, so it never
  // locks another company's file of the folder.
  void BeginTransaction() override {
    BeforeStatement(nullptr);
    Check(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, dbc_.get(), "Starting a transaction");
    inTransaction_ = true;
  }
  void CommitTransaction() override {
    BeforeStatement(nullptr);
    EndTransaction(SQL_COMMIT);
  }
  void RollbackTransaction() override {
    for (OdbcStatement* queued : queued_) queued->DiscardQueue();
    queued_.clear();
    deferredFailure_.reset();
    EndTransaction(SQL_ROLLBACK);
  }
  void FlushPendingWrites() override { BeforeStatement(nullptr); }
  // SQL Server reaches every database by its three-part names.
  void UseDatabase(const std::string& name, std::chrono::milliseconds) override {
    if (dialect_ == Dialect::Sqlite) SchemaOf(name);
  }
  bool LockForRun(const std::string& name, std::chrono::milliseconds wait) override;

  std::string SchemaOf(const std::string& database) override;
  SqlColumnKind ColumnKind(const std::string& schema, const std::string& table,
                           const std::string& column) override;

  // The statement's text in the dialect of the driver, with "?" markers. The
  // hints are for the SQLite driver; SQL Server plans with statistics of its own.
  PositionalStatement InDialect(const std::string& tsql, const std::vector<std::string>& names,
                                const StatementHints& hints) {
    if (dialect_ == Dialect::SqlServer) return ToPositionalMarkers(tsql, names);
    PositionalStatement result;
    result.text = TSqlTranslator(*this, hints).Translate(tsql, &result.markerParams);
    return result;
  }

  // Before `statement` (nullptr: anything else, such as a commit) runs: sends
  // the queue of another statement, and reads out another statement's open
  // result where the driver allows one active statement only.
  void BeforeStatement(OdbcStatement* statement) {
    if (deferredFailure_) {
      EDBEngineError failure = *deferredFailure_;
      deferredFailure_.reset();
      throw failure;
    }
    // Queues are sent in the order they began, each whole.
    while (true) {
      auto meets = std::find_if(queued_.begin(), queued_.end(), [&](OdbcStatement* queued) {
        return queued != statement && (!statement || statement->CouldMeet(*queued));
      });
      if (meets == queued_.end()) break;
      OdbcStatement* queued = *meets;
      queued_.erase(meets);
      queued->Flush();
    }
    if (singleActive_ && cursor_ && cursor_ != statement) {
      std::exchange(cursor_, nullptr)->Drain();
    }
  }
  void Queued(OdbcStatement* statement) {
    if (std::find(queued_.begin(), queued_.end(), statement) == queued_.end()) {
      queued_.push_back(statement);
    }
  }
  void CursorOpened(OdbcStatement* statement) { cursor_ = statement; }
  void CursorClosed(OdbcStatement* statement) {
    if (cursor_ == statement) cursor_ = nullptr;
  }
  // A statement that goes away with rows still queued sends them; a failure
  // then surfaces at the next statement or the commit, never lost.
  void Forget(OdbcStatement* statement) {
    auto found = std::find(queued_.begin(), queued_.end(), statement);
    if (found != queued_.end()) {
      queued_.erase(found);
      try {
        statement->Flush();
      } catch (const EDBEngineError& error) {
        deferredFailure_ = error;
      }
    }
    CursorClosed(statement);
  }

  // Whether a column is declared as text (char, varchar and the like); false
  // when the catalog cannot tell.
  bool IsTextColumn(const std::string& database, const std::string& table,
                    const std::string& column);

  SQLHDBC Connection() const { return dbc_.get(); }
  size_t ArrayRows() const { return arraysRefused_ ? 1 : arraySize_; }
  void RefuseArrays() { arraysRefused_ = true; }
  Dialect DialectOf() const { return dialect_; }
  bool SingleActive() const { return singleActive_; }

  // Runs a statement without parameters and returns its rows.
  std::vector<std::vector<Variant>> QueryRows(const std::string& sql, bool catalogOnly = false) {
    OdbcStatement statement(*this, "", {}, {});
    return statement.DirectRows(sql, catalogOnly);
  }

 private:
  friend class OdbcStatement;
  void EndTransaction(SQLSMALLINT completion) {
    inTransaction_ = false;
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion);
    SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    Check(rc, SQL_HANDLE_DBC, dbc_.get(), completion == SQL_COMMIT ? "Commit" : "Rollback");
  }
  void ExecDirect(const std::string& sql);

  EnvHandle env_;
  DbcHandle dbc_;
  bool connected_ = false;
  bool inTransaction_ = false;
  Dialect dialect_ = Dialect::SqlServer;
  bool singleActive_ = false;
  size_t arraySize_ = kDefaultArraySize;
  bool arraysRefused_ = false;
  std::vector<OdbcStatement*> queued_;  // statements with queued rows, oldest first
  OdbcStatement* cursor_ = nullptr;
  std::optional<EDBEngineError> deferredFailure_;
  // SQLite dialect: the folder of the main database, attached databases and the
  // declared kinds of columns.
  std::string folder_;
  std::string mainName_;
  std::map<std::string, std::string> attached_;  // upper-cased name -> schema
  std::map<std::string, std::map<std::string, SqlColumnKind>> columns_;
  // SQL Server dialect: the text columns of tables, by database and table.
  std::map<std::string, std::set<std::string>> textColumns_;
};

// ---- statement bodies ----------------------------------------------------

bool IsQueueableInsert(const std::string& tsql) {
  const std::vector<SqlToken> tokens = TokenizeSql(tsql, false);
  auto isWord = [](const SqlToken& t, const char* word) {
    return t.kind == SqlToken::Kind::Word && SameText(t.text, word);
  };
  if (tokens.empty() || !isWord(tokens.front(), "INSERT")) return false;
  bool values = false;
  for (const SqlToken& t : tokens) {
    if (isWord(t, "SELECT") || isWord(t, "EXEC") || isWord(t, "EXECUTE") ||
        (t.kind == SqlToken::Kind::Op && t.text == ";")) {
      return false;
    }
    values = values || isWord(t, "VALUES");
  }
  return values;
}

OdbcStatement::OdbcStatement(OdbcEngine& engine, std::string tsql,
                             std::vector<std::string> paramNames, StatementHints hints)
    : engine_(engine),
      tsql_(std::move(tsql)),
      paramNames_(std::move(paramNames)),
      hints_(hints),
      bound_(paramNames_.size()) {
  SQLHANDLE raw = nullptr;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, engine_.Connection(), &raw), SQL_HANDLE_DBC,
        engine_.Connection(), "Allocating a statement");
  stmt_ = StmtHandle(raw);
  if (tsql_.empty()) return;
  PositionalStatement positional = engine_.InDialect(tsql_, paramNames_, hints_);
  queueable_ = IsQueueableInsert(tsql_);
  const std::vector<SqlToken> tokens = TokenizeSql(tsql_, false);
  read_ = !tokens.empty() && tokens.front().kind == SqlToken::Kind::Word &&
          SameText(tokens.front().text, "SELECT");
  for (size_t i = 0; i < tokens.size(); ++i) {
    const SqlToken& t = tokens[i];
    if (t.kind != SqlToken::Kind::Word && t.kind != SqlToken::Kind::Name) continue;
    if (t.kind == SqlToken::Kind::Word && SameText(t.text, "INTO")) read_ = false;
    names_.push_back(UpperCase(t.text));
    // The table of an insert: the last part of the name after INTO.
    if (queueable_ && target_.empty() && i > 0 && tokens[i - 1].kind == SqlToken::Kind::Word &&
        SameText(tokens[i - 1].text, "INTO")) {
      size_t last = i;
      while (last + 2 < tokens.size() && tokens[last + 1].kind == SqlToken::Kind::Op &&
             tokens[last + 1].text == ".") {
        last += tokens[last + 2].kind == SqlToken::Kind::Op ? 1 : 2;  // "db..t"
      }
      target_ = UpperCase(tokens[last].text);
      inserted_ = InsertedValues(tokens, last + 1, paramNames_);
    }
  }
  if (read_) {
    std::string database;
    keyTable_ = KeyTestsOfRead(tokens, paramNames_, database, keyTests_);
    // Only a text column compares as text: '03' may equal '3' in a number column.
    std::erase_if(keyTests_, [&](const KeyTest& test) {
      return !engine_.IsTextColumn(database, keyTable_, test.column);
    });
  }
  Prepare(positional.text, std::move(positional.markerParams));
}

OdbcStatement::~OdbcStatement() {
  engine_.Forget(this);
}

void OdbcStatement::Prepare(const std::string& text, std::vector<int> markers) {
  markers_ = std::move(markers);
  Check(SQLPrepare(stmt_.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                   static_cast<SQLINTEGER>(text.size())),
        SQL_HANDLE_STMT, stmt_.get(), "Preparing a statement");
}

bool OdbcStatement::Execute() {
  engine_.BeforeStatement(this);
  CloseCursor();
  if (queueable_ && engine_.ArrayRows() > 1) {
    queue_.push_back(bound_);
    engine_.Queued(this);
    rowsAffected_ = 1;
    if (queue_.size() >= engine_.ArrayRows()) Flush();
    return false;
  }
  BoundRow row = bound_;
  SendRows({&row});
  if (queueable_) {
    rowsAffected_ = 1;
    return false;
  }
  return FetchIntoRow();
}

namespace {

std::pair<ValueKind, const Variant*> ValueOf(const KeyValue& key, const BoundRow& row) {
  if (key.param < 0) return {key.kind, &key.literal};
  const BoundValue& bound = row.at(static_cast<size_t>(key.param));
  return {KindOf(bound.type, bound.value), &bound.value};
}

}  // namespace

bool OdbcStatement::MaySee(const std::vector<KeyTest>& tests, const BoundRow& values) const {
  return std::any_of(queue_.begin(), queue_.end(), [&](const BoundRow& row) {
    return std::none_of(tests.begin(), tests.end(), [&](const KeyTest& test) {
      const auto found = inserted_.find(test.column);
      if (found == inserted_.end()) return false;
      const auto [readKind, readValue] = ValueOf(test.value, values);
      const auto [rowKind, rowValue] = ValueOf(found->second, row);
      return SurelyDiffer(readKind, *readValue, rowKind, *rowValue);
    });
  });
}

void OdbcStatement::Flush() {
  if (queue_.empty()) return;
  std::vector<BoundRow> rows = std::move(queue_);
  queue_.clear();
  // Rows are sent in runs whose values have the same kinds at each marker, as
  // one array binds one C type per marker.
  auto kinds = [&](const BoundRow& row, size_t marker) {
    const BoundValue& v = row[static_cast<size_t>(markers_[marker])];
    return KindOf(v.type, v.value);
  };
  size_t first = 0;
  while (first < rows.size()) {
    std::vector<const BoundRow*> run{&rows[first]};
    std::vector<ValueKind> runKinds(markers_.size(), ValueKind::Null);
    for (size_t m = 0; m < markers_.size(); ++m) runKinds[m] = kinds(rows[first], m);
    size_t next = first + 1;
    for (; next < rows.size(); ++next) {
      bool fits = true;
      for (size_t m = 0; m < markers_.size() && fits; ++m) {
        ValueKind k = kinds(rows[next], m);
        if (k == ValueKind::Null) continue;
        fits = Combine(runKinds[m], k);
      }
      if (!fits) break;
      run.push_back(&rows[next]);
    }
    SendRows(run);
    first = next;
  }
}

void OdbcStatement::BindMarkers(std::span<const BoundRow* const> rows,
                                std::vector<MarkerBuffer>& buffers) {
  const size_t count = rows.size();
  buffers.assign(markers_.size(), MarkerBuffer{});
  for (size_t m = 0; m < markers_.size(); ++m) {
    MarkerBuffer& b = buffers[m];
    b.indicators.assign(count, SQL_NULL_DATA);
    for (const BoundRow* row : rows) {
      const BoundValue& v = (*row)[static_cast<size_t>(markers_[m])];
      ValueKind k = KindOf(v.type, v.value);
      Combine(b.kind, k);
      if (k == ValueKind::Text) b.width = std::max(b.width, v.value.ToString().size() + 1);
      if (k == ValueKind::DateTime && engine_.DialectOf() == Dialect::Sqlite) {
        b.width = std::max<size_t>(b.width, 24);
      }
    }
    // The embedded engine keeps date-times as text; so does its dialect here.
    bool dateAsText = b.kind == ValueKind::DateTime && engine_.DialectOf() == Dialect::Sqlite;
    SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 0;
    SQLPOINTER data = nullptr;
    SQLLEN bufferLength = 0;
    switch (dateAsText ? ValueKind::Text : b.kind) {
      case ValueKind::Integer:
        b.integers.assign(count, 0);
        cType = SQL_C_SBIGINT, sqlType = SQL_BIGINT, data = b.integers.data();
        break;
      case ValueKind::Real:
        b.reals.assign(count, 0);
        cType = SQL_C_DOUBLE, sqlType = SQL_DOUBLE, columnSize = 15, data = b.reals.data();
        break;
      case ValueKind::DateTime:
        b.timestamps.assign(count, SQL_TIMESTAMP_STRUCT{});
        cType = SQL_C_TYPE_TIMESTAMP, sqlType = SQL_TYPE_TIMESTAMP, columnSize = 23;
        data = b.timestamps.data();
        bufferLength = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      default:  // text, and a marker that is NULL in every row
        b.text.assign(count * b.width, '\0');
        columnSize = b.width - 1 == 0 ? 1 : b.width - 1;
        if (columnSize > 8000) sqlType = SQL_LONGVARCHAR;
        data = b.text.data();
        bufferLength = static_cast<SQLLEN>(b.width);
    }
    for (size_t r = 0; r < count; ++r) {
      const BoundValue& v = (*rows[r])[static_cast<size_t>(markers_[m])];
      ValueKind k = KindOf(v.type, v.value);
      if (k == ValueKind::Null) continue;
      if (cType == SQL_C_SBIGINT) {
        b.integers[r] = v.value.ToInt64();
        b.indicators[r] = 0;
      } else if (cType == SQL_C_DOUBLE) {
        b.reals[r] = v.value.ToDouble();
        b.indicators[r] = 0;
      } else if (cType == SQL_C_TYPE_TIMESTAMP) {
        b.timestamps[r] = TimestampOf(v.value.ToDate());
        b.indicators[r] = 0;
      } else {
        std::string text = k == ValueKind::DateTime
                               ? FormatDateTime(kDateTimeFormat, v.value.ToDate())
                               : v.value.ToString();
        std::copy(text.begin(), text.end(),
                  b.text.begin() + static_cast<std::ptrdiff_t>(r * b.width));
        b.indicators[r] = static_cast<SQLLEN>(text.size());
      }
    }
    Check(SQLBindParameter(stmt_.get(), static_cast<SQLUSMALLINT>(m + 1), SQL_PARAM_INPUT, cType,
                           sqlType, columnSize, 0, data, bufferLength, b.indicators.data()),
          SQL_HANDLE_STMT, stmt_.get(), "Binding a parameter");
  }
}

void OdbcStatement::SendRows(const std::vector<const BoundRow*>& rows) {
  std::vector<MarkerBuffer> buffers;
  size_t sent = 0;
  while (sent < rows.size()) {
    std::span<const BoundRow* const> part(rows.data() + sent, rows.size() - sent);
    size_t size = std::min(part.size(), engine_.ArrayRows());
    SQLULEN processed = 0;
    std::vector<SQLUSMALLINT> statuses(size, SQL_PARAM_UNUSED);
    if (size > 1) {
      SQLRETURN rc = SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE,
                                    reinterpret_cast<SQLPOINTER>(size), SQL_IS_UINTEGER);
      if (!SQL_SUCCEEDED(rc) || rc == SQL_SUCCESS_WITH_INFO) {
        engine_.RefuseArrays();
        size = 1;
        part = part.first(1);
      }
    }
    if (size == 1) {
      SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1),
                     SQL_IS_UINTEGER);
    }
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
    BindMarkers(part.first(size), buffers);
    ++executions;
    if (queueable_) {
      ++insertExecutions;
      insertRows += static_cast<int64_t>(size);
    }
    SQLRETURN rc = SQLExecute(stmt_.get());
    std::vector<DBErrorEntry> failure;
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      failure = Diagnostics(SQL_HANDLE_STMT, stmt_.get());
      if (failure.empty()) failure.push_back({-1, "Executing a statement failed", "HY000"});
    }
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    if (!failure.empty()) {
      SQLFreeStmt(stmt_.get(), SQL_CLOSE);
      throw EDBEngineError(std::move(failure));
    }
    if (size > 1 && processed < size) {
      // The driver took fewer rows than it was given: the rest go one by one.
      engine_.RefuseArrays();
      size = std::max<size_t>(processed, 1);
    }
    if (!queueable_) {
      StartResult(rc);
    } else {
      SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    }
    sent += size;
  }
}

// After an execution: positions before the first row of the first result, or
// sums the row counts of a batch that returns none. Every result is read, so
// that an error of a later statement of a batch is not lost.
bool OdbcStatement::StartResult(SQLRETURN rc) {
  columns_.clear();
  row_.clear();
  drained_.clear();
  rowsFetched_ = 0;
  rowsAffected_ = 0;
  while (true) {
    SQLSMALLINT columnCount = 0;
    if (rc != SQL_NO_DATA) {
      Check(SQLNumResultCols(stmt_.get(), &columnCount), SQL_HANDLE_STMT, stmt_.get(),
            "Reading a result");
    }
    if (columnCount > 0) {
      for (SQLSMALLINT c = 1; c <= columnCount; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        Check(SQLDescribeCol(stmt_.get(), static_cast<SQLUSMALLINT>(c), name, sizeof name,
                             &nameLength, &type, &size, &digits, &nullable),
              SQL_HANDLE_STMT, stmt_.get(), "Describing a column");
        columns_.push_back({reinterpret_cast<const char*>(name), type});
      }
      cursorOpen_ = true;
      engine_.CursorOpened(this);
      return true;
    }
    if (rc != SQL_NO_DATA) {
      SQLLEN count = 0;
      if (SQL_SUCCEEDED(SQLRowCount(stmt_.get(), &count)) && count > 0) rowsAffected_ += count;
    }
    rc = SQLMoreResults(stmt_.get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Reading the next result");
  }
  SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  return false;
}

bool OdbcStatement::FetchIntoRow() {
  if (!drained_.empty()) {
    row_ = std::move(drained_.front());
    drained_.pop_front();
    return true;
  }
  if (!cursorOpen_) return false;
  SQLRETURN rc = SQLFetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    CloseCursor();
    return false;
  }
  Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Fetching a row");
  ++rowsFetched_;
  row_.clear();
  for (size_t c = 0; c < columns_.size(); ++c) {
    row_.push_back(ReadColumn(static_cast<SQLUSMALLINT>(c + 1), columns_[c].type));
  }
  return true;
}

bool OdbcStatement::Next() {
  if (!cursorOpen_ && drained_.empty()) return false;
  return FetchIntoRow();
}

Variant OdbcStatement::ReadColumn(SQLUSMALLINT number, SQLSMALLINT type) {
  SQLLEN indicator = 0;
  auto readFixed = [&](SQLSMALLINT cType, auto value) {
    Check(SQLGetData(stmt_.get(), number, cType, &value, 0, &indicator), SQL_HANDLE_STMT,
          stmt_.get(), "Reading a column");
    return indicator == SQL_NULL_DATA ? Variant::Null() : Variant(value);
  };
  switch (type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT:
      return readFixed(SQL_C_SBIGINT, int64_t{0});
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return readFixed(SQL_C_DOUBLE, 0.0);
    default:
      break;
  }
  std::string text;
  char buffer[4096];
  while (true) {
    SQLRETURN rc = SQLGetData(stmt_.get(), number, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Reading a column");
    if (indicator == SQL_NULL_DATA) return Variant::Null();
    if (rc == SQL_SUCCESS_WITH_INFO &&
        (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))) {
      text.append(buffer, sizeof buffer - 1);
      continue;
    }
    text.append(buffer, static_cast<size_t>(indicator));
    break;
  }
  return Variant(std::move(text));
}

void OdbcStatement::CloseCursor() {
  drained_.clear();
  if (cursorOpen_) {
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    cursorOpen_ = false;
  }
  engine_.CursorClosed(this);
}

void OdbcStatement::Drain() {
  if (!cursorOpen_) return;
  std::vector<Variant> current = row_;
  std::deque<std::vector<Variant>> rest = std::move(drained_);
  drained_.clear();
  while (true) {
    SQLRETURN rc = SQLFetch(stmt_.get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Fetching a row");
    ++rowsFetched_;
    std::vector<Variant> values;
    for (size_t c = 0; c < columns_.size(); ++c) {
      values.push_back(ReadColumn(static_cast<SQLUSMALLINT>(c + 1), columns_[c].type));
    }
    rest.push_back(std::move(values));
  }
  SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  cursorOpen_ = false;
  row_ = std::move(current);
  drained_ = std::move(rest);
}

int64_t OdbcStatement::CountRows() {
  if (engine_.SingleActive() && cursorOpen_) {
    // One active statement at a time: the rows are read anyway, so count them.
    Drain();
    return rowsFetched_;
  }
  if (!cursorOpen_ && drained_.empty() && rowsFetched_ > 0) return rowsFetched_;
  if (!count_) {
    const std::string counted = StatementForCounting(tsql_);
    count_ = std::make_unique<OdbcStatement>(
        engine_, "SELECT COUNT(*) FROM (" + counted + "\r\n) kvl_counted", paramNames_, hints_);
  }
  count_->bound_ = bound_;
  engine_.BeforeStatement(this);
  BoundRow row = bound_;
  count_->SendRows({&row});
  count_->FetchIntoRow();
  int64_t count = count_->row_.empty() ? 0 : count_->row_[0].ToInt64();
  count_->CloseCursor();
  return count;
}

std::vector<std::vector<Variant>> OdbcStatement::DirectRows(const std::string& sql,
                                                            bool catalogOnly) {
  if (!catalogOnly) engine_.BeforeStatement(this);
  ++executions;
  SQLRETURN rc =
      SQLExecDirect(stmt_.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                    static_cast<SQLINTEGER>(sql.size()));
  Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Running a statement");
  std::vector<std::vector<Variant>> rows;
  if (!StartResult(rc)) return rows;
  while (FetchIntoRow()) rows.push_back(row_);
  return rows;
}

// ---- engine bodies -------------------------------------------------------

OdbcEngine::OdbcEngine(const ConnectionSettings& settings) : arraySize_(ArraySize()) {
  const bool viaDsn = IsOdbcDataSource(settings.dataSource);
  const std::string target =
      viaDsn ? "DSN '" + settings.dataSource.substr(kOdbcDataSourcePrefix.size()) + "'"
             : "SQL Server '" + settings.dataSource + "'";
  if (Trim(settings.dataSource).empty()) {
    throw EDBEngineError("No Data Source in the connection string: no database to connect to", -1,
                         "08001");
  }
  SQLHANDLE raw = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw))) {
    throw EDBEngineError("Cannot start the ODBC driver manager", -1, "HY001");
  }
  env_ = EnvHandle(raw);
  Check(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                      0),
        SQL_HANDLE_ENV, env_.get(), "Setting the ODBC version");
  Check(SQLAllocHandle(SQL_HANDLE_DBC, env_.get(), &raw), SQL_HANDLE_ENV, env_.get(),
        "Allocating a connection");
  dbc_ = DbcHandle(raw);
  const int timeout = EffectiveConnectTimeout(settings.connectTimeout);
  SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), SQL_IS_UINTEGER);
  // A SQLite database opened by the driver in this process gets the functions
  // that the translated statements call.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(+[](sqlite3* db, char**, const void*) {
    try {
      RegisterSqlServerFunctions(db);
      return SQLITE_OK;
    } catch (const EDBEngineError&) {
      return SQLITE_ERROR;
    }
  }));
  std::string connect = OdbcConnectionString(settings, SqlServerDriverName());
  SQLRETURN rc = SQLDriverConnect(dbc_.get(), nullptr, reinterpret_cast<SQLCHAR*>(connect.data()),
                                  static_cast<SQLSMALLINT>(connect.size()), nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    std::vector<DBErrorEntry> entries = Diagnostics(SQL_HANDLE_DBC, dbc_.get());
    if (entries.empty()) entries.push_back({-1, "no diagnostic from the driver", "08001"});
    entries.front().message =
        "Cannot connect to " + target + " (SQLSTATE " + entries.front().sqlState + ", native " +
        std::to_string(entries.front().code) + "): " + entries.front().message;
    throw EDBEngineError(std::move(entries));
  }
  connected_ = true;

  char dbms[256] = {};
  SQLSMALLINT length = 0;
  Check(SQLGetInfo(dbc_.get(), SQL_DBMS_NAME, dbms, sizeof dbms, &length), SQL_HANDLE_DBC,
        dbc_.get(), "Asking the DBMS name");
  const std::string dbmsName = dbms;
  if (dbmsName.find("SQL Server") != std::string::npos) {
    dialect_ = Dialect::SqlServer;
    if (viaDsn && !settings.initialCatalog.empty()) {
      Check(SQLSetConnectAttr(
                dbc_.get(), SQL_ATTR_CURRENT_CATALOG,
                reinterpret_cast<SQLPOINTER>(const_cast<char*>(settings.initialCatalog.c_str())),
                SQL_NTS),
            SQL_HANDLE_DBC, dbc_.get(), "Choosing database '" + settings.initialCatalog + "'");
    }
  } else if (SameText(dbmsName, "SQLite")) {
    dialect_ = Dialect::Sqlite;
    ExecDirect("PRAGMA case_sensitive_like = ON");
    for (const auto& row : QueryRows("PRAGMA database_list")) {
      if (row.size() >= 3 && SameText(row[1].ToString(), "main")) {
        std::filesystem::path file = row[2].ToString();
        folder_ = file.parent_path().string();
        mainName_ = file.stem().string();
      }
    }
  } else {
    throw EDBEngineError("The DBMS '" + dbmsName + "' of " + target +
                             " is not supported: only SQL Server and SQLite are",
                         -1, "HYC00");
  }
  SQLUSMALLINT active = 0;
  if (SQL_SUCCEEDED(
          SQLGetInfo(dbc_.get(), SQL_MAX_CONCURRENT_ACTIVITIES, &active, sizeof active, nullptr))) {
    singleActive_ = active == 1;
  }
}

OdbcEngine::~OdbcEngine() {
  if (!connected_) return;
  for (OdbcStatement* queued : queued_) queued->DiscardQueue();
  SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
  SQLDisconnect(dbc_.get());
}

void OdbcEngine::ExecDirect(const std::string& sql) {
  QueryRows(sql);
}

bool OdbcEngine::LockForRun(const std::string& name, std::chrono::milliseconds wait) {
  BeforeStatement(nullptr);
  if (dialect_ == Dialect::Sqlite) return true;  // the driver's own busy wait applies
  // The lock belongs to the transaction, which a procedure call alone does not
  // open under the driver's implicit transactions.
  const std::string sql =
      "IF @@TRANCOUNT = 0 BEGIN TRANSACTION; "
      "DECLARE @result int; EXEC @result = sp_getapplock @Resource = " +
      QuotedSQL("kvl.run." + UpperCase(name)) +
      ", @LockMode = 'Exclusive', @LockOwner = 'Transaction', @LockTimeout = " +
      std::to_string(wait.count()) + "; SELECT @result";
  const auto rows = QueryRows(sql);
  return !rows.empty() && !rows.front().empty() && rows.front().front().ToInt64() >= 0;
}

std::string OdbcEngine::SchemaOf(const std::string& database) {
  if (SameText(database, mainName_) || SameText(database, "main")) return "main";
  auto found = attached_.find(UpperCase(database));
  if (found != attached_.end()) return found->second;
  const std::string path = (std::filesystem::path(folder_) / (database + ".db")).string();
  if (!std::filesystem::is_regular_file(path)) {
    throw EDBEngineError("Database '" + database + "' does not exist (no file " + path + ")", -1,
                         "42000");
  }
  if (inTransaction_) {  // SQLite attaches no database inside a transaction
    throw EDBEngineError("Database '" + database +
                             "' was not attached before the transaction began; it cannot be "
                             "attached inside one",
                         -1, "25000");
  }
  ExecDirect("ATTACH DATABASE " + QuotedSQL(path) + " AS " + QuotedSQL(database));
  attached_[UpperCase(database)] = database;
  return database;
}

SqlColumnKind OdbcEngine::ColumnKind(const std::string& schema, const std::string& table,
                                     const std::string& column) {
  const std::string key = UpperCase(schema) + '\x1f' + UpperCase(table);
  auto tableIt = columns_.find(key);
  if (tableIt == columns_.end()) {
    std::map<std::string, SqlColumnKind> kinds;
    try {
      // Asked of the one schema, the pragma reads (and, inside a transaction,
      // locks) that database only. Its rows: cid, name, type, notnull, ...
      std::string quoted = "\"";
      for (char c : schema) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      for (const auto& row :
           QueryRows("PRAGMA " + quoted + "\".table_info(" + QuotedSQL(table) + ")", true)) {
        kinds[UpperCase(row[1].ToString())] = KindOfDeclaredType(row[2].ToString());
      }
    } catch (const EDBEngineError&) {
      // not a table ("alias.column" after a comma looks like one): no kinds
    }
    tableIt = columns_.emplace(key, std::move(kinds)).first;
  }
  auto found = tableIt->second.find(UpperCase(column));
  return found == tableIt->second.end() ? SqlColumnKind::Unknown : found->second;
}

bool OdbcEngine::IsTextColumn(const std::string& database, const std::string& table,
                              const std::string& column) {
  try {
    if (dialect_ == Dialect::Sqlite) {
      return ColumnKind(database.empty() ? "main" : SchemaOf(database), table, column) ==
             SqlColumnKind::Text;
    }
    const std::string key = UpperCase(database) + '\x1f' + UpperCase(table);
    auto found = textColumns_.find(key);
    if (found == textColumns_.end()) {
      std::set<std::string> names;
      std::string catalog = "INFORMATION_SCHEMA.COLUMNS";
      if (!database.empty()) {
        std::string quoted = "[";
        for (char c : database) quoted += c == ']' ? std::string("]]") : std::string(1, c);
        catalog = quoted + "]." + catalog;
      }
      if (singleActive_ && cursor_) std::exchange(cursor_, nullptr)->Drain();
      for (const auto& row : QueryRows("SELECT COLUMN_NAME FROM " + catalog +
                                           " WHERE TABLE_NAME = " + QuotedSQL(table) +
                                           " AND DATA_TYPE IN ('char', 'varchar', 'nchar', "
                                           "'nvarchar')",
                                       true)) {
        names.insert(UpperCase(row[0].ToString()));
      }
      found = textColumns_.emplace(key, std::move(names)).first;
    }
    return found->second.count(UpperCase(column)) != 0;
  } catch (const std::exception&) {
    return false;  // unknown: the read waits for the queue
  }
}

}  // namespace

OdbcCounters OdbcExecutionCounters() {
  return {executions.load(), insertExecutions.load(), insertRows.load()};
}

std::string SqlServerDriverName() {
  const char* driver = std::getenv("KVL_ODBC_DRIVER");
  return driver && *driver ? driver : "FreeTDS";
}

std::string OdbcConnectionString(const ConnectionSettings& settings, const std::string& driver) {
  std::string text;
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) text += std::string(key) + "=" + Braced(value) + ";";
  };
  const std::string& source = settings.dataSource;
  if (IsOdbcDataSource(source)) {
    add("DSN", source.substr(kOdbcDataSourcePrefix.size()));
    add("UID", settings.userId);
    add("PWD", settings.password);
    return text;
  }
  std::string host = Trim(source), port = "1433";
  const size_t comma = host.find(',');
  if (comma != std::string::npos) {
    port = Trim(host.substr(comma + 1));
    host = Trim(host.substr(0, comma));
  }
  add("DRIVER", driver);
  add("SERVER", host);
  // With an instance name the server's browser service tells the port.
  if (host.find('\\') == std::string::npos || comma != std::string::npos) add("PORT", port);
  add("DATABASE", settings.initialCatalog);
  add("UID", settings.userId);
  add("PWD", settings.password);
  return text + "TDS_Version=7.4;ClientCharset=UTF-8;";
}

std::unique_ptr<DbEngine> OpenOdbcEngine(const ConnectionSettings& settings) {
  return std::make_unique<OdbcEngine>(settings);
}

}  // namespace kvl
