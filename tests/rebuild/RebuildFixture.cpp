// The company fixture of the ledger rebuild tests.
#include "rebuild/RebuildFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/Text.h"
#include "rebuild/RQX40SD.h"
#include "support/OdbcSandbox.h"

namespace kvl::test {

namespace {

namespace fs = std::filesystem;

// Reads the file's bytes without any newline conversion. Run() calls this on a log that may not
// exist; a file that cannot be opened supplies no characters, so the result is an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Deleter for DbHandle, so the connection is closed on every exit path, including the exceptions
// thrown by ExecOn and Query.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

DbHandle OpenDb(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open(path.c_str(), &raw);
  // The handle is wrapped before rc is checked because sqlite3_open can hand back a connection
  // even when it fails, and that connection still has to be closed.
  DbHandle db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  return db;
}

// Each call opens its own connection and closes it on return. sqlite3_exec runs the statements in
// `sql` one after another and stops at the first error. The engine's message is copied before
// sqlite3_free releases it.
void ExecOn(const std::string& path, const std::string& sql) {
  DbHandle db = OpenDb(path);
  char* message = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error(text + " in: " + sql);
  }
}

// Truncates and rewrites the whole file on every call.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

// Builds the folder layout that the registry file and the server profile point at. mkdtemp fills
// in the six X's in place, so `pattern` must be writable, and afterwards it holds the path of the
// folder it created.
RebuildFixture::RebuildFixture(CompanyShape shape) {
  std::string pattern = (fs::temp_directory_path() / "rqx40-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  folder_ = pattern;
  fs::create_directories(folder_ + "/server");
  fs::create_directories(folder_ + "/data");
  fs::create_directories(folder_ + "/logs");
  companyDb_ = folder_ + "/data/" + kCompany + ".db";
  // In the production-shaped case the generator script builds both databases. Otherwise system.sql
  // goes into the main database and erp.sql into the company database, and opening each path
  // creates its file.
  if (shape == CompanyShape::ProductionShaped) {
    const std::string schema = KVL_SCHEMA_DIR;
    const std::string command = "python3 " + schema +
                                "/../tools/demo/make-company.py --schema-dir " + schema +
                                " --data-dir " + folder_ + "/data --main VELMORA --company " +
                                kCompany + " --production-shaped --schema-only";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  } else {
    ExecOn(folder_ + "/data/VELMORA.db", ReadWhole(std::string(KVL_SCHEMA_DIR) + "/system.sql"));
    ExecOn(companyDb_, ReadWhole(std::string(KVL_SCHEMA_DIR) + "/erp.sql"));
  }

  // ServerPath names the server folder. The profile written there names the data folder as an
  // sqlite: server and BATCHPath the logs folder, which is where Run() looks for the log.
  WriteFile(folder_ + "/registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
            "\"ServerPath\"=\"" +
                folder_ + "/server\"\r\n\"ProfileType\"=\"0\"\r\n");
  WriteFile(folder_ + "/server/VelmoraS.ini",
            "[ProductVersion]\nVersion=9.0\n\n[CodePage]\nUICodePage=936\nDBCodePage=936\n\n"
            "[DBE Setting]\nMainAlias=Vevuda\nMainUserName=sa\nMainDBType=MSSQL\n"
            "MainDBName=VELMORA\nMainServerName=sqlite:" +
                folder_ + "/data\n\n[BATCH Setting]\nBATCHPath=" + folder_ + "/logs/\n");

  // Saves any earlier value so the destructor can put it back. setenv with overwrite 1 replaces
  // the earlier value.
  if (const char* previous = std::getenv("KVL_REGISTRY_FILE")) {
    hadRegistry_ = true;
    previousRegistry_ = previous;
  }
  setenv("KVL_REGISTRY_FILE", (folder_ + "/registry.reg").c_str(), 1);
}

// Restores or removes the variable. The error_code overload of remove_all keeps a failed cleanup
// from throwing out of the destructor.
RebuildFixture::~RebuildFixture() {
  if (hadRegistry_) {
    setenv("KVL_REGISTRY_FILE", previousRegistry_.c_str(), 1);
  } else {
    unsetenv("KVL_REGISTRY_FILE");
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void RebuildFixture::Exec(const std::string& sql) const {
  ExecOn(companyDb_, sql);
}

// digits 0 keeps SQLite's own text for every value.
std::vector<std::vector<std::string>> RebuildFixture::Rows(const std::string& sql) const {
  return Query(sql, 0);
}

// With 15 digits, 0.1+0.2 prints as "0.3" and 100.0 as "100".
std::vector<std::vector<std::string>> RebuildFixture::Values(const std::string& sql) const {
  return Query(sql, 15);
}

// With 17 digits the same sum prints as "0.30000000000000004", so values that differ in their last
// bit differ here.
std::vector<std::vector<std::string>> RebuildFixture::ExactValues(const std::string& sql) const {
  return Query(sql, 17);
}

// Registers the DSN on the main database and rewrites the profile. Only MainServerName changes,
// from sqlite: to odbc:<dsn>; every other entry matches the constructor's.
void RebuildFixture::UseOdbcDsn(const std::string& dsn) const {
  testing::OdbcSandbox::ForThisProcess().SetSqliteDsn(dsn, folder_ + "/data/VELMORA.db");
  WriteFile(folder_ + "/server/VelmoraS.ini",
            "[ProductVersion]\nVersion=9.0\n\n[CodePage]\nUICodePage=936\nDBCodePage=936\n\n"
            "[DBE Setting]\nMainAlias=Vevuda\nMainUserName=sa\nMainDBType=MSSQL\n"
            "MainDBName=VELMORA\nMainServerName=odbc:" +
                dsn + "\n\n[BATCH Setting]\nBATCHPath=" + folder_ + "/logs/\n");
}

// Only the first statement in `sql` is prepared. The statement is declared after `db`, so it is
// finalized before the connection is closed.
std::vector<std::vector<std::string>> RebuildFixture::Query(const std::string& sql,
                                                            int digits) const {
  DbHandle db = OpenDb(companyDb_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(sqlite3_errmsg(db.get())) + " in: " + sql);
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  std::vector<std::vector<std::string>> rows;
  // The loop ends at the first step result other than SQLITE_ROW.
  while (sqlite3_step(raw) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      // Only SQLITE_FLOAT columns are reformatted. Integers and text come through
      // sqlite3_column_text, and NULL yields a null pointer, which becomes "".
      if (digits > 0 && sqlite3_column_type(raw, i) == SQLITE_FLOAT) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, sqlite3_column_double(raw, i));
        row.emplace_back(buffer);
        continue;
      }
      const auto* text = sqlite3_column_text(raw, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The start year-month is fixed at "200403". EXPECT_FALSE records a failure but does not stop the
// test, so the run is returned either way.
RebuildRun RunFrom200403(const RebuildFixture& company, const Variant& filter, Edition edition,
                         const std::function<void(TdmRQX40&)>& configure) {
  RebuildRun run =
      company.Run(RebuildFixture::JobParams(Variant("200403"), filter), edition, configure);
  EXPECT_FALSE(run.raised) << run.error;
  return run;
}

// Rows are ordered by their first six columns, so the snapshot does not depend on insertion order.
// Each value is followed by '|' and each row takes one line under its table's header.
std::string RebuildFixture::LedgerSnapshot() const {
  std::string snapshot;
  for (const char* table : {"ACRLB", "ACRLC", "ACPLB", "ACPLC"}) {
    snapshot += std::string("[") + table + "]\n";
    for (const auto& row : Rows(std::string("SELECT * FROM ") + table + " ORDER BY 1,2,3,4,5,6")) {
      for (const auto& value : row) snapshot += value + "|";
      snapshot += "\n";
    }
  }
  return snapshot;
}

// A five-element array: empty text first and last, "Y" fourth.
Variant RebuildFixture::JobParams(const Variant& startYearMonth, const Variant& customerFilter) {
  return Variant::ArrayOf({Variant(""), startYearMonth, customerFilter, Variant("Y"), Variant("")});
}

// A one-character marker element, followed by the bounds in the order low, high.
Variant RebuildFixture::MarkedRange(const std::string& low, const std::string& high) {
  return Variant::ArrayOf({Variant(std::string(1, '\x04')), Variant(low), Variant(high)});
}

// The marker element comes first, then the members in order; an empty list holds only the marker.
Variant RebuildFixture::List(const std::vector<std::string>& members) {
  std::vector<Variant> elements{Variant(std::string(1, '\x05'))};
  for (const auto& member : members) elements.emplace_back(member);
  return Variant::ArrayOf(std::move(elements));
}

RebuildRun RebuildFixture::Run(const Variant& jobParams, Edition edition,
                               const std::function<void(TdmRQX40&)>& configure) const {
  // The previous log is removed first, so a run that writes no log reports an empty log instead of
  // an older one.
  const std::string logFile = folder_ + "/logs/Q1T1.htm";
  std::error_code ignored;
  fs::remove(logFile, ignored);
  RebuildRun run;
  {
    // The module lives only inside this block, so the log is read after it is destroyed and
    // includes anything it writes then.
    TdmRQX40 module(edition);
    if (configure) configure(module);
    const Variant runParams = Variant::ArrayOf({Variant("Q1"), Variant(kCompany), Variant(kUser),
                                                jobParams, Variant(kCompany), Variant("T1")});
    // Only std::exception is caught. The result fields and the engine counters are read whether or
    // not RunBatch threw.
    try {
      module.RunBatch(runParams);
    } catch (const std::exception& error) {
      run.raised = true;
      run.error = error.what();
    }
    run.resultCode = module.ResultCode;
    run.resultMessage = module.ResultMessage;
    const EngineWork work = module.dbBatch->WorkDone();
    run.executions = work.executions;
    run.steps = work.steps;
  }
  // Converts the log from code page 936 to UTF-8, the form RebuildRun::log holds.
  run.log = FromAnsi(ReadWhole(logFile), 936);
  return run;
}

// Six document types, each with MQ055 set to 'Y'.
void RebuildFixture::SeedDocumentTypes() const {
  Exec(
      "INSERT INTO CMSMQ(MQ001,MQ003,MQ055) VALUES ('61','61','Y'),('6A','6A','Y'),"
      "('62','62','Y'),('63','63','Y'),('6C','6C','Y'),('6D','6D','Y');");
}

void RebuildFixture::SeedAdjustmentLines(
    const std::string& invoice,
    const std::vector<std::pair<std::string, std::string>>& lines) const {
  // The seed is one script: the invoice, the adjustment header AD01, then one ACRLE row per line,
  // numbered from 1. The second item of each pair is pasted in as raw SQL. For example
  // {"0001","100"} yields ('AD','AD01','1','1','C1','61','0001',100). An empty `lines` leaves
  // VALUES with no row, and Exec raises.
  std::string sql =
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025) VALUES ('61'," + SqlText(invoice) +
      ",'20040101','C1','N');"
      "INSERT INTO ACRLD(LD001,LD002,LD003,LD012) VALUES ('AD','AD01','20040401','Y');"
      "INSERT INTO ACRLE(LE001,LE002,LE003,LE004,LE005,LE006,LE007,LE014) VALUES ";
  for (size_t i = 0; i < lines.size(); ++i) {
    sql += (i == 0 ? "('AD','AD01','" : ",('AD','AD01','") + std::to_string(i + 1) +
           "','1','C1','61'," + SqlText(lines[i].first) + "," + lines[i].second + ")";
  }
  Exec(sql + ";");
}

// Each table gets one row dated 20040229, before the 200403 start, and one dated 20040301, inside
// it.
void RebuildFixture::SeedExistingLedger() const {
  Exec(
      "INSERT INTO ACRLB(LB001,LB002,LB003,LB004,LB005,LB020,LB013) VALUES "
      "('X','61','OLD1','20040229','C1','20040229',5),('X','61','OLD2','20040301','C1','20040301',"
      "6);"
      "INSERT INTO ACRLC(LC001,LC002,LC003,LC004,LC006,LC029,LC013) VALUES "
      "('X','61-OLD1','61','OLD1','C1','20040229',5),('X','61-OLD2','61','OLD2','C1','20040301',6);"
      "INSERT INTO ACPLB(LB001,LB002,LB003,LB004,LB005,LB020) VALUES "
      "('X','71','OLD1','20040229','S1','20040229'),('X','71','OLD2','20040301','S1','20040301');"
      "INSERT INTO ACPLC(LC001,LC002,LC003,LC004,LC006,LC029) VALUES "
      "('X','71-OLD1','71','OLD1','S1','20040229'),('X','71-OLD2','71','OLD2','S1','20040301');");
}

void ExpectAllOrNothing(const FailingRowCase& failingCase, bool withErrorText) {
  SCOPED_TRACE(failingCase.name);
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.SeedExistingLedger();
  company.Exec(failingCase.seedSql);
  const std::string before = company.LedgerSnapshot();
  // The trigger is created only after the seeding and the first snapshot, so the seed inserts are
  // never refused.
  company.Exec("CREATE TRIGGER refuse_row " + failingCase.trigger +
               " BEGIN SELECT RAISE(ABORT, 'row refused'); END;");

  const RebuildRun run = company.Run(RebuildFixture::JobParams(Variant("200403"), Variant("")));

  EXPECT_FALSE(run.raised) << run.error;
  EXPECT_EQ(company.LedgerSnapshot(), before);
  // The failure line is indented; the result, logged at the end, is not.
  const auto failures = LogLinesWith(run.log, "    " + failingCase.failureLine);
  EXPECT_EQ(failures.size(), 1u) << run.log;
  if (!failingCase.notReached.empty()) {
    EXPECT_TRUE(LogLinesWith(run.log, failingCase.notReached).empty()) << run.log;
  }
  // Returns here so that failures[0] is not read when the count check above has already failed.
  if (failures.size() != 1u) return;
  if (withErrorText) {
    EXPECT_NE(failures[0].find("row refused"), std::string::npos) << failures[0];
  } else {  // on the line after the failure line
    // `next` is the position just past the newline that ends the failure line. The comparison
    // covers 11 characters, the length of "row refused".
    const size_t next = run.log.find('\n', run.log.find(failures[0])) + 1;
    EXPECT_EQ(run.log.compare(next, 11, "row refused"), 0) << run.log;
  }
  // The result names the failed step and the database's reason in one entry.
  const size_t entry = run.resultMessage.find(failingCase.failureLine);
  ASSERT_NE(entry, std::string::npos) << run.resultMessage;
  // "row refused" must appear after the entry and before the next "; ". If no "; " follows, find
  // returns npos, the largest value, and the reason may appear anywhere after the entry.
  EXPECT_LT(run.resultMessage.find("row refused", entry), run.resultMessage.find("; ", entry))
      << run.resultMessage;
  EXPECT_FALSE(LogLinesWith(run.log, "    RollBack !!").empty()) << run.log;
  EXPECT_NE(run.resultMessage.find("Commits: 0 Records, RollBacks: 0 Records"), std::string::npos)
      << run.resultMessage;
}

// Doubles each inner quote: O'Neil becomes 'O''Neil'.
std::string SqlText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// %.15g drops trailing zeros: 120 gives "120", 0.1 gives "0.1", 840.5 gives "840.5".
std::string SqlNumber(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// Splits on '\n' only, so a '\r' stays at the end of a line. Matching is by substring, and an
// empty `text` matches every line.
std::vector<std::string> LogLinesWith(const std::string& log, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace kvl::test
