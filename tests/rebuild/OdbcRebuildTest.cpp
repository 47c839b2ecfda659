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
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "data/OdbcEngine.h"
#include "platform/Env.h"
#include "platform/RunSettings.h"
#include "rebuild/RQX40SD.h"
#include "rebuild/RebuildFixture.h"
#include "support/OdbcSandbox.h"
#include "support/VariableEnv.h"

namespace kvl::test {
namespace {

// A demo company, on the embedded engine or (with a DSN) on the ODBC driver;
// production-shaped with `generatorOptions` "--production-shaped".
class DemoCompany {
 public:
  explicit DemoCompany(const std::string& dsn = "", int documents = 240,
                       const std::string& generatorOptions = "") {
    const std::string data = company_.Folder() + "/data";
    const std::string schema = KVL_SCHEMA_DIR;
    const std::string command =
        "python3 " + schema + "/../tools/demo/make-company.py --schema-dir " + schema +
        " --data-dir " + data + " --main VELMORA --company DEMO --documents " +
        std::to_string(documents) + " " + generatorOptions + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    if (!dsn.empty()) company_.UseOdbcDsn(dsn);
  }

  const RebuildFixture& Company() const { return company_; }

  // The four ledger tables without the audit columns (their time stamps differ
  // from run to run); every number with all its digits when `exact`.
  std::string Ledger(bool exact = false) const {
    std::string text;
    const std::pair<const char*, const char*> tables[] = {{"ACRLB", kLedgerColumns},
                                                          {"ACPLB", kLedgerColumns},
                                                          {"ACRLC", kWriteOffColumns},
                                                          {"ACPLC", kWriteOffColumns}};
    for (const auto& [table, columns] : tables) {
      text += std::string("[") + table + "]\n";
      const std::string sql =
          std::string("SELECT ") + columns + " FROM " + table + " ORDER BY " + columns;
      for (const auto& row : exact ? company_.ExactValues(sql) : company_.Values(sql)) {
        for (const auto& value : row) text += value + "|";
        text += "\n";
      }
    }
    return text;
  }

 private:
  RebuildFixture company_;
};

// The log lines with the run's time stamps, durations and folders blanked out. The log's
// dates and times drop leading zeros ("2027/1/5 0:11:15").
std::vector<std::string> ComparableLines(const std::string& log) {
  // Each company's temporary folder (named in edition 7.0's warning).
  static const std::regex folders(R"(rqx40-test-[A-Za-z0-9]+)");
  static const std::regex stamps(R"(\d{17}|\d{4}[-/]\d{1,2}[-/]\d{1,2}|\d{1,2}:\d\d:\d\d(\.\d+)?)");
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_replace(std::regex_replace(line, stamps, "#"), folders, "#"));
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

// The process environment with the array size of the test's runs.
class ArraySizeEnv : public testing::VariableEnv {
 public:
  explicit ArraySizeEnv(std::string rows) : VariableEnv(kOdbcArraySizeVariable, std::move(rows)) {}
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

struct DemoRun {
  std::string setupSql;
  int documents = 240;
  std::string generatorOptions;
  std::function<void(TdmRQX40&)> configure;
  bool exactLedger = false;
  Edition edition = Edition::V90;
};

CompanyRun RunOnDemoCompany(const std::string& dsn, const DemoRun& how) {
  DemoCompany company(dsn, how.documents, how.generatorOptions);
  if (!how.setupSql.empty()) company.Company().Exec(how.setupSql);
  CompanyRun result;
  result.ledgerBefore = company.Ledger(how.exactLedger);
  const OdbcCounters before = OdbcExecutionCounters();
  result.run = company.Company().Run(RebuildFixture::JobParams(Variant("202401"), Variant("")),
                                     how.edition, how.configure);
  const OdbcCounters after = OdbcExecutionCounters();
  result.sent = {
      after.executions - before.executions, after.insertExecutions - before.insertExecutions,
      after.insertRows - before.insertRows, after.updateExecutions - before.updateExecutions,
      after.updateRows - before.updateRows};
  result.ledgerAfter = company.Ledger(how.exactLedger);
  return result;
}

CompanyRun RunOnDemoCompany(const std::string& dsn, const std::string& setupSql = "") {
  DemoRun how;
  how.setupSql = setupSql;
  return RunOnDemoCompany(dsn, how);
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

// What a read gives decides: the driver gives numbers back with 15
// significant digits, so after the first two lines the adjustment row's LB019
// reads -857108.67742, and the third line adds to that (-62306.087419999996),
// not to the sum as computed, -857108.6774200001 (-62306.087420000113).
TEST_P(OdbcRebuildTest, AnAdjustmentAddsToItsRowAsAReadGivesIt) {
  RebuildFixture company;
  company.SeedAdjustmentLines(
      "I1", {{"I1", "-169457.917052"}, {"I1", "-687650.760368"}, {"I1", "794802.59"}});
  company.UseOdbcDsn(Dsn("adjust"));
  RunFrom200403(company);
  EXPECT_EQ(company.ExactValues("SELECT LB019 FROM ACRLB WHERE LB001='C'"),
            (std::vector<std::vector<std::string>>{{"-62306.087419999996"}}));
}

// Through the driver, under a case-insensitive collation, LE007 "si01" and
// "SI01" are one key read in one block of keys: one row of kind "C".
TEST_P(OdbcRebuildTest, TwoSpellingsOfAKeyAreOneKeyUnderACaseInsensitiveCollation) {
  testing::VariableEnv collation(kCollationVariable, "case-insensitive", &env_);
  const ScopedEnv scoped(collation);
  RebuildFixture company;
  company.SeedAdjustmentLines("SI01", {{"SI01", "30"}, {"si01", "20"}});
  company.UseOdbcDsn(Dsn("collation"));
  RunFrom200403(company);
  EXPECT_EQ(company.Values("SELECT UPPER(LB010), LB019 FROM ACRLB WHERE LB001='C'"),
            (std::vector<std::vector<std::string>>{{"SI01", "50"}}));
}

// On a company that stores amounts as a production server does (two decimals,
// rates six), every column of the four ledger tables and the log are the same
// on the embedded engine (one key per block), through the driver with arrays
// and blocks of 256 keys, and with single rows and blocks of one key.
class OdbcRebuildShapedTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testing::OdbcSandbox::ForThisProcess().HasSqliteDriver()) {
      GTEST_SKIP() << "SQLite ODBC driver (libsqliteodbc) not installed";
    }
  }
};

// The run `shaped` under `collation`: every ledger column and the log alike on
// the three engines and modes.
void ExpectRebuiltExactlyAlike(const DemoRun& shaped, const char* collation) {
  testing::VariableEnv collationEnv(kCollationVariable, collation);
  const ScopedEnv scopedCollation(collationEnv);
  const CompanyRun embedded = RunOnDemoCompany("", shaped);
  const auto throughDriver = [&](const char* arrayRows, const std::string& dsn, size_t keys) {
    testing::VariableEnv arraySize(kOdbcArraySizeVariable, arrayRows, &collationEnv);
    const ScopedEnv scoped(arraySize);
    DemoRun how = shaped;
    how.configure = [keys](TdmRQX40& module) { module.KeysPerBlockRead = keys; };
    return RunOnDemoCompany(dsn, how);
  };
  static int count = 0;
  const std::string dsn = "RQX40_shaped" + std::to_string(++count);
  const CompanyRun arrays = throughDriver("1000", dsn + "arrays", 256);
  const CompanyRun single = throughDriver("1", dsn + "single", 1);
  for (const CompanyRun* odbc : {&arrays, &single}) {
    ASSERT_FALSE(odbc->run.raised) << odbc->run.error;
    EXPECT_EQ(odbc->run.resultMessage, embedded.run.resultMessage);
    EXPECT_NE(odbc->ledgerAfter, odbc->ledgerBefore);
    EXPECT_EQ(odbc->ledgerAfter, embedded.ledgerAfter);
    ExpectSameLines(ComparableLines(embedded.run.log), ComparableLines(odbc->run.log));
  }
  EXPECT_LT(arrays.sent.insertExecutions, arrays.sent.insertRows);
  EXPECT_EQ(single.sent.insertExecutions, single.sent.insertRows);
}

TEST_P(OdbcRebuildShapedTest, ProductionShapedCompanyIsRebuiltExactlyAlike) {
  for (const Edition edition : {Edition::V90, Edition::V70}) {
    SCOPED_TRACE(edition == Edition::V90 ? "edition 9.0" : "edition 7.0");
    DemoRun shaped;
    shaped.documents = 2000;
    shaped.generatorOptions = "--production-shaped";
    shaped.exactLedger = true;
    shaped.edition = edition;
    ExpectRebuiltExactlyAlike(shaped, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Collations, OdbcRebuildShapedTest,
                         ::testing::Values("binary", "case-insensitive"), [](const auto& info) {
                           return std::string(info.param) == "binary" ? "Binary"
                                                                      : "CaseInsensitive";
                         });

// A row refused inside an array: the log ends at the refused statement, then
// the failure lines, as on the embedded engine and with single rows, whether
// the row is the first, one in the middle or the last of its array of 8.
TEST(OdbcRebuildLogTest, TheLogOfAFailedArrayEndsAtTheRefusedStatement) {
  if (!testing::OdbcSandbox::ForThisProcess().HasSqliteDriver()) {
    GTEST_SKIP() << "SQLite ODBC driver (libsqliteodbc) not installed";
  }
  for (const int refused : {1, 4, 8}) {
    SCOPED_TRACE(refused);
    // The refused-th ledger row of the run, in the first array of 2-1's inserts.
    const std::string trigger =
        "CREATE TRIGGER refuse_row BEFORE INSERT ON ACRLB WHEN (SELECT COUNT(*) FROM ACRLB "
        "WHERE LB020>='20240101')=" +
        std::to_string(refused - 1) + " BEGIN SELECT RAISE(ABORT, 'row refused'); END;";
    const CompanyRun embedded = RunOnDemoCompany("", trigger);
    std::vector<CompanyRun> odbc;
    for (const char* rows : {"8", "1"}) {
      ArraySizeEnv arraySize(rows);
      const ScopedEnv scoped(arraySize);
      static int count = 0;
      odbc.push_back(RunOnDemoCompany("RQX40_log" + std::to_string(++count), trigger));
    }
    const std::vector<std::string> expected = ComparableLines(embedded.run.log);
    const auto refusedLine = std::find_if(
        expected.begin(), expected.end(),
        [](const std::string& line) { return line.find("失败") != std::string::npos; });
    ASSERT_NE(refusedLine, expected.end());
    ASSERT_NE(refusedLine, expected.begin());
    // The last statement before the failure lines is the refused insert.
    const auto lastStatement = std::find_if(
        std::make_reverse_iterator(refusedLine), expected.rend(),
        [](const std::string& line) { return line.find("INSERT INTO") != std::string::npos; });
    ASSERT_NE(lastStatement, expected.rend());
    EXPECT_NE(lastStatement->find("INSERT INTO DEMO.dbo.ACRLB"), std::string::npos)
        << *lastStatement;
    for (const CompanyRun& run : odbc) {
      ASSERT_FALSE(run.run.raised) << run.run.error;
      EXPECT_EQ(run.ledgerAfter, run.ledgerBefore);
      ExpectSameLines(expected, ComparableLines(run.run.log));
    }
    EXPECT_LT(odbc[0].sent.insertExecutions, odbc[0].sent.insertRows);
  }
}

INSTANTIATE_TEST_SUITE_P(ArraysAndSingleRows, OdbcRebuildTest, ::testing::Values("1000", "1"),
                         [](const auto& info) {
                           return std::string(info.param) == "1" ? "SingleRows" : "Arrays";
                         });

}  // namespace
}  // namespace kvl::test
