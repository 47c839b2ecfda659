// The whole rebuild through the ODBC engine on the SQLite ODBC driver against
// the embedded engine, on two copies of one demo company with every kind of
// document: the same four ledger tables and the same log lines, with inserts
// and updates sent as parameter arrays and one row at a time; a row refused
// inside an array, inserted or updated, rolls everything back with the same
// failure lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "data/OdbcEngine.h"
#include "platform/Env.h"
#include "platform/RunSettings.h"
#include "rebuild/RebuildFixture.h"
#include "support/OdbcSandbox.h"

namespace kvl::test {
namespace {

// A demo company, on the embedded engine or (with a DSN) on the ODBC driver.
class DemoCompany {
 public:
  explicit DemoCompany(const std::string& dsn = "") {
    const std::string data = company_.Folder() + "/data";
    const std::string schema = KVL_SCHEMA_DIR;
    const std::string command =
        "python3 " + schema + "/../tools/demo/make-company.py --schema-dir " + schema +
        " --data-dir " + data + " --main VELMORA --company DEMO --documents 240 >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    if (dsn.empty()) return;
    testing::OdbcSandbox::ForThisProcess().SetSqliteDsn(dsn, data + "/VELMORA.db");
    std::ofstream(company_.Folder() + "/server/VelmoraS.ini")
        << "[ProductVersion]\nVersion=9.0\n\n[CodePage]\nUICodePage=936\nDBCodePage=936\n\n"
        << "[DBE Setting]\nMainAlias=Vevuda\nMainUserName=sa\nMainDBType=MSSQL\n"
        << "MainDBName=VELMORA\nMainServerName=odbc:" << dsn
        << "\n\n[BATCH Setting]\nBATCHPath=" << company_.Folder() << "/logs/\n";
  }

  const RebuildFixture& Company() const { return company_; }

  // The four ledger tables without the audit columns (their time stamps differ
  // from run to run).
  std::string Ledger() const {
    std::string text;
    const std::pair<const char*, const char*> tables[] = {{"ACRLB", kLedgerColumns},
                                                          {"ACPLB", kLedgerColumns},
                                                          {"ACRLC", kWriteOffColumns},
                                                          {"ACPLC", kWriteOffColumns}};
    for (const auto& [table, columns] : tables) {
      text += std::string("[") + table + "]\n";
      for (const auto& row : company_.Values(std::string("SELECT ") + columns + " FROM " + table +
                                             " ORDER BY " + columns)) {
        for (const auto& value : row) text += value + "|";
        text += "\n";
      }
    }
    return text;
  }

 private:
  RebuildFixture company_;
};

// The log lines with the run's time stamps and durations blanked out. The log's
// dates and times drop leading zeros ("2027/1/5 0:11:15").
std::vector<std::string> ComparableLines(const std::string& log) {
  static const std::regex stamps(R"(\d{17}|\d{4}[-/]\d{1,2}[-/]\d{1,2}|\d{1,2}:\d\d:\d\d(\.\d+)?)");
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_replace(line, stamps, "#"));
  }
  return lines;
}

void ExpectSameLines(const std::vector<std::string>& embedded,
                     const std::vector<std::string>& odbc) {
  EXPECT_EQ(embedded.size(), odbc.size());
  for (size_t i = 0; i < std::min(embedded.size(), odbc.size()); ++i) {
    if (embedded[i] != odbc[i]) {
      std::string context;
      for (size_t k = i; k < std::min(odbc.size(), i + 3); ++k)
        context += "\n  odbc:     " + odbc[k];
      ADD_FAILURE() << "first different log line " << i << ":\n  embedded: " << embedded[i]
                    << context;
      return;
    }
  }
}

// The process environment with the array size of the test's runs: the run
// reads its settings through the environment seam, not the process's own.
class ArraySizeEnv : public Env {
 public:
  explicit ArraySizeEnv(std::string rows) : rows_(std::move(rows)) {}
  std::string Variable(const std::string& name) override {
    return name == kOdbcArraySizeVariable ? rows_ : Env::Variable(name);
  }

 private:
  std::string rows_;
};

class OdbcRebuildTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testing::OdbcSandbox::ForThisProcess().HasSqliteDriver()) {
      GTEST_SKIP() << "SQLite ODBC driver (libsqliteodbc) not installed";
    }
  }

  ArraySizeEnv env_{GetParam()};
  ScopedEnv scopedEnv_{env_};

  static std::string Dsn(const char* what) {
    static int count = 0;
    return std::string("RQX40_") + what + std::to_string(++count);
  }
};

// One run on a fresh demo company (companies are made one after the other: a
// fixture points the registry at its own folder while it lives).
struct CompanyRun {
  RebuildRun run;
  std::string ledgerBefore;
  std::string ledgerAfter;
  OdbcCounters sent;  // by the ODBC engine during the run
};

CompanyRun RunOnDemoCompany(const std::string& dsn, const std::string& setupSql = "") {
  DemoCompany company(dsn);
  if (!setupSql.empty()) company.Company().Exec(setupSql);
  CompanyRun result;
  result.ledgerBefore = company.Ledger();
  const OdbcCounters before = OdbcExecutionCounters();
  result.run = company.Company().Run(RebuildFixture::JobParams(Variant("202401"), Variant("")));
  const OdbcCounters after = OdbcExecutionCounters();
  result.sent = {
      after.executions - before.executions, after.insertExecutions - before.insertExecutions,
      after.insertRows - before.insertRows, after.updateExecutions - before.updateExecutions,
      after.updateRows - before.updateRows};
  result.ledgerAfter = company.Ledger();
  return result;
}

TEST_P(OdbcRebuildTest, SameLedgerAndLogAsTheEmbeddedEngine) {
  const CompanyRun expected = RunOnDemoCompany("");
  const CompanyRun odbc = RunOnDemoCompany(Dsn("same"));

  ASSERT_FALSE(odbc.run.raised) << odbc.run.error;
  EXPECT_EQ(odbc.run.resultMessage, expected.run.resultMessage);
  EXPECT_EQ(odbc.run.resultCode, expected.run.resultCode);
  EXPECT_NE(odbc.run.resultMessage.find("Commits: 1 Records"), std::string::npos)
      << odbc.run.resultMessage;
  EXPECT_NE(odbc.ledgerAfter, odbc.ledgerBefore);
  EXPECT_EQ(odbc.ledgerAfter, expected.ledgerAfter);
  ExpectSameLines(ComparableLines(expected.run.log), ComparableLines(odbc.run.log));

  EXPECT_GT(odbc.sent.insertRows, 100);
  EXPECT_GE(odbc.sent.updateRows, 2);
  if (std::string(GetParam()) == "1") {
    EXPECT_EQ(odbc.sent.insertExecutions, odbc.sent.insertRows);
    EXPECT_EQ(odbc.sent.updateExecutions, odbc.sent.updateRows);
  } else {
    EXPECT_LT(odbc.sent.insertExecutions, odbc.sent.insertRows);
    EXPECT_LT(odbc.sent.updateExecutions, odbc.sent.updateRows);
  }
  RecordProperty("insertRows", std::to_string(odbc.sent.insertRows));
  RecordProperty("insertExecutions", std::to_string(odbc.sent.insertExecutions));
  RecordProperty("updateRows", std::to_string(odbc.sent.updateRows));
  RecordProperty("updateExecutions", std::to_string(odbc.sent.updateExecutions));
}

// A run through the driver that a trigger's `refusal` failed: nothing of it
// stays, and its result and failure lines are the embedded engine's.
void ExpectRolledBackAsOnTheEmbeddedEngine(const CompanyRun& odbc, const CompanyRun& expected,
                                           const char* refusal) {
  ASSERT_FALSE(odbc.run.raised) << odbc.run.error;
  EXPECT_EQ(odbc.ledgerAfter, odbc.ledgerBefore);
  EXPECT_EQ(odbc.run.resultMessage, expected.run.resultMessage);
  for (const char* mark : {"RollBack !!", refusal, "失败"}) {
    EXPECT_EQ(LogLinesWith(odbc.run.log, mark), LogLinesWith(expected.run.log, mark)) << mark;
  }
  EXPECT_FALSE(LogLinesWith(odbc.run.log, refusal).empty());
}

TEST_P(OdbcRebuildTest, ARowRefusedInsideAnArrayRollsEverythingBack) {
  // The tenth sales-invoice ledger row of the run is refused.
  const std::string trigger =
      "CREATE TRIGGER refuse_row BEFORE INSERT ON ACRLB WHEN NEW.LB002='61' AND "
      "(SELECT COUNT(*) FROM ACRLB WHERE LB002='61' AND LB020>='20240101')=9 "
      "BEGIN SELECT RAISE(ABORT, 'row refused'); END;";
  const CompanyRun expected = RunOnDemoCompany("", trigger);
  const CompanyRun odbc = RunOnDemoCompany(Dsn("fail"), trigger);
  ExpectRolledBackAsOnTheEmbeddedEngine(odbc, expected, "row refused");
}

// A preview compares in the database with statements of its own (temporary
// tables, grouped fingerprints, the rows that differ read by key): through the
// driver it lists the same rows.
TEST_P(OdbcRebuildTest, PreviewListsTheSameRowsAsTheEmbeddedEngine) {
  const std::string edits =
      "UPDATE ACRLB SET LB013=LB013+1 WHERE rowid IN (SELECT rowid FROM ACRLB WHERE "
      "LB020>='20240101' ORDER BY rowid LIMIT 3);"
      "DELETE FROM ACRLC WHERE rowid IN (SELECT rowid FROM ACRLC WHERE LC029>='20240101' "
      "ORDER BY rowid LIMIT 2);";
  const auto preview = [&](const std::string& dsn) {
    DemoCompany company(dsn);
    company.Company().Exec(edits);
    const std::string ledger = company.Ledger();
    setenv("KVL_RUN_MODE", "preview", 1);
    const RebuildRun run =
        company.Company().Run(RebuildFixture::JobParams(Variant("202401"), Variant("")));
    unsetenv("KVL_RUN_MODE");
    EXPECT_FALSE(run.raised) << run.error;
    EXPECT_NE(run.resultMessage.find("Commits: 0 Records, RollBacks: 0 Records"), std::string::npos)
        << run.resultMessage;
    EXPECT_EQ(company.Ledger(), ledger);
    std::ifstream in(company.Company().Folder() + "/logs/Q1T1-preview.csv", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> embedded = preview("");
  const std::vector<std::string> odbc = preview(Dsn("preview"));
  EXPECT_GE(embedded.size(), 1u + 2 + 3);
  EXPECT_EQ(odbc, embedded);
}

TEST_P(OdbcRebuildTest, AnUpdateRefusedInsideAnArrayRollsEverythingBack) {
  // The second ledger row that the run updates is refused, in the array of
  // the first (the count is rolled back with the rest).
  const std::string trigger =
      "CREATE TABLE updates_seen (n INTEGER); INSERT INTO updates_seen VALUES (0);"
      "CREATE TRIGGER count_update AFTER UPDATE ON ACRLB "
      "BEGIN UPDATE updates_seen SET n = n + 1; END;"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON ACRLB WHEN (SELECT n FROM updates_seen)=1 "
      "BEGIN SELECT RAISE(ABORT, 'update refused'); END;";
  const CompanyRun expected = RunOnDemoCompany("", trigger);
  const CompanyRun odbc = RunOnDemoCompany(Dsn("failupdate"), trigger);
  ExpectRolledBackAsOnTheEmbeddedEngine(odbc, expected, "update refused");
  if (HasFatalFailure()) return;
  if (std::string(GetParam()) != "1") {
    EXPECT_LT(odbc.sent.updateExecutions, odbc.sent.updateRows);
  }
}

INSTANTIATE_TEST_SUITE_P(ArraysAndSingleRows, OdbcRebuildTest, ::testing::Values("1000", "1"),
                         [](const auto& info) {
                           return std::string(info.param) == "1" ? "SingleRows" : "Arrays";
                         });

}  // namespace
}  // namespace kvl::test
