// The engine interface behind TKvADOConnection: one open database (DbEngine)
// and its compiled statements (DbStatement). KvADO.cpp talks only to these
// classes; each engine (embedded SQLite, ODBC) implements them and raises
// EDBEngineError for every failure of its database.
//
// Contract:
// - Compile takes the statement text exactly as the system wrote it (T-SQL with
//   ":NAME" parameters) and the parameter names in order of first appearance;
//   parameter i of the statement is bound with Bind(i, ...); hints may change
//   how the engine runs it, never what it gives.
// - A statement is executed by Execute, which runs it up to its first row (or
//   to its end when it returns none); Next moves on. Execute may be called again
//   at any time to re-run it with the values bound then.
// - Column values are engine-neutral: Null, int64, double or text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/DbErrors.h"
#include "data/RowFingerprint.h"
#include "data/StoredNumbers.h"
#include "kvl/Variant.h"
#include "platform/RunSettings.h"

namespace kvl {

// The settings of the connection string that select and open an engine.
struct ConnectionSettings {
  std::string provider;
  std::string dataSource;
  std::string initialCatalog;
  std::string userId;
  std::string password;
  int connectTimeout = 0;  // seconds; 0 when the string names none
};

// A Data Source "odbc:<DSN>" (the prefix in any case) names an ODBC data source:
// the DSN is what follows the prefix.
inline constexpr std::string_view kOdbcDataSourcePrefix = "odbc:";
bool IsOdbcDataSource(std::string_view dataSource);

// A Data Source "sqlite:<folder>" (the prefix in any case) names embedded
// SQLite: the folder of its database files is what follows the prefix.
inline constexpr std::string_view kSqliteDataSourcePrefix = "sqlite:";
bool IsSqliteDataSource(std::string_view dataSource);

// Parses "Key=Value;Key=Value" (keys without regard to case, values may be
// quoted with ' or "); raises EDatabaseError for a malformed string.
ConnectionSettings ParseConnectionString(const std::string& text);

// The longest an ODBC connection attempt waits for its server, in seconds.
inline constexpr int kConnectTimeoutLimitSeconds = 15;
// The seconds a connection attempt waits: the connection string's Connect
// Timeout when it is above 0 and shorter than the limit, else the limit.
inline int EffectiveConnectTimeout(int configuredSeconds) {
  return configuredSeconds > 0 && configuredSeconds < kConnectTimeoutLimitSeconds
             ? configuredSeconds
             : kConnectTimeoutLimitSeconds;
}

// The work an engine has done since it was opened: statement runs started
// (each execution and each row count), the engine's own steps (for SQLite
// its virtual-machine steps) and the pages it had to read into its cache. For
// measuring the cost of a job by counting rather than timing; an engine that
// does not count reports zeros.
struct EngineWork {
  int64_t executions = 0;
  int64_t steps = 0;
  int64_t pagesRead = 0;  // pages read from storage into the engine's cache
  EngineWork& operator+=(const EngineWork& other) {
    executions += other.executions;
    steps += other.steps;
    pagesRead += other.pagesRead;
    return *this;
  }
};

// What the system knows of a statement that an engine may use to plan it; an
// engine is free to ignore it.
struct StatementHints {
  // Read the tables of the statement's inner joins in the order they are
  // written, for an engine that plans without statistics of the data (embedded
  // SQLite). Only for a statement whose result does not depend on the order its
  // rows are read in: its rows are fully ordered and it adds no floating-point
  // values.
  bool keepJoinOrder = false;
  // Read a table that a SELECT filters on its own ("FROM t WHERE c", no join)
  // in the order its rows are stored: find the rows c selects first, then
  // read those. For a statement that reads much of a large table, which an
  // engine reading through an index of c would fetch at random, page by page.
  bool readInStorageOrder = false;
};

// A column's value in the current row as the statement holds it, read without
// a copy: the text stays valid until the statement moves to another row or
// ends, or the same column is read as a value (ColumnValue), which may convert
// it in place. A blob reads as its bytes, in `text`.
struct ColumnView {
  enum class Kind { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
};

// The view of a value as ColumnValue returns it (Null, an int64, a double or a
// text), for a statement that holds its row as values; it refers to `value`.
ColumnView ViewOfValue(const Variant& value);

class DbStatement {
 public:
  virtual ~DbStatement() = default;

  // Binds parameter `index` (0-based, order of first appearance). An empty or
  // null value binds NULL; the type says how the value is passed.
  virtual void Bind(int index, TFieldType type, const Variant& value) = 0;

  // Runs the statement from its start; true when it is positioned on a row.
  virtual bool Execute() = 0;
  // Moves to the next row; false at the end.
  virtual bool Next() = 0;
  // Ends the current run (keeps the compiled form and the bound values).
  virtual void Reset() = 0;

  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int index) const = 0;
  // The value of a column of the current row: Null, an int64, a double or a text.
  virtual Variant ColumnValue(int index) const = 0;
  // The same value without a copy (see ColumnView), for reading many rows.
  virtual ColumnView ViewColumn(int index) const = 0;

  // Rows changed by the last run of a statement that returns none; -1 when the
  // engine holds the run back and cannot tell yet (an update queued for a
  // parameter array).
  virtual int64_t RowsAffected() const = 0;
  // The number of rows the statement returns with the values bound now; the
  // current run is not disturbed. Counted without loading the rows, except on
  // an ODBC driver that allows one active statement at a time: there the rest
  // of the open result is read into memory and counted.
  virtual int64_t CountRows() = 0;
};

class DbEngine {
 public:
  virtual ~DbEngine() = default;

  virtual std::unique_ptr<DbStatement> Compile(const std::string& statement,
                                               const std::vector<std::string>& paramNames,
                                               const StatementHints& hints) = 0;
  // Starts a transaction. It reaches the databases the connection has reached
  // before it starts (an engine that must attach a database, such as SQLite,
  // cannot do so inside one; see UseDatabase), and locks only those that its
  // statements touch.
  virtual void BeginTransaction() = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;

  // Sends writes the engine holds back (queued inserts and updates), so that their errors
  // surface now; raises the first such error.
  virtual void FlushPendingWrites() {}
  // The statement executions asked of the engine so far, those held back
  // included: execution n is the one asked when n had been asked before it.
  virtual int64_t ExecutionsStarted() const { return 0; }
  // The first execution the engine still holds back, unsent; INT64_MAX when
  // it holds none. A failure of a held execution names it (EDBEngineError).
  virtual int64_t FirstExecutionHeldBack() const { return INT64_MAX; }

  // Outside a transaction: makes database `name` reachable by the statements of
  // the transactions that follow (an engine that attaches databases attaches it
  // now), waiting at most `wait` for a connection that holds it locked. Raises
  // when it cannot; the main database and one already reached need nothing.
  virtual void UseDatabase(const std::string& name, std::chrono::milliseconds wait) {
    (void)name;
    (void)wait;
  }

  // Inside a transaction, before it touches the database: takes the exclusive
  // run lock named `name` until the transaction ends, waiting at most `wait`
  // for another connection that holds it. False when it is still held after the
  // wait; other failures raise.
  virtual bool LockForRun(const std::string& name, std::chrono::milliseconds wait) {
    (void)name;
    (void)wait;
    return true;
  }
  // Who holds database `name` locked ("sqlite3, pid 1234"), for a run that
  // waited for it in vain; "" when the engine cannot tell.
  virtual std::string LockHolder(const std::string& name) {
    (void)name;
    return "";
  }
  // How number column `column` of `table` in database `database` (empty: the
  // main database) keeps and gives back its values, from the catalog, learned
  // once per column (StoredNumbers.h); Unknown where the engine cannot tell.
  virtual NumberStorage NumberStorageOf(const std::string& database, const std::string& table,
                                        const std::string& column) {
    (void)database;
    (void)table;
    (void)column;
    return {};
  }
  // Whether texts of database `database` (empty: the main database) compare
  // without regard to the case of letters (a case-insensitive collation);
  // trailing blanks never count.
  virtual bool ComparesWithoutCase(const std::string& database) {
    (void)database;
    return false;
  }
  // Whether such a collation ignores the case of ASCII letters only, the
  // rule the system applies to keys it holds; a server's case-insensitive
  // collation also ignores the case of other letters.
  virtual bool IgnoresCaseOfAsciiOnly() const { return true; }
  // The significant digits a read gives of a number the engine computes (a
  // sum); 0 for the whole double.
  virtual int NumberReadDigits() const { return 0; }
  // What the engine has done so far (see EngineWork).
  virtual EngineWork Work() const { return {}; }
  // Whether every statement execution is a call to a driver that may cross a
  // network (a round trip), so that reading for many rows in one statement
  // pays; an engine in the process answers a statement per row as cheaply.
  virtual bool ExecutionsAreRoundTrips() const { return false; }
  // An expression of this engine's statements whose value is a fingerprint of
  // the values (see RowFingerprint.h); SQL Server's HASHBYTES unless the engine
  // runs another dialect.
  virtual std::string RowFingerprint(const std::vector<FingerprintedValue>& values) const {
    return SqlServerRowFingerprint(values);
  }
  // Whether the engine's statements gather fingerprints into buckets
  // (kvl_print_buckets, PrintBuckets.h): finding where two sets of rows differ
  // then takes one pass over them, where grouping their fingerprints sorts them.
  virtual bool GathersPrintBuckets() const { return false; }
};

// Which engine and driver the settings would open with the run's settings, in
// one line for an administrator (a password shows as "********"); opens nothing.
std::string DescribeEngine(const ConnectionSettings& settings, const RunSettings& run);

// Whether the run setting KVL_COLLATION asks for a case-insensitive collation;
// raises EDBEngineError naming a value that is neither "binary" nor
// "case-insensitive" (without regard to case; empty is binary).
bool CaseInsensitiveCollation(const std::string& setting);

// Opens the engine that the settings' Data Source selects, working as the run's
// settings say (ODBC driver and array size, SQLite profile and collation);
// raises EDBEngineError when the database cannot be opened.
std::unique_ptr<DbEngine> OpenDbEngine(const ConnectionSettings& settings, const RunSettings& run);

}  // namespace kvl
