// The run history's SQLite file: appending a run, reading runs back, and the
// forms a record is shown in (see RunHistory.h).
#include "RunHistory.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "TerminalText.h"
#include "platform/RegularFile.h"

namespace kvl::host {
namespace {

// Deleter for the owned connection. sqlite3_close_v2 lets a close be asked for while statements
// are still open, and SQLite finishes it once they are finalized; unique_ptr never calls this with
// null.
struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
// Deleter for prepared statements. Statement objects are declared after the Database they come
// from, so they are destroyed first.
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Two statements in one text, run together by sqlite3_exec. rows_before and rows_after stay
// nullable so an unknown count is stored as NULL rather than 0. The index on (company, id) serves
// ReadRuns, which filters by company and orders by id.
const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time TEXT NOT NULL, company TEXT NOT NULL, connection TEXT NOT NULL,"
    " queue TEXT NOT NULL, tag TEXT NOT NULL, user TEXT NOT NULL, library TEXT NOT NULL,"
    " edition TEXT NOT NULL, mode TEXT NOT NULL, parameters TEXT NOT NULL,"
    " status TEXT NOT NULL, exit_status INTEGER NOT NULL, reason TEXT NOT NULL,"
    " rows_before INTEGER, rows_after INTEGER, seconds REAL NOT NULL,"
    " lock_wait_seconds REAL NOT NULL, log_file TEXT NOT NULL, differences_file TEXT NOT NULL,"
    " report_file TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS runs_of_company ON runs (company, id);";

// The order here is the order AppendRun binds values in and the order ReadRuns reads columns in; a
// column added or moved must change all three in step.
const char* const kColumns =
    "time, company, connection, queue, tag, user, library, edition, mode, parameters, status,"
    " exit_status, reason, rows_before, rows_after, seconds, lock_wait_seconds, log_file,"
    " differences_file, report_file";

// Rolls back a transaction that did not reach its commit.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {}
  // Runs while Fail's exception unwinds AppendRun. The result of ROLLBACK is ignored, because the
  // error being thrown already says what went wrong.
  ~Transaction() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Call only after COMMIT succeeded; if COMMIT fails, Fail throws first and this destructor rolls
  // back.
  void Committed() { committed_ = true; }

 private:
  sqlite3* db_;
  bool committed_ = false;
};

// db is null only when sqlite3_open_v2 could not allocate a handle at all, so there is no SQLite
// message to read.
[[noreturn]] void Fail(const std::string& file, sqlite3* db, const std::string& doing) {
  throw std::runtime_error("run history '" + file + "': " + doing + ": " +
                           (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Each name SQLite may touch is checked first: the file, its rollback journal, and its WAL and
// shared-memory files. SQLITE_OPEN_NOFOLLOW then refuses a symbolic link at the file name itself.
Database Open(const std::string& file, int flags) {
  // SQLite would open a FIFO at the name, or at that of its journal, and wait
  // at it for good.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    if (const std::string problem = RegularFileProblem(file + suffix); !problem.empty()) {
      throw std::runtime_error("run history '" + file + "': " + problem);
    }
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Wrapped before the check, because sqlite3_open_v2 usually returns a handle even on failure;
  // Fail reads its message, and the handle is still closed as the exception leaves.
  Database db(raw);
  if (rc != SQLITE_OK) Fail(file, db.get(), "cannot open");
  // Another run holding the lock makes this one wait up to kHistoryBusyMs instead of failing at
  // once with SQLITE_BUSY.
  sqlite3_busy_timeout(db.get(), kHistoryBusyMs);
  return db;
}

void Exec(const std::string& file, sqlite3* db, const char* sql, const char* doing) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(file, db, doing);
}

// On failure raw stays null and Fail throws, so a returned Statement always holds a prepared
// statement.
Statement Prepare(const std::string& file, sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    Fail(file, db, "cannot prepare a statement");
  }
  return Statement(raw);
}

// The length is passed explicitly so the whole std::string is bound. SQLITE_TRANSIENT makes SQLite
// copy the bytes, so the source string may go away before the step.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

// A count that is unknown becomes SQL NULL, matching the nullable columns.
void BindCount(sqlite3_stmt* statement, int index, const std::optional<long long>& count) {
  if (count) {
    sqlite3_bind_int64(statement, index, *count);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

// A NULL column gives a null pointer, which is read as "".
std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::optional<long long> ColumnCount(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

// Empty texts become JSON null, so an empty value and an absent one look the same to readers of
// the JSON.
nlohmann::json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

nlohmann::json CountOrNull(const std::optional<long long>& count) {
  return count ? nlohmann::json(*count) : nlohmann::json();
}

// Output longer than 63 characters is cut by snprintf; the formats used here stay far below that.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Pages of the file that hold no record any more are given back when they are
// most of it (after trimming many old records): the file keeps the size of the
// records it keeps. A failure leaves the file as it is.
void CompactWhenMostlyFree(const std::string& file, sqlite3* db) {
  const auto pragma = [&](const char* sql) -> long long {
    const Statement statement = Prepare(file, db, sql);
    return sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0)
                                                       : 0;
  };
  const long long pages = pragma("PRAGMA page_count");
  const long long free = pragma("PRAGMA freelist_count");
  // Worked example: 1000 pages with 600 free gives 1200 > 1000, so the file is vacuumed if 1000
  // reaches kCompactFromPages. With 400 free, 800 is not more than 1000, so nothing happens.
  // VACUUM cannot run inside a transaction, which is why this comes after COMMIT.
  if (pages >= kCompactFromPages && free * 2 > pages) {
    sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
  }
}

}  // namespace

// "logs" gives "logs/" plus kHistoryFileName, and "logs/" gives no second slash. An empty folder
// gives "", which RecordRun reports as "no log folder".
std::string HistoryFile(const std::string& logFolder) {
  if (logFolder.empty()) return "";
  return logFolder + (logFolder.back() == '/' ? "" : "/") + kHistoryFileName;
}

void AppendRun(const std::string& file, const HistoryRecord& record, std::size_t keep) {
  const Database db = Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Taken for writing at once: a run that waits does so at the start, not
  // halfway through with a read lock another writer needs.
  Exec(file, db.get(), "BEGIN IMMEDIATE", "cannot start a transaction");
  Transaction transaction(db.get());
  // Creating the table inside the write transaction means two first runs cannot race to create it.
  Exec(file, db.get(), kCreateTable, "cannot create the table of runs");
  const Statement insert = Prepare(file, db.get(),
                                   std::string("INSERT INTO runs (") + kColumns +
                                       ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  sqlite3_stmt* s = insert.get();
  const std::string texts[] = {record.time, record.company,    record.connection, record.queue,
                               record.tag,  record.user,       record.library,    record.edition,
                               record.mode, record.parameters, record.status};
  // Placeholders are numbered from 1: the eleven texts take 1 to 11, and exit_status takes 12.
  int index = 1;
  for (const std::string& text : texts) BindText(s, index++, text);
  sqlite3_bind_int(s, index++, record.exitStatus);
  BindText(s, index++, record.reason);
  BindCount(s, index++, record.rowsBefore);
  BindCount(s, index++, record.rowsAfter);
  sqlite3_bind_double(s, index++, record.seconds);
  sqlite3_bind_double(s, index++, record.lockWaitSeconds);
  BindText(s, index++, record.logFile);
  BindText(s, index++, record.differencesFile);
  BindText(s, index++, record.reportFile);
  if (sqlite3_step(s) != SQLITE_DONE) Fail(file, db.get(), "cannot add the run");
  // The ids only grow (AUTOINCREMENT): the newest `keep` have the highest.
  const Statement trim = Prepare(
      file, db.get(),
      "DELETE FROM runs WHERE id <= (SELECT id FROM runs ORDER BY id DESC LIMIT 1 OFFSET ?)");
  // Worked example: with keep 100 and ids 1 to 150, OFFSET 100 in descending order picks id 50, so
  // ids 1 to 50 go and 100 rows stay. With 100 rows or fewer the subquery is NULL, and id <= NULL
  // deletes nothing. With keep 0, OFFSET 0 picks the newest id, so every row goes.
  sqlite3_bind_int64(trim.get(), 1, static_cast<sqlite3_int64>(keep));
  if (sqlite3_step(trim.get()) != SQLITE_DONE) Fail(file, db.get(), "cannot delete old runs");
  Exec(file, db.get(), "COMMIT", "cannot commit the run");
  transaction.Committed();
  // This runs after the commit, so its failures, which it ignores, never undo the appended run.
  CompactWhenMostlyFree(file, db.get());
}

std::vector<HistoryRecord> ReadRuns(const std::string& file, const std::string& company,
                                    std::size_t last) {
  std::vector<HistoryRecord> records;
  std::error_code ignored;
  // A history that does not exist reads as empty and is not created by reading. symlink_status
  // counts a link at the name as existing, so Open is reached and judges it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ignored))) return records;
  const Database db = Open(file, SQLITE_OPEN_READONLY);
  // An empty company matches every row. LIMIT ?2 keeps the newest `last` rows, newest first, and
  // last 0 returns none.
  const Statement query = Prepare(file, db.get(),
                                  std::string("SELECT ") + kColumns +
                                      " FROM runs WHERE (?1 = '' OR company = ?1)"
                                      " ORDER BY id DESC LIMIT ?2");
  BindText(query.get(), 1, company);
  sqlite3_bind_int64(query.get(), 2, static_cast<sqlite3_int64>(last));
  sqlite3_stmt* s = query.get();
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    HistoryRecord record;
    int column = 0;
    for (std::string* text : {&record.time, &record.company, &record.connection, &record.queue,
                              &record.tag, &record.user, &record.library, &record.edition,
                              &record.mode, &record.parameters, &record.status}) {
      *text = ColumnText(s, column++);
    }
    // column is 11 here, after the eleven text columns, in kColumns order.
    record.exitStatus = sqlite3_column_int(s, column++);
    record.reason = ColumnText(s, column++);
    record.rowsBefore = ColumnCount(s, column++);
    record.rowsAfter = ColumnCount(s, column++);
    record.seconds = sqlite3_column_double(s, column++);
    record.lockWaitSeconds = sqlite3_column_double(s, column++);
    record.logFile = ColumnText(s, column++);
    record.differencesFile = ColumnText(s, column++);
    record.reportFile = ColumnText(s, column++);
    records.push_back(std::move(record));
  }
  // Anything but SQLITE_DONE ends the loop as an error, and the records read so far are dropped
  // with the exception.
  if (rc != SQLITE_DONE) Fail(file, db.get(), "cannot read the runs");
  return records;
}

nlohmann::json HistoryJson(const HistoryRecord& record) {
  // Parameters are stored as the text given to the run. When that text parses as JSON it is shown
  // as JSON; otherwise it is shown as the plain string.
  nlohmann::json parameters = nlohmann::json::parse(record.parameters, nullptr, false);
  if (parameters.is_discarded()) parameters = record.parameters;
  return {
      {"time", record.time},
      {"company", record.company},
      {"connection", record.connection},
      {"queue", record.queue},
      {"tag", record.tag},
      {"user", record.user},
      {"library", record.library},
      {"edition", TextOrNull(record.edition)},
      {"mode", record.mode},
      {"parameters", parameters},
      {"status", record.status},
      {"exitStatus", record.exitStatus},
      {"reason", TextOrNull(record.reason)},
      {"rowsBefore", CountOrNull(record.rowsBefore)},
      {"rowsAfter", CountOrNull(record.rowsAfter)},
      {"seconds", record.seconds},
      {"lockWaitSeconds", record.lockWaitSeconds},
      {"logFile", TextOrNull(record.logFile)},
      {"differencesFile", TextOrNull(record.differencesFile)},
      {"reportFile", TextOrNull(record.reportFile)},
  };
}

// Queue id and run tag are joined without a separator, as one field. When the rows before are
// known but the rows after are not, the line shows "unchanged".
std::string HistoryText(const HistoryRecord& record) {
  // Every value as given to a run, shown escaped (TerminalText.h).
  std::string text = Shown(record.time) + "  " + Shown(record.company) + " (" +
                     Shown(record.connection) + ")  " + Shown(record.queue + record.tag) + "  " +
                     Shown(record.mode) + "  " + Shown(record.status) + ", exit " +
                     std::to_string(record.exitStatus);
  if (record.rowsBefore) {
    text += ", rows " + std::to_string(*record.rowsBefore) + " -> " +
            (record.rowsAfter ? std::to_string(*record.rowsAfter) : std::string("unchanged"));
  }
  text += ", " + Format("%.2f s", record.seconds);
  // The 0.005 threshold hides waits that %.2f would print as 0.00.
  if (record.lockWaitSeconds >= 0.005) {
    text += Format(", waited %.2f s for another run", record.lockWaitSeconds);
  }
  text += "\n";
  if (!record.reason.empty()) text += "    reason: " + ShownLine(record.reason) + "\n";
  if (!record.logFile.empty()) text += "    log: " + Shown(record.logFile) + "\n";
  if (!record.differencesFile.empty()) {
    text += "    differences: " + Shown(record.differencesFile) + "\n";
  }
  if (!record.reportFile.empty()) text += "    report: " + Shown(record.reportFile) + "\n";
  return text;
}

}  // namespace kvl::host
