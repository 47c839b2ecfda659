// The ODBC engine's connection; see OdbcConnection.h.
#include "data/OdbcConnection.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "data/DbErrors.h"
#include "data/OdbcStatement.h"
#include "data/QuotedSQL.h"
#include "data/SqliteFunctions.h"
#include "platform/Text.h"

namespace kvl {

namespace {

// Gives a SQLite database that the driver opens in this process the functions
// that the translated statements call.
int RegisterFunctionsOnOpen(sqlite3* db, char**, const void*) {
  // Registration failures are turned into SQLITE_ERROR rather than let through, since an exception
  // must not cross SQLite's C callback; SQLite then fails the open that called this extension.
  try {
    RegisterSqlServerFunctions(db);
    return SQLITE_OK;
  } catch (const EDBEngineError&) {
    return SQLITE_ERROR;
  }
}

using AutoExtension = void (*)();

// The hook is the process's, so it is installed once, whatever the number of
// connections; and it is taken back when this code is unloaded (a job library
// that a host or another job loads and frees), for SQLite would otherwise call
// a function that is no longer there when anything in the process opens a
// database afterwards.
class DriverDatabaseFunctions {
 public:
  DriverDatabaseFunctions() = default;
  DriverDatabaseFunctions(const DriverDatabaseFunctions&) = delete;
  DriverDatabaseFunctions& operator=(const DriverDatabaseFunctions&) = delete;
  ~DriverDatabaseFunctions() {
    // Only a hook that was actually installed is cancelled; a failed install leaves nothing to
    // take back.
    if (installed_) sqlite3_cancel_auto_extension(Hook());
  }

  void Install() {
    // call_once also means that an install which failed is not retried by later connections.
    std::call_once(once_, [this] { installed_ = sqlite3_auto_extension(Hook()) == SQLITE_OK; });
  }

 private:
  // SQLite takes auto extensions as a plain void function pointer; the same cast value is given to
  // install and cancel, so the cancel finds the registered entry.
  static AutoExtension Hook() { return reinterpret_cast<AutoExtension>(&RegisterFunctionsOnOpen); }

  std::once_flag once_;
  bool installed_ = false;
};

// A namespace-level object, so its destructor runs when the module is unloaded or the process
// ends.
DriverDatabaseFunctions driverDatabaseFunctions;

void RegisterFunctionsForDriverDatabases() {
  driverDatabaseFunctions.Install();
}

}  // namespace

// Opening runs in a fixed order: handles, the process-wide SQLite hook, the connection itself, the
// dialect and the activity limit; any step that fails raises out of the constructor, so no
// half-made connection is returned.
OdbcConnection::OdbcConnection(const ConnectionSettings& settings, const OdbcOptions& options)
    : options_(options) {
  // An array size of 0 is raised to 1, so ArrayRows never answers 0 even before arrays are
  // refused.
  options_.arraySize = std::max<size_t>(options_.arraySize, 1);
  // The target names the server in every later error message, e.g. "DSN 'Books'" for a data source
  // given with the ODBC prefix, or "SQL Server 'srv01'" for a plain server name.
  const bool viaDsn = IsOdbcDataSource(settings.dataSource);
  const std::string target =
      viaDsn ? "DSN '" + settings.dataSource.substr(kOdbcDataSourcePrefix.size()) + "'"
             : "SQL Server '" + settings.dataSource + "'";
  // A Data Source that is empty or only blanks is refused before any ODBC handle is allocated.
  if (Trim(settings.dataSource).empty()) {
    throw EDBEngineError("No Data Source in the connection string: no database to connect to", -1,
                         "08001");
  }
  // The login timeout is set on the connection handle here, before SQLDriverConnect, because it
  // only takes effect on the connect.
  AllocateHandles(EffectiveConnectTimeout(settings.connectTimeout));
  // The hook is installed before Connect, so a SQLite database that the driver opens while
  // connecting already gets the functions.
  RegisterFunctionsForDriverDatabases();
  Connect(settings, target);
  ChooseDialect(settings, viaDsn, target);
  ReadActivityLimit();
}

OdbcConnection::~OdbcConnection() {
  // connected_ is false when SQLDriverConnect never succeeded, and then there is nothing to roll
  // back or disconnect.
  if (!connected_) return;
  // Queued rows are discarded rather than sent, and the rollback then drops any open transaction's
  // work before the disconnect.
  for (OdbcStatement* queued : queued_) queued->DiscardQueue();
  SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
  SQLDisconnect(dbc_.get());
}

void OdbcConnection::AllocateHandles(int connectTimeoutSeconds) {
  SQLHANDLE raw = nullptr;
  // SQLAllocHandle for the environment has no handle to read diagnostics from, hence the fixed
  // message.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw))) {
    throw EDBEngineError("Cannot start the ODBC driver manager", -1, "HY001");
  }
  env_ = EnvHandle(raw);
  // The ODBC 3 version must be set on the environment before a connection handle can be allocated
  // from it.
  Check(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                      0),
        SQL_HANDLE_ENV, env_.get(), "Setting the ODBC version");
  Check(SQLAllocHandle(SQL_HANDLE_DBC, env_.get(), &raw), SQL_HANDLE_ENV, env_.get(),
        "Allocating a connection");
  dbc_ = DbcHandle(raw);
  // The result is not checked: a driver that ignores the login timeout still connects.
  SQLSetConnectAttr(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connectTimeoutSeconds)),
                    SQL_IS_UINTEGER);
}

void OdbcConnection::Connect(const ConnectionSettings& settings, const std::string& target) {
  std::string connect = OdbcConnectionString(settings, options_.driver);
  // SQL_DRIVER_NOPROMPT makes the driver fail instead of showing a dialog when the string lacks
  // something.
  const SQLRETURN rc = SQLDriverConnect(
      dbc_.get(), nullptr, reinterpret_cast<SQLCHAR*>(connect.data()),
      static_cast<SQLSMALLINT>(connect.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    std::vector<DBErrorEntry> entries = Diagnostics(SQL_HANDLE_DBC, dbc_.get());
    // A driver that fails without diagnostics still yields one entry, so entries.front() below is
    // always valid.
    if (entries.empty()) entries.push_back({-1, "no diagnostic from the driver", "08001"});
    // Only the first entry's message is rewritten, e.g. "Cannot connect to DSN 'Books' (SQLSTATE
    // 08001, native -1): ..."; the other entries keep their own text.
    entries.front().message =
        "Cannot connect to " + target + " (SQLSTATE " + entries.front().sqlState + ", native " +
        std::to_string(entries.front().code) + "): " + entries.front().message;
    throw EDBEngineError(std::move(entries));
  }
  connected_ = true;
}

void OdbcConnection::ChooseDialect(const ConnectionSettings& settings, bool viaDsn,
                                   const std::string& target) {
  // A DBMS name longer than the buffer is cut off by the driver.
  char dbms[256] = {};
  SQLSMALLINT length = 0;
  Check(SQLGetInfo(dbc_.get(), SQL_DBMS_NAME, dbms, sizeof dbms, &length), SQL_HANDLE_DBC,
        dbc_.get(), "Asking the DBMS name");
  const std::string dbmsName = dbms;
  // A substring test, so any DBMS name that contains "SQL Server" chooses this dialect.
  if (dbmsName.find("SQL Server") != std::string::npos) {
    dialect_ = Dialect::SqlServer;
    // The catalog is chosen here only when connecting through a DSN and an Initial Catalog was
    // given.
    if (viaDsn && !settings.initialCatalog.empty()) {
      Check(SQLSetConnectAttr(
                dbc_.get(), SQL_ATTR_CURRENT_CATALOG,
                reinterpret_cast<SQLPOINTER>(const_cast<char*>(settings.initialCatalog.c_str())),
                SQL_NTS),
            SQL_HANDLE_DBC, dbc_.get(), "Choosing database '" + settings.initialCatalog + "'");
    }
  } else if (SameText(dbmsName, "SQLite")) {
    dialect_ = Dialect::Sqlite;
    SetUpSqliteDialect();
  } else {
    // Any DBMS other than these two is refused with SQLSTATE HYC00.
    throw EDBEngineError("The DBMS '" + dbmsName + "' of " + target +
                             " is not supported: only SQL Server and SQLite are",
                         -1, "HYC00");
  }
}

// LIKE compares with regard to case, as SQL Server's collations of the system
// do; the main database's folder holds the company databases.
void OdbcConnection::SetUpSqliteDialect() {
  QueryRows(options_.caseInsensitive ? "PRAGMA case_sensitive_like = OFF"
                                     : "PRAGMA case_sensitive_like = ON");
  // The rows of database_list are seq, name, file; the main entry's file gives the folder and
  // name, e.g. "/data/acme.db" gives folder_ "/data" and mainName_ "acme".
  for (const auto& row : QueryRows("PRAGMA database_list")) {
    if (row.size() >= 3 && SameText(row[1].ToString(), "main")) {
      const std::filesystem::path file = row[2].ToString();
      folder_ = file.parent_path().string();
      mainName_ = file.stem().string();
    }
  }
}

void OdbcConnection::ReadActivityLimit() {
  SQLUSMALLINT active = 0;
  // When the driver cannot answer, singleActive_ stays false and several statements are assumed to
  // be able to be active at once.
  if (SQL_SUCCEEDED(
          SQLGetInfo(dbc_.get(), SQL_MAX_CONCURRENT_ACTIVITIES, &active, sizeof active, nullptr))) {
    singleActive_ = active == 1;
  }
}

std::unique_ptr<DbStatement> OdbcConnection::Compile(const std::string& statement,
                                                     const std::vector<std::string>& paramNames,
                                                     const StatementHints& hints) {
  return std::make_unique<OdbcStatement>(*this, statement, paramNames, hints);
}

void OdbcConnection::BeginTransaction() {
  // Every queue is sent and any deferred failure raised before autocommit goes off, so no earlier
  // work ends up inside the new transaction.
  BeforeStatement(nullptr);
  Check(SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER),
        SQL_HANDLE_DBC, dbc_.get(), "Starting a transaction");
  inTransaction_ = true;
}

void OdbcConnection::CommitTransaction() {
  // Flushing first makes the queued writes part of the commit; a failure raised here leaves the
  // transaction open for a rollback.
  BeforeStatement(nullptr);
  EndTransaction(SQL_COMMIT);
}

void OdbcConnection::RollbackTransaction() {
  // A rollback discards the queues instead of sending them, and forgets a deferred failure, since
  // the work both belonged to is being undone.
  for (OdbcStatement* queued : queued_) queued->DiscardQueue();
  queued_.clear();
  deferredFailure_.reset();
  EndTransaction(SQL_ROLLBACK);
}

void OdbcConnection::EndTransaction(SQLSMALLINT completion) {
  // The flag is cleared and autocommit restored even when SQLEndTran fails; only then does Check
  // raise the failure.
  inTransaction_ = false;
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion);
  SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                    reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
  Check(rc, SQL_HANDLE_DBC, dbc_.get(), completion == SQL_COMMIT ? "Commit" : "Rollback");
}

PositionalStatement OdbcConnection::InDialect(const std::string& tsql,
                                              const std::vector<std::string>& names,
                                              const StatementHints& hints) {
  // SQL Server only has its named markers made positional; for SQLite the translator rewrites the
  // text and fills markerParams itself.
  if (dialect_ == Dialect::SqlServer) return ToPositionalMarkers(tsql, names);
  PositionalStatement result;
  result.text = TSqlTranslator(*this, hints).Translate(tsql, &result.markerParams);
  return result;
}

void OdbcConnection::BeforeStatement(OdbcStatement* statement) {
  if (deferredFailure_) {
    // The failure is reset before it is thrown, so it is raised once only.
    EDBEngineError failure = *deferredFailure_;
    deferredFailure_.reset();
    throw failure;
  }
  // Queues are sent in the order they began, each whole.
  while (true) {
    // The search starts from the oldest queue each time, so queues are sent in the order they
    // began; with statement nullptr every other queue matches.
    auto meets = std::find_if(queued_.begin(), queued_.end(), [&](OdbcStatement* queued) {
      return queued != statement && (!statement || statement->CouldMeet(*queued));
    });
    if (meets == queued_.end()) break;
    OdbcStatement* queued = *meets;
    // The entry is removed before Flush, so a Flush that raises does not leave the statement in
    // queued_.
    queued_.erase(meets);
    queued->Flush();
  }
  // exchange clears cursor_ before Drain, so cursor_ no longer points at the drained statement
  // even if Drain raises.
  if (singleActive_ && cursor_ && cursor_ != statement) {
    std::exchange(cursor_, nullptr)->Drain();
  }
}

int64_t OdbcConnection::FirstExecutionHeldBack() const {
  // With no queued statement the answer is INT64_MAX.
  int64_t first = INT64_MAX;
  for (const OdbcStatement* queued : queued_) first = std::min(first, queued->FirstHeldBack());
  return first;
}

void OdbcConnection::Queued(OdbcStatement* statement) {
  // A statement queues more rows without taking a second place, so its position stays that of its
  // first queue.
  if (std::find(queued_.begin(), queued_.end(), statement) == queued_.end()) {
    queued_.push_back(statement);
  }
}

void OdbcConnection::Forget(OdbcStatement* statement) {
  auto found = std::find(queued_.begin(), queued_.end(), statement);
  if (found != queued_.end()) {
    queued_.erase(found);
    try {
      // The failure is kept instead of thrown because the statement is going away; BeforeStatement
      // raises it at the next statement or commit.
      statement->Flush();
    } catch (const EDBEngineError& error) {
      deferredFailure_ = error;
    }
  }
  // A statement that is forgotten no longer counts as the open cursor either.
  CursorClosed(statement);
}

std::vector<std::vector<Variant>> OdbcConnection::QueryRows(const std::string& sql,
                                                            bool catalogOnly) {
  // A throwaway statement with no text, parameters or hints; DirectRows runs the given SQL on it.
  OdbcStatement statement(*this, "", {}, {});
  return statement.DirectRows(sql, catalogOnly);
}

bool OdbcConnection::LockForRun(const std::string& name, std::chrono::milliseconds wait) {
  BeforeStatement(nullptr);
  // The SQLite dialect takes no lock and always reports success.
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
  // No row or no value counts as not locked.
  return !rows.empty() && !rows.front().empty() && rows.front().front().ToInt64() >= 0;
}

std::string OdbcConnection::SchemaOf(const std::string& database) {
  // The main database is known by its file name or by "main".
  if (SameText(database, mainName_) || SameText(database, "main")) return "main";
  // Lookups ignore case; the schema is the name as spelled the first time it was attached.
  auto found = attached_.find(UpperCase(database));
  if (found != attached_.end()) return found->second;
  // A company database X is the file X.db in the main database's folder.
  const std::string path = (std::filesystem::path(folder_) / (database + ".db")).string();
  if (!std::filesystem::is_regular_file(path)) {
    throw EDBEngineError("Database '" + database + "' does not exist (no file " + path + ")", -1,
                         "42000");
  }
  // This check comes after the file check, so a missing file is reported as missing even inside a
  // transaction.
  if (inTransaction_) {  // SQLite attaches no database inside a transaction
    throw EDBEngineError("Database '" + database +
                             "' was not attached before the transaction began; it cannot be "
                             "attached inside one",
                         -1, "25000");
  }
  QueryRows("ATTACH DATABASE " + QuotedSQL(path) + " AS " + QuotedSQL(database));
  attached_[UpperCase(database)] = database;
  return database;
}

SqlColumnKind OdbcConnection::ColumnKind(const std::string& schema, const std::string& table,
                                         const std::string& column) {
  // The unit separator keeps keys apart that plain concatenation would merge, e.g. schema "A" with
  // table "BC" and schema "AB" with table "C".
  const std::string key = UpperCase(schema) + '\x1f' + UpperCase(table);
  auto tableIt = columns_.find(key);
  if (tableIt == columns_.end()) {
    std::map<std::string, SqlColumnKind> kinds;
    try {
      // Asked of the one schema, the pragma reads (and, inside a transaction,
      // locks) that database only. Its rows: cid, name, type, notnull, ...
      std::string quoted = "\"";
      // Double quotes in the schema are doubled, so the name stays one quoted identifier.
      for (char c : schema) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      for (const auto& row :
           QueryRows("PRAGMA " + quoted + "\".table_info(" + QuotedSQL(table) + ")", true)) {
        // Both maps are filled from the same rows; NumberStorageOf depends on declaredTypes_ being
        // loaded by this call.
        kinds[UpperCase(row[1].ToString())] = KindOfDeclaredType(row[2].ToString());
        declaredTypes_[key + '\x1f' + UpperCase(row[1].ToString())] = row[2].ToString();
      }
    } catch (const EDBEngineError&) {
      // not a table ("alias.column" after a comma looks like one): no kinds
    }
    tableIt = columns_.emplace(key, std::move(kinds)).first;
  }
  auto found = tableIt->second.find(UpperCase(column));
  // A column the table does not declare reads as Unknown.
  return found == tableIt->second.end() ? SqlColumnKind::Unknown : found->second;
}

namespace {

// SQL Server's catalog view of the columns of database `database` (empty: the
// current one).
std::string CatalogColumns(const std::string& database) {
  std::string catalog = "INFORMATION_SCHEMA.COLUMNS";
  if (database.empty()) return catalog;
  std::string quoted = "[";
  // A closing bracket is doubled, e.g. database "my]db" gives
  // "[my]]db].INFORMATION_SCHEMA.COLUMNS".
  for (char c : database) quoted += c == ']' ? std::string("]]") : std::string(1, c);
  return quoted + "]." + catalog;
}

}  // namespace

bool OdbcConnection::ComparesWithoutCase(const std::string& database) {
  // Through the SQLite driver the database is not consulted; the run's setting answers for every
  // database.
  if (dialect_ == Dialect::Sqlite) return options_.caseInsensitive;
  const std::string key = UpperCase(database);
  if (const auto found = caseInsensitive_.find(key); found != caseInsensitive_.end()) {
    return found->second;
  }
  // On a driver with one active statement, the open result is read out before the catalog query,
  // which would otherwise fail on the busy connection.
  if (singleActive_ && cursor_) std::exchange(cursor_, nullptr)->Drain();
  const auto rows = QueryRows(
      "SELECT CONVERT(nvarchar(128), DATABASEPROPERTYEX(" +
          (database.empty() ? std::string("DB_NAME()") : QuotedSQL(database)) + ", 'Collation'))",
      true);
  const std::string collation =
      rows.empty() || rows[0].empty() ? std::string() : UpperCase(rows[0][0].ToString());
  // For example "SQL_LATIN1_GENERAL_CP1_CI_AS" ignores case; a NULL collation (no such database)
  // gives "" and is cached as case-sensitive.
  const bool insensitive = collation.find("_CI") != std::string::npos;
  caseInsensitive_.emplace(key, insensitive);
  return insensitive;
}

NumberStorage OdbcConnection::NumberStorageOf(const std::string& database, const std::string& table,
                                              const std::string& column) {
  if (dialect_ == Dialect::Sqlite) {
    // No database name means the main one.
    const std::string schema = database.empty() ? "main" : SchemaOf(database);
    // Called only for its side effect of loading the declared types; its answer is not needed.
    ColumnKind(schema, table, column);  // loads the table's declared types
    const auto found = declaredTypes_.find(UpperCase(schema) + '\x1f' + UpperCase(table) + '\x1f' +
                                           UpperCase(column));
    // A column without a declared type gives a default NumberStorage.
    return found == declaredTypes_.end() ? NumberStorage{}
                                         : StorageOfDeclaredType(found->second, NumberReadDigits());
  }
  const std::string key =
      UpperCase(database) + '\x1f' + UpperCase(table) + '\x1f' + UpperCase(column);
  if (const auto found = numberColumns_.find(key); found != numberColumns_.end()) {
    return found->second;
  }
  NumberStorage storage;
  try {
    const std::string catalog = CatalogColumns(database);
    if (singleActive_ && cursor_) std::exchange(cursor_, nullptr)->Drain();
    const auto rows = QueryRows("SELECT DATA_TYPE, NUMERIC_SCALE FROM " + catalog +
                                    " WHERE TABLE_NAME = " + QuotedSQL(table) +
                                    " AND COLUMN_NAME = " + QuotedSQL(column),
                                true);
    // Only a single matching row is used; the query does not filter by schema, so the same table
    // name in several schemas gives several rows and the storage stays default.
    if (rows.size() == 1 && rows[0].size() == 2) {
      storage = StorageOfServerType(
          rows[0][0].ToString(),
          rows[0][1].IsEmptyOrNull() ? -1 : static_cast<int>(rows[0][1].ToInt64()));
    }
  } catch (const std::exception&) {
    // unknown: the figure is read back
  }
  // A failed or inconclusive lookup is cached too, so the catalog is asked once per column.
  numberColumns_.emplace(key, storage);
  return storage;
}

bool OdbcConnection::IsTextColumn(const std::string& database, const std::string& table,
                                  const std::string& column) {
  try {
    if (dialect_ == Dialect::Sqlite) {
      return ColumnKind(database.empty() ? "main" : SchemaOf(database), table, column) ==
             SqlColumnKind::Text;
    }
    const std::string key = UpperCase(database) + '\x1f' + UpperCase(table);
    auto found = textColumns_.find(key);
    // Text column names are cached per table, so one catalog query answers every later column of
    // that table.
    if (found == textColumns_.end()) {
      std::set<std::string> names;
      const std::string catalog = CatalogColumns(database);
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
    // A failure here is not cached, so the same question reaches the catalog again next time.
    return false;  // unknown: the read waits for the queue
  }
}

}  // namespace kvl
