// One rebuild of a company at a time: a run waits a bounded time for the write
// lock of the company database and then gives up with a message that says why;
// two rebuilds started together through the host both complete, one after the
// other, and leave the ledger of one run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

// A second connection to the company database that holds its write lock.
class WriteLockHolder {
 public:
  // BEGIN IMMEDIATE takes the database's write lock at once rather than at the first write. The
  // rebuild's own connection therefore cannot start writing until Release is called, and the test
  // is marked failed if the lock cannot be taken.
  explicit WriteLockHolder(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~WriteLockHolder() { sqlite3_close(db_); }
  // ROLLBACK ends the empty transaction and frees the write lock. Nothing was written, so nothing
  // is lost. It is also called from a second thread in the waiting test.
  void Release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
};

class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    company_.SeedDocumentTypes();
    company_.Exec(
        "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA083,TA029) VALUES "
        "('61','SI1','20040310','C1','Y','1','N',10)");
  }
  // Clearing the wait setting keeps one test's value out of the tests that run after it in the
  // same process.
  void TearDown() override { unsetenv("KVL_RUN_LOCK_WAIT"); }

  // The run must open this same file, or the holder's lock would not stand in its way.
  std::string CompanyDb() const { return company_.Folder() + "/data/" + kCompany + ".db"; }

  RebuildFixture company_;
};

TEST_F(RunLockTest, GivesUpWithAMessageWhenTheCompanyStaysLocked) {
  // A one-second wait. The test then checks that at least 900 ms passed, so the run must have
  // actually waited before giving up rather than failing at once.
  setenv("KVL_RUN_LOCK_WAIT", "1", 1);
  const std::string before = company_.LedgerSnapshot();
  // The holder is created before the run and released only after it returns, so the lock is held
  // for the whole run.
  WriteLockHolder other(CompanyDb());
  const auto start = std::chrono::steady_clock::now();
  const RebuildRun run = RunFrom200403(company_);
  const auto waited = std::chrono::steady_clock::now() - start;
  other.Release();

  const std::string message =
      "Another rebuild of company database DEMO is running; gave up after waiting 1 s";
  EXPECT_NE(run.resultMessage.find(message), std::string::npos) << run.resultMessage;
  const auto lines = LogLinesWith(run.log, message);
  ASSERT_FALSE(lines.empty()) << run.log;
  // Log lines are split on "\n" and keep their "\r", so an exact match shows the message stands on
  // a line by itself.
  EXPECT_EQ(lines.front(), message + "\r");  // a line of its own
  // No DELETE in the log means no step of the rebuild started.
  EXPECT_TRUE(LogLinesWith(run.log, "DELETE").empty()) << "no step ran";
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(company_.LedgerSnapshot(), before);
}

TEST_F(RunLockTest, WaitsForALockReleasedDuringTheWait) {
  // Twenty seconds is far more than the 700 ms before release, so the run should get the lock well
  // within its wait.
  setenv("KVL_RUN_LOCK_WAIT", "20", 1);
  WriteLockHolder other(CompanyDb());
  // The lock is released from another thread while the main thread is blocked inside the run.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    other.Release();
  });
  const RebuildRun run = RunFrom200403(company_);
  release.join();
  EXPECT_NE(run.resultMessage.find("Commits: 1 Records"), std::string::npos) << run.resultMessage;
  EXPECT_EQ(company_.Rows("SELECT LB003 FROM ACRLB WHERE LB002='61'"),
            (std::vector<std::vector<std::string>>{{"SI1"}}));
}

TEST_F(RunLockTest, TwoRebuildsStartedTogetherBothComplete) {
  const std::string host = std::string(KVL_BUILD_BIN_DIR) + "/rqx-host";
  const std::string library = std::string(KVL_BUILD_LIB_DIR) + "/RQX40S.so";
  if (!std::filesystem::exists(host) || !std::filesystem::exists(library)) {
    GTEST_SKIP() << "host or job library not built";
  }
  // A ledger large enough that the two runs overlap.
  std::string seed = "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA083,TA029) VALUES ";
  // These are SI2 to SI3000; with SI1 from SetUp the ledger holds 3000 invoices.
  for (int i = 2; i <= 3000; ++i) {
    seed += std::string(i > 2 ? "," : "") + "('61','SI" + std::to_string(i) +
            "','20040311','C1','Y','1','N',10)";
  }
  company_.Exec(seed);
  auto run = [&](const std::string& queue) {
    return "KVL_REGISTRY_FILE=" + company_.Folder() + "/registry.reg " + host + " run " + library +
           " --queue-id " + queue +
           " --company DEMO --user DS --connection DEMO --run-tag T"
           " --job-params '[\"\", \"200403\", \"\", \"Y\", \"\"]' > " +
           company_.Folder() + "/" + queue + ".out 2>&1";
  };
  // A bare wait returns 0 whatever the two runs return, so the assert only shows that the shell
  // ran. Success of each run is read from its output file below.
  const std::string both = "(" + run("A") + ") & (" + run("B") + ") & wait";
  ASSERT_EQ(std::system(both.c_str()), 0);
  for (const char* queue : {"A", "B"}) {
    std::ifstream in(company_.Folder() + "/" + queue + ".out");
    const std::string output((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(output.find("Commits: 1 Records, RollBacks: 0 Records"), std::string::npos)
        << queue << ": " << output;
  }
  // 3000 rows, all with distinct numbers, is the ledger of one run. Had the runs' writes been
  // added together, numbers would repeat.
  EXPECT_EQ(company_.Rows("SELECT COUNT(*), COUNT(DISTINCT LB003) FROM ACRLB WHERE LB002='61'"),
            (std::vector<std::vector<std::string>>{{"3000", "3000"}}));
}

}  // namespace
}  // namespace kvl::test
