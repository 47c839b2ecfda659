// The run driver, the record loop, the transaction wrappers and the result texts
// of TdmBatch, driven through a small job module against real SQLite files.
#include "batch/BaseBatchSD.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include "batch/TestJobDatabase.h"

namespace kvl {
namespace {

using testing::JobRunParams;
using testing::TestJobDatabase;
using Calls = std::vector<std::string>;

// A job that records its hooks. Its statements name the company tables with
// "$$"; a record's body writes the record's ID to OUTBOX and then does what
// the test asks for that ID.
class RecordingJob : public TdmBatch {
 public:
  // The job keeps a reference to the test database, so that database must outlive it; the fixture
  // declares `db` before `job` so it is built first.
  explicit RecordingJob(const TestJobDatabase& db) : db_(db) {
    dbBatch->SetConnectionString(db.ConnectionString());
  }

  // What the job does; set by the tests.
  std::string batchId = "TST01";
  // Only `$$ITEMS` goes through the connection prefix here, while `Write` names OUTBOX in full.
  std::string mainSql = "SELECT ID, A, B FROM $$ITEMS ORDER BY ID";
  std::string keyFields;
  bool singlePass = false;
  bool checkJob = true;
  // With `countCommits` off the records are still committed, as the outbox shows in that test, but
  // the counts entry stays at zero, so the counting happens in the base BeforeOneBatch.
  bool countCommits = true;         // BeforeOneBatch calls the default
  std::set<int> skipIds;            // BeforeOneBatch answers false
  // `erase` succeeds only the first time, so each listed record runs exactly twice; left set,
  // `AdvanceRecord = false` would hold the loop on that record forever.
  std::set<int> repeatOnceIds;      // AdvanceRecord cleared the first time
  std::set<int> raiseIds;           // the body raises after writing
  std::set<int> failIds;            // the body sets FailureFlag after writing
  std::set<int> hookRaiseIds;       // BeforeOneBatch raises
  std::function<void()> batchBody;  // single-pass body after writing ID 0
  std::function<void()> beforeBatch;

  // What happened.
  Calls calls;
  std::vector<int> bodyIds;
  bool flagInAfterBatch = false;
  bool runInTransactionResult = false;

  // The base InitRun runs first, so the batch ID and log folder set here are not overwritten; the
  // log folder points into the test database's folder, where `LogText` reads it.
  void InitRun() override {
    TdmBatch::InitRun();
    SetBatchID(batchId);
    LogFolder = db_.LogFolder();
    calls.push_back("InitRun");
  }
  void StartServices() override {
    TdmBatch::StartServices();
    calls.push_back("StartServices");
  }
  bool CheckRunParams() override {
    calls.push_back("CheckRunParams");
    return TdmBatch::CheckRunParams();
  }
  bool CheckJobParams() override {
    calls.push_back("CheckJobParams");
    return TdmBatch::CheckJobParams() && checkJob;
  }
  void StartCustomTxnManager() override {
    TdmBatch::StartCustomTxnManager();
    calls.push_back("StartCustomTxnManager");
  }
  void PrepareBatch() override {
    TdmBatch::PrepareBatch();
    calls.push_back("PrepareBatch");
    // Chooses between the per-record loop (BeforeOneBatch/DoOneBatch/AfterOneBatch) and the single
    // pass through DoBatch and BatchBody.
    RecordLoopMode = !singlePass;
    KeyFields = keyFields;
    SetQuerySQL(qryMain, mainSql);
  }
  void BeforeBatch() override {
    calls.push_back("BeforeBatch");
    if (beforeBatch) beforeBatch();
  }
  bool BeforeOneBatch() override {
    calls.push_back("BeforeOneBatch");
    // The base hook runs before the test's checks, so a record whose hook then raises or is
    // refused has already passed through it.
    const bool process = countCommits ? TdmBatch::BeforeOneBatch() : true;
    const int id = static_cast<int>(qryMain->FieldByName("ID").AsInteger());
    if (hookRaiseIds.count(id) > 0) throw std::runtime_error("hook " + std::to_string(id));
    if (repeatOnceIds.erase(id) > 0) AdvanceRecord = false;
    return process && skipIds.count(id) == 0;
  }
  void DoOneBatch() override {
    calls.push_back("DoOneBatch");
    TdmBatch::DoOneBatch();
  }
  // The ID is written before raising or flagging, so the outbox shows afterwards whether that
  // record's work was rolled back or kept.
  void OneBatchBody() override {
    calls.push_back("OneBatchBody");
    const int id = static_cast<int>(qryMain->FieldByName("ID").AsInteger());
    bodyIds.push_back(id);
    Write(id);
    if (raiseIds.count(id) > 0) throw std::runtime_error("record " + std::to_string(id));
    if (failIds.count(id) > 0) FailureFlag = true;
  }
  void AfterOneBatch() override { calls.push_back("AfterOneBatch"); }
  void DoBatch() override {
    calls.push_back("DoBatch");
    // Kept so the single-pass cases can check what RunInTransaction answered.
    runInTransactionResult = RunInTransaction();
  }
  void BatchBody() override {
    calls.push_back("BatchBody");
    Write(0);
    if (batchBody) batchBody();
  }
  void AfterBatch() override {
    calls.push_back("AfterBatch");
    // The flag is captured here because the record-loop test finds FailureFlag false once the run
    // is over.
    flagInAfterBatch = FailureFlag;
  }

 private:
  void Write(int id) {
    qryTemp->SetSQLText("INSERT INTO COMP.dbo.OUTBOX (ID) VALUES (" + std::to_string(id) + ")");
    qryTemp->ExecSQL();
  }
  const TestJobDatabase& db_;
};

// Job parameters: the second element switches the log, the third becomes LastJobValue.
const std::vector<Variant> kLogOff = {Variant("2024"), Variant("N"), Variant("")};
const std::vector<Variant> kLogOn = {Variant("2024"), Variant("Y"), Variant("")};

// The counts entry that closes every ResultMessage; for example `Counts(2, 0)` is "Commits: 2
// Records, RollBacks: 0 Records; ".
std::string Counts(int commits, int rollbacks) {
  return "Commits: " + std::to_string(commits) +
         " Records, RollBacks: " + std::to_string(rollbacks) + " Records; ";
}

class BaseBatchSDTest : public ::testing::Test {
 protected:
  void AddItems(const std::string& values) {
    TestJobDatabase::Exec(db.CompanyDb(), "INSERT INTO ITEMS (ID, A, B) VALUES " + values);
  }
  std::vector<std::string> Outbox() {
    return TestJobDatabase::Column(db.CompanyDb(), "SELECT ID FROM OUTBOX ORDER BY ID");
  }
  std::string LogText() { return TestJobDatabase::ReadFile(db.LogFolder() + "Q1T1.htm"); }

  TestJobDatabase db;
  RecordingJob job{db};
};

// The hooks every run goes through, in this order, before BeforeBatch.
const Calls kPreparation = {"InitRun",        "StartServices",         "CheckRunParams",
                            "CheckJobParams", "StartCustomTxnManager", "PrepareBatch"};

Calls Concat(Calls head, const Calls& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Two records each pass the four per-record hooks and are committed one by one; the counts entry
// is the only result entry, so ResultCode holds one "E;-1; ".
TEST_F(BaseBatchSDTest, RecordLoopRunsHooksInOrderAndCommitsEveryRecord) {
  AddItems("(1, 'a', 'b'), (2, 'a', 'b')");
  job.RunBatch(JobRunParams(kLogOn));

  const Calls perRecord = {"BeforeOneBatch", "DoOneBatch", "OneBatchBody", "AfterOneBatch"};
  EXPECT_EQ(job.calls,
            Concat(Concat(Concat(Concat(kPreparation, {"BeforeBatch"}), perRecord), perRecord),
                   {"AfterBatch"}));
  EXPECT_EQ(Outbox(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(job.ResultMessage, Counts(2, 0));
  EXPECT_EQ(job.ResultCode, "E;-1; ");
  EXPECT_EQ(job.UserGroup, "G1");
  // The finish step leaves the connection closed and the progress form gone.
  EXPECT_FALSE(job.dbBatch->Connected());
  EXPECT_EQ(job.ProgressForm, nullptr);
  const std::string log = LogText();
  EXPECT_NE(log.find("Commit !!\r\nCommit !!\r\n" + std::string(69, '=') + "\r\n" + Counts(2, 0)),
            std::string::npos)
      << log;
}

TEST_F(BaseBatchSDTest, RecordLoopSkipsRepeatsAndRollsBackPerRecord) {
  // 2 and 3 lack a key field, 4 raises, 5 asks for a rollback, 6 is refused by
  // BeforeOneBatch, 7 is processed twice, 8 runs normally after all of that,
  // BeforeOneBatch raises for 9, and 10 still runs.
  AddItems(
      "(1, 'a', 'b'), (2, NULL, 'b'), (3, 'a', '  '), (4, 'a', 'b'), (5, 'a', 'b'),"
      "(6, 'a', 'b'), (7, 'a', 'b'), (8, 'a', 'b'), (9, 'a', 'b'), (10, 'a', 'b')");
  job.keyFields = "A,B";
  job.raiseIds = {4};
  job.failIds = {5};
  job.skipIds = {6};
  job.repeatOnceIds = {7};
  job.hookRaiseIds = {9};
  job.RunBatch(JobRunParams(kLogOn));

  // Records 2 and 3 never reach the body (NULL or blank key field), 6 is refused and 9's hook
  // raised; 4 and 5 ran but their writes were rolled back. That leaves 5 commits (1, 7, 7, 8, 10)
  // and 1 rollback, counted for record 4 alone.
  EXPECT_EQ(job.bodyIds, (std::vector<int>{1, 4, 5, 7, 7, 8, 10}));
  EXPECT_EQ(Outbox(), (std::vector<std::string>{"1", "7", "7", "8", "10"}));
  // The rollback's error is in the result and after "RollBack !!" in the log.
  EXPECT_EQ(job.ResultMessage, "RollBack !! record 4; " + Counts(5, 1));
  // The flag that record 5 set does not outlive its record.
  EXPECT_FALSE(job.FailureFlag);
  // Records 4 and 5 were rolled back: the run as a whole did not commit.
  EXPECT_EQ(job.Report.outcome, kOutcomeNotCommitted);
  EXPECT_EQ(job.Report.reason, "record 4");
  const std::string log = LogText();
  EXPECT_NE(log.find("Commit !!\r\nRollBack !!\r\nrecord 4\r\nCommit !!\r\n"), std::string::npos)
      << log;
  // The hook's error follows the fixed line, on a line of its own.
  EXPECT_NE(
      log.find("Commit !!\r\nBeforeOneBatch or AfterOneBatch Error!!\r\nhook 9\r\nCommit !!\r\n"),
      std::string::npos)
      << log;
}

// The error escapes RunBatch, but the finish step has already written the counts entry, closed
// qryMain and disconnected.
TEST_F(BaseBatchSDTest, AKeyFieldThatIsNoFieldEndsTheRunAfterTheFinishStep) {
  AddItems("(1, 'a', 'b')");
  job.keyFields = "A,NOSUCH";
  EXPECT_THROW(job.RunBatch(JobRunParams(kLogOn)), EDatabaseError);
  EXPECT_EQ(job.ResultMessage, Counts(0, 0));
  EXPECT_FALSE(job.qryMain->Active());
  EXPECT_FALSE(job.dbBatch->Connected());
}

TEST_F(BaseBatchSDTest, BeforeOneBatchWithoutTheDefaultCommitsWithoutCounting) {
  AddItems("(1, 'a', 'b'), (2, 'a', 'b')");
  job.countCommits = false;
  job.RunBatch(JobRunParams(kLogOff));
  EXPECT_EQ(Outbox(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(job.ResultMessage, Counts(0, 0));
}

// Both cases put one entry before the counts and never reach AfterBatch; `afterBatch` is compared
// with a count of 0 or 1.
TEST_F(BaseBatchSDTest, RecordLoopWithoutStatementOrRows) {
  struct Case {
    const char* name;
    std::string sql;
    std::string message;
    bool afterBatch;
  } cases[] = {
      {"no statement", "", "未指定SQL命令; ", false},
      {"no rows", "SELECT ID FROM $$ITEMS", "无符合的信息!!; ", false},
  };
  for (const Case& c : cases) {
    // A fresh module for each case against the same database files.
    RecordingJob run(db);
    run.mainSql = c.sql;
    run.RunBatch(JobRunParams(kLogOff));
    EXPECT_EQ(run.ResultMessage, c.message + Counts(0, 0)) << c.name;
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "AfterBatch"), c.afterBatch) << c.name;
  }
}

TEST_F(BaseBatchSDTest, SinglePassTransaction) {
  struct Case {
    const char* name;
    std::function<void(RecordingJob&)> body;
    bool result;
    int commits, rollbacks;
    bool flagInAfterBatch;
    std::vector<std::string> outbox;
    std::string entries;  // the result before the counts entry
    std::string outcome;
    std::string reason;
  } cases[] = {
      {"commits", [](RecordingJob&) {}, true, 1, 0, false, {"0"}, "", kOutcomeCommitted, ""},
      {"raises",
       [](RecordingJob&) { throw std::runtime_error("body"); },
       false,
       0,
       1,
       false,
       {},
       "RollBack !! body; ",
       kOutcomeNotCommitted,
       "body"},
      {"asks for a rollback",
       [](RecordingJob& j) { j.FailureFlag = true; },
       true,
       0,
       0,
       true,
       {},
       "",
       kOutcomeNotCommitted,
       "the job rolled its work back"},
  };
  // The three cases share one database, so each clears OUTBOX first.
  for (const Case& c : cases) {
    TestJobDatabase::Exec(db.CompanyDb(), "DELETE FROM OUTBOX");
    RecordingJob run(db);
    run.singlePass = true;
    // Captures the module and the case by reference; both outlive RunBatch.
    run.batchBody = [&run, &c] { c.body(run); };
    run.RunBatch(JobRunParams(kLogOff));
    EXPECT_EQ(run.calls,
              Concat(kPreparation, {"BeforeBatch", "DoBatch", "BatchBody", "AfterBatch"}))
        << c.name;
    // Raising makes RunInTransaction answer false and counts a rollback, while FailureFlag still
    // answers true but commits nothing and counts nothing, with its own reason in the report.
    EXPECT_EQ(run.runInTransactionResult, c.result) << c.name;
    EXPECT_EQ(run.ResultMessage, c.entries + Counts(c.commits, c.rollbacks)) << c.name;
    EXPECT_EQ(run.Report.outcome, c.outcome) << c.name;
    EXPECT_EQ(run.Report.reason, c.reason) << c.name;
    EXPECT_EQ(run.flagInAfterBatch, c.flagInAfterBatch) << c.name;
    EXPECT_EQ(Outbox(), c.outbox) << c.name;
    EXPECT_FALSE(run.dbBatch->Connected()) << c.name;
  }
}

// A reader of the company database inside a transaction: its shared lock
// keeps every writer from committing.
class ReaderHoldingTheFile {
 public:
  // Created inside the job's body, after its write, so the job's commit is the step that meets the
  // shared lock.
  explicit ReaderHoldingTheFile(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN; SELECT COUNT(*) FROM ITEMS", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  // The rollback ends the reader's transaction and so releases its lock.
  ~ReaderHoldingTheFile() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(BaseBatchSDTest, ACommitThatFailsSaysWhyAndVoidsTheCountsAfter) {
  job.singlePass = true;
  std::unique_ptr<ReaderHoldingTheFile> reader;
  job.batchBody = [&] {
    // A table entry as a job would add it; the failed commit must leave its after-count empty.
    job.Report.tables.push_back({"OUTBOX", 0, 1, {}});  // as a job counts its changes
    reader = std::make_unique<ReaderHoldingTheFile>(db.CompanyDb());
  };
  job.RunBatch(JobRunParams(kLogOn));
  // Releases the reader's lock before the outbox is read back.
  reader.reset();

  EXPECT_FALSE(job.runInTransactionResult);
  EXPECT_TRUE(Outbox().empty());
  // "database is locked" is SQLite's text for the busy commit, carried into both the result and
  // the report.
  const std::string reason = "Commit failed: database is locked";
  EXPECT_EQ(job.ResultMessage, "RollBack !! " + reason + "; " + Counts(0, 1));
  EXPECT_EQ(job.Report.outcome, kOutcomeNotCommitted);
  EXPECT_EQ(job.Report.reason, reason);
  ASSERT_EQ(job.Report.tables.size(), 1u);
  EXPECT_FALSE(job.Report.tables[0].after.has_value());
  const std::string log = LogText();
  EXPECT_NE(log.find("RollBack !!\r\n" + reason + "\r\n"), std::string::npos) << log;
}

// The connection is written into every statement as the table prefix: only a
// plain database name gets that far, and an empty one is reported as missing
// rather than failing at the user-group look-up.
TEST_F(BaseBatchSDTest, AConnectionThatIsNoPlainNameRunsNoStatement) {
  AddItems("(1, 'a', 'b')");
  const struct {
    std::string connection;
    std::string message;
  } cases[] = {
      {"", "No Connection !!; "},
      {"COMP.dbo.ADMMF WHERE 1=0 UNION SELECT 'x' --",
       "Connection 'COMP.dbo.ADMMF WHERE 1=0 UNION SELECT 'x' --' is no plain database name: "
       "character 5 (U+002E, '.') is not a letter, a digit, '_', '$' or '#' !!; "},
      {"CO\nMP", "Connection 'CO?MP' is no plain database name: character 3 (U+000A) is not"},
  };
  for (const auto& c : cases) {
    RecordingJob run(db);
    // A six-element run parameter array, with the connection as the fifth element and the job
    // parameters as the fourth.
    run.RunBatch(
        Variant::ArrayOf({Variant("Q1"), Variant("C01"), Variant("U1"), Variant::ArrayOf(kLogOn),
                          Variant(c.connection), Variant("T1")}));
    EXPECT_EQ(run.UserGroup, "") << c.connection;
    // Only a prefix is compared, so the third case pins the reason but not the rest of the text.
    EXPECT_EQ(run.ResultMessage.rfind(c.message, 0), 0u) << c.connection << "\n"
                                                         << run.ResultMessage;
    // The run stops at CheckRunParams, so the user-group look-up never runs and UserGroup stays
    // empty.
    EXPECT_EQ(run.calls, (Calls{"InitRun", "StartServices", "CheckRunParams"})) << c.connection;
    EXPECT_EQ(run.Report.outcome, kOutcomeNotCommitted);
  }
  EXPECT_TRUE(Outbox().empty());
}

// An error from BeforeBatch leaves RunBatch unchanged, yet the finish step still writes the zero
// counts, disconnects and logs them.
TEST_F(BaseBatchSDTest, AnErrorOfTheRunPhaseLeavesAfterTheFinishStep) {
  job.singlePass = true;
  job.beforeBatch = [] { throw std::runtime_error("before batch failed"); };
  try {
    job.RunBatch(JobRunParams(kLogOn));
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "before batch failed");
  }
  EXPECT_EQ(job.ResultMessage, Counts(0, 0));
  EXPECT_FALSE(job.dbBatch->Connected());
  EXPECT_NE(LogText().find(Counts(0, 0)), std::string::npos);
}

// Parameters that cannot be read raise EVariantError naming the bad element before any hook; the
// earlier entry is gone, so results are cleared first, and no log file is made.
TEST_F(BaseBatchSDTest, RunParameterArrayThatCannotBeRead) {
  struct Case {
    const char* name;
    Variant params;
    const char* named;  // what the message must name
  } cases[] = {
      {"no array", Variant("Q1"), "Q1"},
      {"five elements",
       Variant::ArrayOf({Variant("Q1"), Variant("C01"), Variant("U1"), Variant(), Variant("COMP")}),
       "RunTag"},
      {"null user",
       Variant::ArrayOf({Variant("Q1"), Variant("C01"), Variant::Null(), Variant(), Variant("COMP"),
                         Variant("T1")}),
       "UserID"},
  };
  for (const Case& c : cases) {
    RecordingJob run(db);
    run.AddResultMessage("left from before");
    try {
      run.RunBatch(c.params);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EVariantError& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos)
          << c.name << ": " << error.what();
    }
    EXPECT_TRUE(run.calls.empty()) << c.name;
    EXPECT_EQ(run.ResultCode, "") << c.name;
    EXPECT_EQ(run.ResultMessage, "") << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(db.LogFolder()));
}

TEST_F(BaseBatchSDTest, MissingRequiredValuesEndTheRunAfterTheChecks) {
  AddItems("(1, 'a', 'b')");
  job.batchId = "";
  // An empty user ID plus the empty batch ID give two entries before the counts, hence three
  // "E;-1; " codes, and no log file is written.
  job.RunBatch(JobRunParams(kLogOn, ""));
  EXPECT_EQ(job.calls, (Calls{"InitRun", "StartServices", "CheckRunParams"}));
  EXPECT_EQ(job.ResultMessage, "No UserID !!; No BatchID !!; " + Counts(0, 0));
  EXPECT_EQ(job.ResultCode, "E;-1; E;-1; E;-1; ");
  EXPECT_TRUE(std::filesystem::is_empty(db.LogFolder()));
}

TEST_F(BaseBatchSDTest, AFailedJobCheckDoesNotRunALeftoverStatement) {
  AddItems("(1, 'a', 'b'), (2, 'a', 'b')");
  job.RunBatch(JobRunParams(kLogOff));
  ASSERT_EQ(job.ResultMessage, Counts(2, 0));

  // The second run of the same module: qryMain still holds the first run's statement.
  job.calls.clear();
  job.bodyIds.clear();
  job.checkJob = false;
  job.RunBatch(JobRunParams(kLogOff));
  EXPECT_EQ(job.calls, (Calls{"InitRun", "StartServices", "CheckRunParams", "CheckJobParams"}));
  EXPECT_TRUE(job.bodyIds.empty());
  EXPECT_EQ(job.ResultMessage, Counts(0, 0));
  // One code only: the failed check adds no entry of its own, and the first run's entries were
  // cleared.
  EXPECT_EQ(job.ResultCode, "E;-1; ");
  EXPECT_FALSE(job.dbBatch->Connected());
}

TEST_F(BaseBatchSDTest, LogSwitchAndLastJobValue) {
  struct Case {
    std::vector<Variant> jobParams;
    bool logEnabled;
    std::string lastValue;
  } cases[] = {
      {{Variant("2024"), Variant(" N "), Variant(" next ")}, false, "next"},
      {{Variant("2024"), Variant("n"), Variant(7)}, true, "7"},
      {{Variant("only")}, false, ""},
  };
  for (const Case& c : cases) {
    RecordingJob run(db);
    run.RunBatch(JobRunParams(c.jobParams));
    EXPECT_EQ(run.LogEnabled, c.logEnabled) << c.lastValue;
    EXPECT_EQ(run.LastJobValue, c.lastValue);
    EXPECT_TRUE(run.ParamsParsed);
  }
}

// A blank text clears both results; a text equal to or contained in an earlier entry adds its code
// but no message; the comparison is case-sensitive; outer whitespace and line breaks are trimmed
// while inner ones stay.
TEST(AddResultMessageTest, EntriesAndRepeats) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string code;
    std::string message;
  } cases[] = {
      {"blanks clear", {"A", " \r\n "}, "", ""},
      {"repeat", {"A", "A"}, "E;-1; E;-1; ", "A; "},
      {"contained", {"AB", "A"}, "E;-1; E;-1; ", "AB; "},
      {"case matters", {"AB", "a"}, "E;-1; E;-1; ", "AB; a; "},
      {"line breaks", {" first\r\nsecond\r\n"}, "E;-1; ", "first\r\nsecond; "},
  };
  for (const Case& c : cases) {
    TdmBatch module;
    for (const std::string& text : c.texts) module.AddResultMessage(text);
    EXPECT_EQ(module.ResultCode, c.code) << c.name;
    EXPECT_EQ(module.ResultMessage, c.message) << c.name;
  }
}

// The module's components, in the order checked; the four working queries are bound to dbBatch
// with no SQL, while qryGetDay comes with its statement set.
TEST(TdmBatchTest, DesignedComponents) {
  TdmBatch module;
  std::vector<std::string> names;
  for (int i = 0; i < module.ComponentCount(); ++i) names.push_back(module.Components(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"dbBatch", "qryMain", "qryOther", "qryTemp", "qryMsg",
                                             "qryGetDay"}));
  EXPECT_EQ(module.dbBatch->IsolationLevel(), TIsolationLevel::ReadUncommitted);
  EXPECT_FALSE(module.dbBatch->LoginPrompt());
  for (TKvADOQuery* query : {module.qryMain, module.qryOther, module.qryTemp, module.qryMsg}) {
    EXPECT_EQ(query->Connection(), module.dbBatch);
    EXPECT_EQ(query->SQLLineCount(), 0) << query->Name();
  }
  EXPECT_EQ(module.qryGetDay->SQLText(), "Select TODAY=getdate()");
}

}  // namespace
}  // namespace kvl
