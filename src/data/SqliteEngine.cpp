// The embedded SQLite engine; see SqliteEngine.h.
#include "data/SqliteEngine.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "data/DbErrors.h"
#include "data/DiskFull.h"
#include "data/QuotedSQL.h"
#include "data/SqliteFunctions.h"
#include "data/TSqlTranslator.h"
#include "platform/DateTime.h"
#include "platform/Env.h"
#include "platform/FileLocks.h"
#include "platform/Interruption.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace kvl {

namespace {

constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";
// The least a statement waits for a lock that another connection holds (a
// reader finishing, another company's commit); a run that waits longer for its
// company (KVL_RUN_LOCK_WAIT) waits that long.
constexpr std::chrono::milliseconds kLeastBusyWait{5000};
// Virtual machine steps between two checks for a request to stop the run.
constexpr int kInterruptionCheckSteps = 1000;

// The page cache of each database in use, in KiB (a negative cache_size). A
// rebuild rewrites many pages in one transaction: with SQLite's 2 MiB default,
// changed pages spill to the file before the commit.
constexpr int kPageCacheKiB = 32 * 1024;
// The main database of a connection is the system database, which holds
// settings; its cache size also bounds the memory each sort (an ORDER BY, each
// part of an ordered UNION) holds before it writes sorted runs to a temporary
// file. Kept small, so that a run's memory does not grow with the company.
constexpr int kMainCacheKiB = 1024;

// Names a file to which the engine writes, when it closes, what every statement
// cost: the statement as it ran (translated), its runs, compilations, time and
// steps, and the engine's query plan. A debugging aid; off when unset.

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Why a path that is no regular file cannot be a database: it is missing, a
// folder, a FIFO, or another kind of file.
std::string NoDatabaseFile(const std::string& path) {
  std::error_code ignored;
  const auto status = std::filesystem::status(path, ignored);
  if (!std::filesystem::exists(status)) return "file " + path + " does not exist";
  if (std::filesystem::is_directory(status)) return path + " is a folder, not a database file";
  if (std::filesystem::is_fifo(status)) return path + " is a FIFO, not a database file";
  return path + " is no regular file, so no database file";
}

// The error of the connection's last failed call. A statement that found no
// room names both places it may have needed it (DiskFull.h).
EDBEngineError EngineError(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db);
  if ((code & 0xff) != SQLITE_FULL) return EDBEngineError(sqlite3_errmsg(db), code);
  const char* file = sqlite3_db_filename(db, "main");
  return EDBEngineError(DiskFullText(sqlite3_errmsg(db), file ? file : "", Env::Default()), code);
}

[[noreturn]] void RaiseEngineError(sqlite3* db) {
  throw EngineError(db);
}

StmtHandle PrepareOrRaise(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    RaiseEngineError(db);
  }
  return StmtHandle(raw);
}

// An identifier in double quotes, for statements that take no parameters
// (PRAGMA); their texts go in as QuotedSQL literals.
std::string QuotedName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

int CodeOf(const EDBEngineError& error) {
  return error.Entries().empty() ? SQLITE_ERROR : error.Entries().front().code;
}

void ExecOrRaise(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) RaiseEngineError(db);
}

std::string Key(const std::string& a, const std::string& b = "") {
  return UpperCase(a) + '\x1f' + UpperCase(b);
}

// ---- work counters and the statement profile ------------------------------

// What one statement text cost, for the profile.
struct StatementCost {
  int64_t executions = 0;
  int64_t compilations = 0;
  int64_t steps = 0;
  int64_t pagesRead = 0;     // pages the page cache did not hold
  int64_t pagesWritten = 0;  // pages written to the file (spilled or committed)
  std::chrono::nanoseconds time{0};
};

// The engine's counters, shared with its statements.
struct EngineCounters {
  EngineWork work;
  bool profiling = false;
  // By statement text with its literals replaced by '?', so that statements
  // composed with values count as one.
  std::map<std::string, StatementCost> costs;
};

// The statement text with every quoted literal replaced by '?'.
std::string WithoutLiterals(std::string_view sql) {
  std::string text;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '\'') {
      text += sql[i];
      continue;
    }
    text += "'?'";
    for (++i; i < sql.size(); ++i) {
      if (sql[i] != '\'') continue;
      if (i + 1 < sql.size() && sql[i + 1] == '\'') {
        ++i;
        continue;
      }
      break;
    }
  }
  return text;
}

// A row count does not depend on the order of the rows: the statement without
// the ORDER BY that ends it (outside parentheses and literals), so that counting
// does not sort. A statement with LIMIT or OFFSET after its ordering is kept.
std::string WithoutTrailingOrdering(const std::string& sql) {
  const auto isWordChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  int depth = 0;
  size_t ordering = std::string::npos;
  bool limited = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const size_t close = sql.find(c, i + 1);
      if (close == std::string::npos) return sql;
      i = close;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && isWordChar(c) && (i == 0 || !isWordChar(sql[i - 1]))) {
      size_t end = i;
      while (end < sql.size() && isWordChar(sql[end])) ++end;
      const std::string word = UpperCase(sql.substr(i, end - i));
      if (word == "ORDER") {
        ordering = i;
        limited = false;
      } else if (word == "LIMIT" || word == "OFFSET") {
        limited = true;
      }
      i = end - 1;
    }
  }
  return ordering == std::string::npos || limited ? sql : sql.substr(0, ordering);
}

// The connection's page-cache misses and page writes so far, for the profile.
struct PageTraffic {
  int64_t read = 0;
  int64_t written = 0;
};
PageTraffic TrafficOf(sqlite3* db) {
  int current = 0;
  int highwater = 0;
  PageTraffic traffic;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highwater, 0);
  traffic.read = current;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highwater, 0);
  traffic.written = current;
  return traffic;
}

// ---- statements ----------------------------------------------------------

// Whether binding `value` as `type` binds what `bound` bound: the same kinds
// and the same content, a number to the bit.
bool SameBinding(const std::pair<TFieldType, Variant>& bound, TFieldType type,
                 const Variant& value) {
  const Variant& held = bound.second;
  if (bound.first != type || held.Type() != value.Type()) return false;
  if (value.IsEmptyOrNull()) return true;
  if (value.IsText()) return held.TextRef() == value.TextRef();
  if (value.IsOrdinal()) return held.ToInt64() == value.ToInt64();
  if (value.IsFloat() || value.Type() == VarType::Date) {
    const double a = held.ToDouble();
    const double b = value.ToDouble();
    return std::memcmp(&a, &b, sizeof a) == 0;
  }
  return false;
}

class SqliteStatement : public DbStatement {
 public:
  SqliteStatement(sqlite3* db, std::string sql, size_t paramCount,
                  std::shared_ptr<EngineCounters> counters, bool utf8)
      : db_(db),
        utf8_(utf8),
        sql_(std::move(sql)),
        stmt_(PrepareOrRaise(db, sql_)),
        bound_(paramCount),
        engineHolds_(paramCount, false),
        counters_(std::move(counters)),
        cost_(CostOf(sql_)) {}
  ~SqliteStatement() override {
    CountSteps(stmt_.get(), cost_);
    CountSteps(count_.get(), countCost_);
  }

  void Bind(int index, TFieldType type, const Variant& value) override {
    if (index < 0 || static_cast<size_t>(index) >= bound_.size()) {
      throw EDatabaseError("Parameter index " + std::to_string(index) + " out of range");
    }
    // Values can be bound only to a statement that is not in a run.
    if (sqlite3_stmt_busy(stmt_.get())) Reset();
    auto& bound = bound_[static_cast<size_t>(index)];
    // A statement run row after row is mostly given the values it had the last
    // time, and the engine keeps a bound value from one run to the next: the
    // same value is not bound again.
    std::vector<bool>::reference bindingKept = engineHolds_[static_cast<size_t>(index)];
    if (bindingKept && SameBinding(bound, type, value)) return;
    bindingKept = false;  // until the engine has taken the new value
    bound.first = type;
    bound.second = value;
    BindTo(stmt_.get(), index);
    bindingKept = true;
  }

  bool Execute() override {
    Reset();
    ++counters_->work.executions;
    if (cost_) ++cost_->executions;
    return Step();
  }
  bool Next() override { return Step(); }
  void Reset() override {
    CountSteps(stmt_.get(), cost_);
    sqlite3_reset(stmt_.get());
  }

  int ColumnCount() const override { return sqlite3_column_count(stmt_.get()); }
  std::string ColumnName(int index) const override {
    const char* name = sqlite3_column_name(stmt_.get(), index);
    return name ? name : "";
  }
  // A column is read through its value object: one look-up of the column for
  // its kind, number, bytes and length. The connection is used by one thread.
  Variant ColumnValue(int index) const override {
    sqlite3_value* value = sqlite3_column_value(stmt_.get(), index);
    switch (sqlite3_value_type(value)) {
      case SQLITE_NULL:
        return Variant::Null();
      case SQLITE_INTEGER:
        return Variant(static_cast<int64_t>(sqlite3_value_int64(value)));
      case SQLITE_FLOAT:
        return Variant(sqlite3_value_double(value));
      default:
        return Variant(TextOf(value));
    }
  }

  ColumnView ViewColumn(int index) const override {
    sqlite3_value* value = sqlite3_column_value(stmt_.get(), index);
    ColumnView view;
    switch (sqlite3_value_type(value)) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        view.kind = ColumnView::Kind::Integer;
        view.integer = sqlite3_value_int64(value);
        break;
      case SQLITE_FLOAT:
        view.kind = ColumnView::Kind::Real;
        view.real = sqlite3_value_double(value);
        break;
      default:
        view.kind = ColumnView::Kind::Text;
        view.text = TextOf(value);
    }
    return view;
  }

  int64_t RowsAffected() const override { return rowsAffected_; }

  int64_t CountRows() override {
    if (!count_) {
      const std::string sql = "SELECT COUNT(*) FROM (" + WithoutTrailingOrdering(sql_) + ")";
      count_ = PrepareOrRaise(db_, sql);
      countCost_ = CostOf(sql);
    }
    sqlite3_reset(count_.get());
    for (size_t i = 0; i < bound_.size(); ++i) BindTo(count_.get(), static_cast<int>(i));
    ++counters_->work.executions;
    if (countCost_) ++countCost_->executions;
    const PageTraffic before = countCost_ ? TrafficOf(db_) : PageTraffic{};
    const auto started = std::chrono::steady_clock::now();
    int rc = sqlite3_step(count_.get());
    if (countCost_) {
      countCost_->time += std::chrono::steady_clock::now() - started;
      const PageTraffic after = TrafficOf(db_);
      countCost_->pagesRead += after.read - before.read;
      countCost_->pagesWritten += after.written - before.written;
    }
    if (rc != SQLITE_ROW) {
      sqlite3_reset(count_.get());
      RaiseEngineError(db_);
    }
    int64_t count = sqlite3_column_int64(count_.get(), 0);
    CountSteps(count_.get(), countCost_);
    sqlite3_reset(count_.get());
    return count;
  }

 private:
  // The bytes of a text or blob value, valid until the row moves or the value
  // is read otherwise. A blob's bytes, and a text's as the database holds it
  // where that is UTF-8: read as a text, a value read from a sorted or computed
  // result would first be copied to end it with a NUL.
  std::string_view TextOf(sqlite3_value* value) const {
    const void* data = utf8_ || sqlite3_value_type(value) == SQLITE_BLOB
                           ? sqlite3_value_blob(value)
                           : static_cast<const void*>(sqlite3_value_text(value));
    if (!data) return {};
    return {static_cast<const char*>(data), static_cast<size_t>(sqlite3_value_bytes(value))};
  }

  // The profile's entry for a statement text (none when not profiling); a new
  // compilation of it is counted.
  StatementCost* CostOf(const std::string& sql) const {
    if (!counters_->profiling) return nullptr;
    StatementCost* cost = &counters_->costs[WithoutLiterals(sql)];
    ++cost->compilations;
    return cost;
  }

  // Moves the steps a statement has run since last counted to the counters.
  void CountSteps(sqlite3_stmt* stmt, StatementCost* cost) const {
    if (!stmt) return;
    const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    counters_->work.steps += steps;
    if (cost) cost->steps += steps;
  }

  bool Step() {
    if (!cost_) return StepOnce();
    const PageTraffic before = TrafficOf(db_);
    const auto started = std::chrono::steady_clock::now();
    const bool row = StepOnce();
    cost_->time += std::chrono::steady_clock::now() - started;
    const PageTraffic after = TrafficOf(db_);
    cost_->pagesRead += after.read - before.read;
    cost_->pagesWritten += after.written - before.written;
    return row;
  }

  bool StepOnce() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
      rowsAffected_ = sqlite3_changes64(db_);
      return false;
    }
    EDBEngineError error = EngineError(db_);
    sqlite3_reset(stmt_.get());
    throw error;
  }

  void BindTo(sqlite3_stmt* stmt, int index) const {
    const auto& [type, value] = bound_[static_cast<size_t>(index)];
    int n = index + 1;
    int rc = SQLITE_OK;
    if (value.IsEmptyOrNull()) {
      rc = sqlite3_bind_null(stmt, n);
    } else if (type == TFieldType::Integer || (type == TFieldType::Unknown && value.IsOrdinal())) {
      rc = sqlite3_bind_int64(stmt, n, value.ToInt64());
    } else if (type == TFieldType::Float || (type == TFieldType::Unknown && value.IsFloat())) {
      rc = sqlite3_bind_double(stmt, n, value.ToDouble());
    } else if (type == TFieldType::DateTime || value.Type() == VarType::Date) {
      std::string text = FormatDateTime(kDateTimeFormat, value.ToDate());
      rc =
          sqlite3_bind_text(stmt, n, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else if (value.IsText()) {
      // The text stays in bound_ until this parameter is bound again, and the
      // statement is not in a run when that happens: the engine need not copy it.
      const std::string& text = value.TextRef();
      rc = sqlite3_bind_text(stmt, n, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    } else {
      std::string text = value.ToString();
      rc =
          sqlite3_bind_text(stmt, n, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK && rc != SQLITE_RANGE) RaiseEngineError(db_);
  }

  sqlite3* db_;
  bool utf8_;  // the database holds its texts in UTF-8
  std::string sql_;
  StmtHandle stmt_;
  StmtHandle count_;
  std::vector<std::pair<TFieldType, Variant>> bound_;
  std::vector<bool> engineHolds_;  // stmt_ holds bound_[i] for parameter i
  int64_t rowsAffected_ = 0;
  std::shared_ptr<EngineCounters> counters_;
  StatementCost* cost_ = nullptr;
  StatementCost* countCost_ = nullptr;
};

// ---- the engine ----------------------------------------------------------

// SQLite keeps process-wide allocation statistics unless told otherwise, and
// takes a process-wide lock on each allocation to keep them; a rebuild makes
// several allocations for every row it reads and writes. Nothing in this
// process reads the statistics, so they are switched off before SQLite starts.
// Where the host has started SQLite already, the call is refused and its
// settings stand.
void SkipAllocationStatistics() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

class SqliteEngine : public DbEngine, public SqlCatalog {
 public:
  SqliteEngine(std::string folder, std::string catalog, std::string profileFile,
               std::chrono::milliseconds lockWait, bool caseInsensitive)
      : folder_(std::move(folder)),
        catalog_(std::move(catalog)),
        caseInsensitive_(caseInsensitive),
        statementWait_(std::max(lockWait, kLeastBusyWait)) {
    if (catalog_.empty()) {
      throw EDBEngineError("No Initial Catalog in the connection string", SQLITE_CANTOPEN);
    }
    std::string path = FileOf(catalog_);
    if (!std::filesystem::is_regular_file(path)) {
      throw EDBEngineError("Cannot open database '" + catalog_ + "': " + NoDatabaseFile(path),
                           SQLITE_CANTOPEN);
    }
    SkipAllocationStatistics();
    sqlite3* raw = nullptr;
    // A connection belongs to one data module and is used by one thread at a
    // time, so the engine's own per-call locking is not needed.
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      throw EDBEngineError("Cannot open database file " + path + ": " +
                               (raw ? sqlite3_errmsg(raw) : "out of memory"),
                           rc);
    }
    sqlite3_extended_result_codes(db_.get(), 1);
    WaitWhenBusy(statementWait_);
    // A run asked to stop (platform/Interruption.h) ends its statement with
    // SQLITE_INTERRUPT, which the run reports as any failed statement.
    sqlite3_progress_handler(
        db_.get(), kInterruptionCheckSteps, [](void*) { return InterruptionSignal() != 0 ? 1 : 0; },
        nullptr);
    ExecOrRaise(db_.get(), caseInsensitive_
                               ? "PRAGMA read_uncommitted = 1; PRAGMA case_sensitive_like = OFF;"
                               : "PRAGMA read_uncommitted = 1; PRAGMA case_sensitive_like = ON;");
    LimitPageCache("main", kMainCacheKiB);
    utf8_ = TextEncoding() == "UTF-8";
    RegisterSqlServerFunctions(db_.get());
    RememberFirstTable("main");
    if (!profileFile.empty()) {
      profileFile_ = std::move(profileFile);
      counters_->profiling = true;
    }
  }

  ~SqliteEngine() override {
    if (!profileFile_.empty()) WriteProfile();
  }

  std::unique_ptr<DbStatement> Compile(const std::string& statement,
                                       const std::vector<std::string>& paramNames,
                                       const StatementHints& hints) override {
    std::string sql = TSqlTranslator(*this, hints).Translate(statement);
    return std::make_unique<SqliteStatement>(db_.get(), std::move(sql), paramNames.size(),
                                             counters_, utf8_);
  }

  std::string RowFingerprint(const std::vector<FingerprintedValue>& values) const override {
    return SqliteRowFingerprint(values);
  }
  bool GathersPrintBuckets() const override { return true; }

  EngineWork Work() const override {
    EngineWork work = counters_->work;
    work.pagesRead = TrafficOf(db_.get()).read;
    return work;
  }

  // The transaction locks only the databases its statements touch: another
  // company's file in the same folder is not attached by this connection unless
  // a statement named it, so its spills and commits never wait for this one.
  void BeginTransaction() override { ExecOrRaise(db_.get(), "BEGIN"); }

  void UseDatabase(const std::string& name, std::chrono::milliseconds wait) override {
    if (IsReached(name)) return;
    WaitWhenBusy(wait);
    try {
      SchemaOf(name);
    } catch (const EDBEngineError& error) {
      WaitWhenBusy(statementWait_);
      unreached_.insert_or_assign(UpperCase(name), error);
      throw;
    }
    WaitWhenBusy(statementWait_);
    unreached_.erase(UpperCase(name));
  }
  void CommitTransaction() override { ExecOrRaise(db_.get(), "COMMIT"); }

  // The run lock of a database is its write lock, taken before the transaction
  // has read from it (a read first would make SQLite refuse to wait for it): an
  // empty delete from one of its tables starts the write at once, as BEGIN
  // IMMEDIATE does, but for that database only.
  bool LockForRun(const std::string& name, std::chrono::milliseconds wait) override {
    // A database that could not be attached before the transaction because
    // another connection held it locked all that wait is held by that one.
    if (const auto failed = unreached_.find(UpperCase(name));
        failed != unreached_.end() && !IsReached(name) && !sqlite3_get_autocommit(db_.get())) {
      const int code = CodeOf(failed->second) & 0xFF;
      if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return false;
    }
    const std::string schema = SchemaOf(name);
    auto table = firstTables_.find(UpperCase(schema));
    if (table == firstTables_.end() || table->second.empty()) return true;  // nothing to write
    WaitWhenBusy(wait);
    const int rc = sqlite3_exec(
        db_.get(),
        ("DELETE FROM " + QuotedName(schema) + "." + QuotedName(table->second) + " WHERE 0")
            .c_str(),
        nullptr, nullptr, nullptr);
    WaitWhenBusy(statementWait_);
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) return false;
    // A database that cannot be written cannot be rebuilt by another run either;
    // the run's first write reports why.
    if ((rc & 0xFF) == SQLITE_READONLY) return true;
    if (rc != SQLITE_OK) RaiseEngineError(db_.get());
    return true;
  }
  std::string LockHolder(const std::string& name) override {
    const std::string file =
        SameText(name, "main") || SameText(name, catalog_) ? FileOf(catalog_) : FileOf(name);
    const std::optional<kvl::LockHolder> holder = FileLockHolder(file);
    return holder ? LockHolderText(*holder) : "";
  }
  void RollbackTransaction() override {
    if (!sqlite3_get_autocommit(db_.get())) ExecOrRaise(db_.get(), "ROLLBACK");
  }

  std::string SchemaOf(const std::string& database) override {
    if (SameText(database, catalog_) || SameText(database, "main")) return "main";
    auto found = attached_.find(UpperCase(database));
    if (found != attached_.end()) return found->second;
    std::string path = FileOf(database);
    if (!std::filesystem::is_regular_file(path)) {
      std::error_code ignored;
      throw EDBEngineError(
          std::filesystem::exists(std::filesystem::symlink_status(path, ignored))
              ? "Database '" + database + "' cannot be used: " + NoDatabaseFile(path)
              : "Database '" + database + "' does not exist (no file " + path + ")",
          SQLITE_CANTOPEN);
    }
    if (!sqlite3_get_autocommit(db_.get())) {
      // SQLite attaches no database inside a transaction.
      const auto failed = unreached_.find(UpperCase(database));
      throw EDBEngineError(
          "Database '" + database +
              "' was not attached before the transaction began; it cannot be attached inside "
              "one" +
              (failed == unreached_.end()
                   ? ""
                   : " (attaching it failed: " + std::string(failed->second.what()) + ")"),
          failed == unreached_.end() ? SQLITE_ERROR : CodeOf(failed->second));
    }
    StmtHandle attach = PrepareOrRaise(db_.get(), "ATTACH DATABASE ?1 AS ?2");
    sqlite3_bind_text(attach.get(), 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(attach.get(), 2, database.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(attach.get()) != SQLITE_DONE) RaiseEngineError(db_.get());
    // Its first table is what LockForRun writes to: a database whose schema
    // cannot be read now (another connection writes it) is detached again.
    if (!RememberFirstTable(database)) {
      const EDBEngineError error(sqlite3_errmsg(db_.get()), sqlite3_extended_errcode(db_.get()));
      StmtHandle detach = PrepareOrRaise(db_.get(), "DETACH DATABASE ?1");
      sqlite3_bind_text(detach.get(), 1, database.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(detach.get());
      throw error;
    }
    attached_[UpperCase(database)] = database;
    LimitPageCache(database, kPageCacheKiB);
    return database;
  }

  SqlColumnKind ColumnKind(const std::string& schema, const std::string& table,
                           const std::string& column) override {
    auto tableIt = columns_.find(Key(schema, table));
    if (tableIt == columns_.end())
      tableIt = columns_.emplace(Key(schema, table), Load(schema, table)).first;
    auto found = tableIt->second.find(UpperCase(column));
    return found == tableIt->second.end() ? SqlColumnKind::Unknown : found->second;
  }

  bool ComparesWithoutCase() const override { return caseInsensitive_; }
  bool ComparesWithoutCase(const std::string&) override { return caseInsensitive_; }

  NumberStorage NumberStorageOf(const std::string& database, const std::string& table,
                                const std::string& column) override {
    const std::string schema = database.empty() ? "main" : SchemaOf(database);
    ColumnKind(schema, table, column);  // loads the table's columns
    const auto found = declaredTypes_.find(Key(schema, table) + '\x1f' + UpperCase(column));
    return found == declaredTypes_.end() ? NumberStorage{}
                                         : StorageOfDeclaredType(found->second, 0);
  }

  bool IsRowidTable(const std::string& schema, const std::string& table) override {
    const std::string key = Key(schema, table);
    if (const auto found = rowidTables_.find(key); found != rowidTables_.end())
      return found->second;
    bool rowid = false;
    sqlite3_stmt* raw = nullptr;
    // table_list is there from SQLite 3.37 on; without it no table counts. Asked
    // of the one schema, it reads (and, inside a transaction, locks) that
    // database only; pragma_table_list would read every attached one. Its rows:
    // schema, name, type, ncol, wr, strict.
    const std::string sql =
        "PRAGMA " + QuotedName(schema) + ".table_list(" + QuotedSQL(table) + ")";
    const int prepared = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr);
    const StmtHandle stmt(raw);
    if (prepared == SQLITE_OK && sqlite3_step(raw) == SQLITE_ROW) {
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(raw, 2));
      rowid = type && std::string_view(type) == "table" && sqlite3_column_int(raw, 4) == 0;
    }
    if (rowid) {
      ColumnKind(schema, table, "ROWID");  // loads the table's columns
      rowid = columns_[Key(schema, table)].count("ROWID") == 0;
    }
    rowidTables_.emplace(key, rowid);
    return rowid;
  }

 private:
  // A lock another connection holds is waited for up to `wait`, in short
  // sleeps; a run asked to stop gives up at once.
  void WaitWhenBusy(std::chrono::milliseconds wait) {
    busyWait_ = wait;
    sqlite3_busy_handler(db_.get(), &SqliteEngine::OnBusy, this);
  }
  static int OnBusy(void* self, int attempt) {
    auto& engine = *static_cast<SqliteEngine*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) engine.busySince_ = now;
    if (InterruptionSignal() != 0) return 0;
    const auto left = engine.busyWait_ - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             now - engine.busySince_);
    if (left <= std::chrono::milliseconds(0)) return 0;
    constexpr int kSleepsMs[] = {1, 2, 5, 10, 20};
    const int sleep =
        kSleepsMs[std::min<size_t>(static_cast<size_t>(attempt), std::size(kSleepsMs) - 1)];
    sqlite3_sleep(static_cast<int>(std::min<long long>(sleep, left.count())));
    return 1;
  }

  bool IsReached(const std::string& database) const {
    return SameText(database, catalog_) || SameText(database, "main") ||
           attached_.count(UpperCase(database)) != 0;
  }

  // Read while no transaction is open, so that the read ends at once; false
  // when the schema could not be read.
  bool RememberFirstTable(const std::string& schema) {
    StmtHandle first =
        PrepareOrRaise(db_.get(), "SELECT name FROM " + QuotedName(schema) +
                                      ".sqlite_master WHERE type = 'table' AND "
                                      "name NOT LIKE 'sqlite%' ORDER BY name LIMIT 1");
    const int rc = sqlite3_step(first.get());
    if (rc == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(first.get(), 0));
      firstTables_[UpperCase(schema)] = name ? name : "";
    }
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  }

  std::string FileOf(const std::string& database) const {
    return folder_.empty() ? database + ".db" : folder_ + "/" + database + ".db";
  }

  std::map<std::string, SqlColumnKind> Load(const std::string& schema, const std::string& table) {
    std::map<std::string, SqlColumnKind> kinds;
    // The pragma asked of the one schema reads (and, inside a transaction,
    // locks) that database only; the table-valued pragma_table_info would also
    // read the main database. Its rows: cid, name, type, notnull, dflt_value, pk.
    const std::string sql =
        "PRAGMA " + QuotedName(schema) + ".table_info(" + QuotedSQL(table) + ")";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return kinds;
    }
    StmtHandle stmt(raw);
    while (sqlite3_step(raw) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(raw, 2));
      if (name) {
        kinds[UpperCase(name)] = KindOfDeclaredType(type ? type : "");
        declaredTypes_[Key(schema, table) + '\x1f' + UpperCase(name)] = type ? type : "";
      }
    }
    return kinds;
  }

  // The text encoding of the database file (and so of every database attached
  // to it): "UTF-8", "UTF-16le" or "UTF-16be".
  std::string TextEncoding() const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA encoding", -1, &raw, nullptr) != SQLITE_OK) {
      throw EngineError(db_.get());
    }
    StmtHandle stmt(raw);
    const auto* text = sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_text(raw, 0) : nullptr;
    return text ? reinterpret_cast<const char*>(text) : "";
  }

  void LimitPageCache(const std::string& schema, int kib) {
    ExecOrRaise(db_.get(),
                "PRAGMA " + QuotedName(schema) + ".cache_size = -" + std::to_string(kib));
  }

  // The profile file: a summary line, then one entry per statement text, the
  // costliest first, each with the engine's plan for it.
  // Written whole, never through a link at its name; a profile that cannot be
  // written is left out.
  void WriteProfile() const {
    std::ostringstream out;
    const EngineWork& work = counters_->work;
    out << "executions " << work.executions << " steps " << work.steps << " statements "
        << counters_->costs.size() << "\n";
    std::vector<std::pair<std::string, StatementCost>> costs(counters_->costs.begin(),
                                                             counters_->costs.end());
    std::sort(costs.begin(), costs.end(),
              [](const auto& a, const auto& b) { return a.second.time > b.second.time; });
    for (const auto& [sql, cost] : costs) {
      out << "\n"
          << cost.executions << " executions, " << cost.compilations << " compilations, "
          << std::chrono::duration<double>(cost.time).count() << " s, " << cost.steps << " steps, "
          << cost.pagesRead << " pages read, " << cost.pagesWritten << " pages written\n"
          << sql << "\n";
      sqlite3_stmt* raw = nullptr;
      const std::string explain = "EXPLAIN QUERY PLAN " + sql;
      if (sqlite3_prepare_v2(db_.get(), explain.c_str(), -1, &raw, nullptr) == SQLITE_OK) {
        while (sqlite3_step(raw) == SQLITE_ROW) {
          const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
          out << "  plan: " << (detail ? detail : "") << "\n";
        }
      }
      sqlite3_finalize(raw);
    }
    try {
      WriteFileSafely(ExtractFilePath(profileFile_), ExtractFileName(profileFile_), out.str());
    } catch (const std::exception&) {
      // a diagnostic file; the engine closes as usual
    }
  }

  std::string folder_;
  std::string catalog_;
  bool caseInsensitive_ = false;
  DbHandle db_;
  bool utf8_ = true;  // the database holds its texts in UTF-8
  std::shared_ptr<EngineCounters> counters_ = std::make_shared<EngineCounters>();
  std::string profileFile_;
  std::chrono::milliseconds statementWait_;  // for a lock, outside UseDatabase and LockForRun
  std::chrono::milliseconds busyWait_{0};
  std::chrono::steady_clock::time_point busySince_;
  std::map<std::string, std::string> attached_;  // upper-cased name -> schema
  // Why UseDatabase could not attach a database (upper-cased name), until it can.
  std::map<std::string, EDBEngineError> unreached_;
  std::map<std::string, std::string> firstTables_;  // upper-cased schema -> a table of it
  std::map<std::string, std::map<std::string, SqlColumnKind>> columns_;
  std::map<std::string, bool> rowidTables_;  // Key(schema, table) -> IsRowidTable
  // Key(schema, table) + unit separator + upper-cased column -> declared type
  std::map<std::string, std::string> declaredTypes_;
};

}  // namespace

std::unique_ptr<DbEngine> OpenSqliteEngine(const std::string& folder, const std::string& catalog,
                                           const std::string& profileFile,
                                           std::chrono::milliseconds lockWait,
                                           bool caseInsensitive) {
  return std::make_unique<SqliteEngine>(folder, catalog, profileFile, lockWait, caseInsensitive);
}

}  // namespace kvl
