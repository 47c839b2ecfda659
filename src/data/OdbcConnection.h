// The ODBC engine's connection: it connects through the driver manager, picks
// the dialect of the DBMS the driver reports, runs transactions, keeps the
// statements' queued writes in order and answers the catalog questions of the
// SQLite translation and of the queued-row analysis. See OdbcEngine.h for what
// the engine promises.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/DbEngine.h"
#include "data/OdbcDiagnostics.h"
#include "data/OdbcEngine.h"
#include "data/SqlTokens.h"
#include "data/TSqlTranslator.h"

namespace kvl {

class OdbcStatement;

enum class Dialect { SqlServer, Sqlite };

class OdbcConnection : public DbEngine, public SqlCatalog {
 public:
  OdbcConnection(const ConnectionSettings& settings, const OdbcOptions& options);
  ~OdbcConnection() override;

  std::unique_ptr<DbStatement> Compile(const std::string& statement,
                                       const std::vector<std::string>& paramNames,
                                       const StatementHints& hints) override;

  // On the SQLite driver the transaction reaches the databases attached before
  // it (UseDatabase, or a statement that named one) and no others, so it never
  // locks another company's file of the folder.
  void BeginTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;
  void FlushPendingWrites() override { BeforeStatement(nullptr); }
  int64_t ExecutionsStarted() const override { return executionsStarted_; }
  int64_t FirstExecutionHeldBack() const override;
  // The number of an execution about to start (see ExecutionsStarted).
  int64_t StartExecution() { return executionsStarted_++; }
  // SQL Server reaches every database by its three-part names.
  void UseDatabase(const std::string& name, std::chrono::milliseconds) override {
    if (dialect_ == Dialect::Sqlite) SchemaOf(name);
  }
  bool LockForRun(const std::string& name, std::chrono::milliseconds wait) override;
  bool ExecutionsAreRoundTrips() const override { return true; }
  // SQL Server's column metadata; through the SQLite driver the declared
  // type, read back with the 15 significant digits that driver passes.
  NumberStorage NumberStorageOf(const std::string& database, const std::string& table,
                                const std::string& column) override;
  int NumberReadDigits() const override { return dialect_ == Dialect::Sqlite ? 15 : 0; }
  // Through the SQLite driver the run's setting; on SQL Server the database's
  // collation (a "_CI" one ignores case).
  bool ComparesWithoutCase(const std::string& database) override;
  bool ComparesWithoutCase() const override { return options_.caseInsensitive; }
  bool IgnoresCaseOfAsciiOnly() const override { return dialect_ == Dialect::Sqlite; }
  std::string RowFingerprint(const std::vector<FingerprintedValue>& values) const override {
    return dialect_ == Dialect::Sqlite ? SqliteRowFingerprint(values)
                                       : SqlServerRowFingerprint(values);
  }
  // Fingerprints are grouped as SQL Server groups them whatever the driver
  // (GathersPrintBuckets stays false): through the SQLite driver, a comparison
  // runs the statements a server runs.

  std::string SchemaOf(const std::string& database) override;
  SqlColumnKind ColumnKind(const std::string& schema, const std::string& table,
                           const std::string& column) override;

  // The statement's text in the dialect of the driver, with "?" markers. The
  // hints are for the SQLite driver; SQL Server plans with statistics of its own.
  PositionalStatement InDialect(const std::string& tsql, const std::vector<std::string>& names,
                                const StatementHints& hints);

  // Before `statement` (nullptr: anything else, such as a commit) runs: sends
  // the queue of another statement that it could meet, and reads out another
  // statement's open result where the driver allows one active statement only.
  void BeforeStatement(OdbcStatement* statement);
  void Queued(OdbcStatement* statement);
  void CursorOpened(OdbcStatement* statement) { cursor_ = statement; }
  void CursorClosed(OdbcStatement* statement) {
    if (cursor_ == statement) cursor_ = nullptr;
  }
  // A statement that goes away with rows still queued sends them; a failure
  // then surfaces at the next statement or the commit, never lost.
  void Forget(OdbcStatement* statement);

  // Whether a column is declared as text (char, varchar and the like); false
  // when the catalog cannot tell.
  bool IsTextColumn(const std::string& database, const std::string& table,
                    const std::string& column);

  SQLHDBC Handle() const { return dbc_.get(); }
  size_t ArrayRows() const { return arraysRefused_ ? 1 : options_.arraySize; }
  void RefuseArrays() { arraysRefused_ = true; }
  Dialect DialectOf() const { return dialect_; }
  bool SingleActive() const { return singleActive_; }

  // Runs a statement without parameters and returns its rows.
  std::vector<std::vector<Variant>> QueryRows(const std::string& sql, bool catalogOnly = false);

 private:
  // The steps of opening a connection.
  void AllocateHandles(int connectTimeoutSeconds);
  void Connect(const ConnectionSettings& settings, const std::string& target);
  void ChooseDialect(const ConnectionSettings& settings, bool viaDsn, const std::string& target);
  void SetUpSqliteDialect();
  void ReadActivityLimit();

  void EndTransaction(SQLSMALLINT completion);

  OdbcOptions options_;
  EnvHandle env_;
  DbcHandle dbc_;
  bool connected_ = false;
  bool inTransaction_ = false;
  Dialect dialect_ = Dialect::SqlServer;
  bool singleActive_ = false;
  bool arraysRefused_ = false;
  std::vector<OdbcStatement*> queued_;  // statements with queued rows, oldest first
  OdbcStatement* cursor_ = nullptr;
  std::optional<EDBEngineError> deferredFailure_;
  int64_t executionsStarted_ = 0;
  // SQLite dialect: the folder of the main database, attached databases and the
  // declared kinds of columns.
  std::string folder_;
  std::string mainName_;
  std::map<std::string, std::string> attached_;  // upper-cased name -> schema
  std::map<std::string, std::map<std::string, SqlColumnKind>> columns_;
  std::map<std::string, std::string> declaredTypes_;  // schema, table, column -> type
  // SQL Server dialect: number columns, by database, table and column.
  std::map<std::string, NumberStorage> numberColumns_;
  std::map<std::string, bool> caseInsensitive_;  // SQL Server: by database
  // SQL Server dialect: the text columns of tables, by database and table.
  std::map<std::string, std::set<std::string>> textColumns_;
};

}  // namespace kvl
