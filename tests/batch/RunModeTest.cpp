// The run modes a host asks for through KVL_RUN_MODE, the hooks around each
// transaction, and the run report left in KVL_RUN_REPORT, on real SQLite files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"
#include "config/ConfigTestSupport.h"
#include "kvl/Exception.h"

namespace kvl {
namespace {

using testing::JobRunParams;
using testing::TestJobDatabase;

// A single-pass job whose body writes one row to OUTBOX; the change hooks
// record when they run and what OUTBOX holds then.
class OneRowJob : public TdmBatch {
 public:
  explicit OneRowJob(const TestJobDatabase& db) : db_(db) {
    dbBatch->SetConnectionString(db.ConnectionString());
  }
  void InitRun() override {
    TdmBatch::InitRun();
    SetBatchID("TST02");
    LogFolder = db_.LogFolder();
  }
  void PrepareBatch() override {
    TdmBatch::PrepareBatch();
    RecordLoopMode = false;
    AutoAudit = false;  // OUTBOX has no audit columns
  }
  void DoBatch() override { RunInTransaction(); }
  void BatchBody() override {
    SetQuerySQL(qryTemp, "INSERT INTO $$OUTBOX (ID) VALUES (7)");
    ResolveTablePrefix("qryTemp");
    ExecQuery(qryTemp, {});
    FailureFlag = fail;
  }
  void BeforeChanges() override { calls.push_back("Before:" + Outbox()); }
  void AfterChanges() override {
    calls.push_back("After:" + Outbox());
    Report.tables.push_back({"OUTBOX", 0, 1, {}});
  }

  std::string Outbox() {
    qryGetDay->SetSQLText("SELECT COUNT(*) AS N FROM COMP.dbo.OUTBOX");
    qryGetDay->Open();
    const std::string rows = qryGetDay->FieldByName("N").AsString();
    qryGetDay->Close();
    return rows;
  }

  bool fail = false;
  std::vector<std::string> calls;

 private:
  const TestJobDatabase& db_;
};

TEST(RunModeTest, EachModeAndTheHooksAroundItsTransaction) {
  const struct {
    const char* mode;  // KVL_RUN_MODE; nullptr: unset
    bool fail;         // the body sets FailureFlag
    std::vector<std::string> calls;
    std::string outbox;  // rows after the run
    int commits;
    bool previewLine;
  } cases[] = {
      {nullptr, false, {"Before:0", "After:1"}, "1", 1, false},
      {"commit", false, {"Before:0", "After:1"}, "1", 1, false},
      {"preview", false, {"Before:0", "After:1"}, "0", 0, true},
      // a failed body is rolled back without asking the job for its changes
      {"preview", true, {"Before:0"}, "0", 0, false},
      {"commit", true, {"Before:0"}, "0", 0, false},
  };
  for (const auto& c : cases) {
    TestJobDatabase db;
    const test::ScopedEnvVar mode(kRunModeVariable,
                                  c.mode ? std::optional<std::string>(c.mode) : std::nullopt);
    OneRowJob job(db);
    job.fail = c.fail;
    job.RunBatch(JobRunParams({Variant("Y"), Variant("")}));
    const std::string label = std::string(c.mode ? c.mode : "unset") + (c.fail ? " failing" : "");
    EXPECT_EQ(job.calls, c.calls) << label;
    EXPECT_EQ(job.Outbox(), c.outbox) << label;
    EXPECT_EQ(job.Commits, c.commits) << label;
    EXPECT_EQ(job.Rollbacks, 0) << label;
    EXPECT_EQ(job.Mode,
              c.mode && std::string(c.mode) == "preview" ? RunMode::Preview : RunMode::Commit)
        << label;
    const std::string log = TestJobDatabase::ReadFile(db.LogFolder() + "Q1T1.htm");
    EXPECT_EQ(log.find("Preview: RollBack, nothing written !!") != std::string::npos, c.previewLine)
        << label;
    EXPECT_EQ(log.find("Commit !!") != std::string::npos, c.commits > 0) << label;
  }
}

TEST(RunModeTest, AModeItDoesNotKnowStopsTheRunBeforeItStarts) {
  TestJobDatabase db;
  const test::ScopedEnvVar mode(kRunModeVariable, std::string("dry-run"));
  OneRowJob job(db);
  try {
    job.RunBatch(JobRunParams({Variant("Y"), Variant("")}));
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find("'dry-run'"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(job.calls.empty());
  EXPECT_EQ(job.Outbox(), "0");
}

TEST(RunModeTest, TheRunReportIsWrittenForTheHost) {
  TestJobDatabase db;
  const std::string reportFile = db.Folder() + "/report.json";
  const test::ScopedEnvVar report(kRunReportVariable, reportFile);
  const test::ScopedEnvVar mode(kRunModeVariable, std::string("preview"));
  OneRowJob job(db);
  job.RunBatch(JobRunParams({Variant("Y"), Variant("")}));
  const nlohmann::json object = nlohmann::json::parse(TestJobDatabase::ReadFile(reportFile));
  EXPECT_EQ(object.at("mode"), "preview");
  EXPECT_EQ(object.at("logFile"), db.LogFolder() + "Q1T1.htm");
  EXPECT_EQ(object.at("logFolder"), db.LogFolder());
  EXPECT_EQ(
      object.at("tables"),
      nlohmann::json::parse(R"([{"table": "OUTBOX", "before": 0, "after": 1, "kinds": []}])"));
}

// The report names the log file only when the run wrote one: a run whose log
// was switched off, or whose log name could not be used, names none.
TEST(RunModeTest, TheReportNamesALogFileOnlyWhenOneWasWritten) {
  TestJobDatabase db;
  const std::string reportFile = db.Folder() + "/report.json";
  const test::ScopedEnvVar report(kRunReportVariable, reportFile);
  const struct {
    std::string queueID;
    std::string logSwitch;
    std::string logFile;
  } cases[] = {
      {"Q1", "Y", db.LogFolder() + "Q1T1.htm"},
      {"Q2", "N", ""},
      {"Q/3", "Y", ""},
  };
  for (const auto& c : cases) {
    OneRowJob job(db);
    job.RunBatch(Variant::ArrayOf({Variant(c.queueID), Variant("C01"), Variant("U1"),
                                   Variant::ArrayOf({Variant(c.logSwitch), Variant("")}),
                                   Variant("COMP"), Variant("T1")}));
    const nlohmann::json object = nlohmann::json::parse(TestJobDatabase::ReadFile(reportFile));
    EXPECT_EQ(object.at("logFile"), c.logFile) << c.queueID;
    EXPECT_EQ(object.at("logFolderFull"), false) << c.queueID;
    EXPECT_EQ(std::filesystem::exists(db.LogFolder() + c.queueID + "T1.htm"), !c.logFile.empty())
        << c.queueID;
  }
}

// The report replaces whatever is at its name: a link planted there is not
// followed, and what it points to keeps its bytes.
TEST(RunModeTest, TheRunReportReplacesALinkAtItsName) {
  TestJobDatabase db;
  const std::string victim = db.Folder() + "/victim.txt";
  std::ofstream(victim) << "precious";
  const std::string reportFile = db.Folder() + "/report.json";
  std::filesystem::create_symlink(victim, reportFile);
  const test::ScopedEnvVar report(kRunReportVariable, reportFile);
  OneRowJob job(db);
  job.RunBatch(JobRunParams({Variant("Y"), Variant("")}));
  EXPECT_FALSE(std::filesystem::is_symlink(reportFile));
  EXPECT_EQ(TestJobDatabase::ReadFile(victim), "precious");
  EXPECT_EQ(nlohmann::json::parse(TestJobDatabase::ReadFile(reportFile)).at("mode"), "commit");
}

}  // namespace
}  // namespace kvl
