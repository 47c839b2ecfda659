// What the summary on standard error tells an administrator beyond the result
// lines: kinds by name, the wait for another rebuild of the company, a step
// left out and why, and which log file was written.
#include "RunSummary.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/DemoInstallation.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using host::KindName;
using host::RunOutcome;
using host::SummaryText;
using testing::DemoInstallation;
using testing::HostRun;

// The table and the kind together choose the name: kind 3 is "receipts" in ACRLB but is no kind
// the rebuild writes in ACRLC. An empty kind is shown quoted as ''.
TEST(RunSummaryTest, KindsAreNamedByTheirTable) {
  struct Case {
    const char* table;
    const char* kind;
    const char* name;
  } cases[] = {
      {"ACRLB", "0", "0 sales invoices of nature 6A"},
      {"ACRLB", "3", "3 receipts"},
      {"ACRLB", "C", "C exchange-rate adjustments"},
      {"ACPLB", "3", "3 offset documents, payable side"},
      {"ACRLC", "6", "6 write-offs of receipts"},
      {"ACPLC", "8", "8 write-offs of other offset documents"},
      {"ACRLC", "3",
       "3 (a kind the rebuild does not write)"},  // a movement kind is no write-off kind
      {"ACRLB", "", "'' (a kind the rebuild does not write)"},
  };
  // The table and kind are streamed as the failure label because several cases share a table or a
  // kind.
  for (const Case& c : cases) EXPECT_EQ(KindName(c.table, c.kind), c.name) << c.table << c.kind;
}

// The counts are read from the last entry that holds them; counts too large
// to hold do not make such an entry, and raise nothing.
TEST(RunSummaryTest, CountsComeFromTheLastReadableCountsEntry) {
  using Counts = std::optional<std::pair<long long, long long>>;
  // Twenty digits exceed the largest long long (about 9.2e18), so this entry cannot yield counts.
  const std::string huge = "Commits: 99999999999999999999 Records, RollBacks: 0 Records";
  const struct {
    std::vector<std::string> entries;
    Counts counts;
  } cases[] = {
      {{"Commits: 2 Records, RollBacks: 1 Records"}, Counts({2, 1})},
      {{"Commits: 1 Records, RollBacks: 0 Records", "Commits: 3 Records, RollBacks: 0 Records"},
       Counts({3, 0})},
      {{"Commits: 1 Records, RollBacks: 0 Records", huge}, Counts({1, 0})},
      {{huge}, std::nullopt},
      {{"RollBack !! body"}, std::nullopt},
  };
  // With huge as the last entry, the earlier readable entry gives {1, 0}. With only huge, or only
  // an entry without counts, nothing is returned.
  for (const auto& c : cases)
    EXPECT_EQ(host::ResultCounts(c.entries), c.counts) << c.entries.back();
}

TEST(RunSummaryTest, APreviewShowsKindsWaitSkippedStepAndLog) {
  RunOutcome outcome;
  outcome.preview = true;
  outcome.status = host::kStatusPreview;
  outcome.seconds = 2;
  // The wait of 12.345 s is expected in the text rounded to two decimals, as 12.35, while
  // OutcomeJson keeps 12.345 unrounded.
  outcome.report = nlohmann::json::parse(R"({
    "outcome": "preview", "logFile": "/logs/Q1P.htm", "differencesFile": "/logs/Q1P-preview.csv",
    "lockWaitSeconds": 12.345,
    "skipped": [{"step": "3", "reason": "a preview writes nothing"}],
    "tables": [
      {"table": "ACRLB", "before": 9, "after": 9,
       "kinds": [{"kind": "3", "removed": 1, "added": 1, "kept": 2, "changed": 1}]},
      {"table": "ACRLC", "before": 6, "after": 6,
       "kinds": [{"kind": "6", "removed": 0, "added": 0, "kept": 6, "changed": 0}]}]})");
  const std::string text = SummaryText(outcome);
  // These are fragments, not whole lines, so the padding between a kind's name and its "removed"
  // column is part of the expected text.
  for (const char* line : {
           "Waited 12.35 s for another rebuild of the company.\n",
           "    3 receipts                                             1 removed       1 added",
           "2 kept (1 of them changed)\n",
           "    6 write-offs of receipts                               0 removed",
           "Step 3 (monthly statistics) skipped: a preview writes nothing\n",
           "Log file: /logs/Q1P.htm\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Kinds appear only by their KindName names, never with a generic " kind " word.
  EXPECT_EQ(text.find(" kind "), std::string::npos) << text;
  // ACRLC kind 6 has changed 0, so its "(n of them changed)" note must be left out. ACRLB kind 3,
  // with changed 1, shows it.
  EXPECT_EQ(text.find("0 of them changed"), std::string::npos) << text;
  const nlohmann::json json = host::OutcomeJson(outcome);
  EXPECT_EQ(json.at("lockWaitSeconds"), 12.345);
  EXPECT_EQ(json.at("skipped"),
            nlohmann::json::parse(R"([{"step": "3", "reason": "a preview writes nothing"}])"));
}

TEST(RunSummaryTest, SaysWhenNoLogFileWasWrittenAndWhenNothingWasWaitedFor) {
  RunOutcome outcome;
  outcome.status = host::kStatusCommitted;
  // A wait of 0.001 s must produce no "Waited" line, and an empty logFile must produce the plain
  // no-log sentence.
  outcome.report = nlohmann::json::parse(
      R"({"outcome": "committed", "logFile": "", "lockWaitSeconds": 0.001, "tables": []})");
  std::string text = SummaryText(outcome);
  EXPECT_NE(text.find("No log file was written.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Waited"), std::string::npos) << text;

  // A hint replaces the plain sentence with one that gives the reason.
  outcome.missingLogHint = "the log switch of the job parameters is \"N\"";
  text = SummaryText(outcome);
  EXPECT_NE(text.find("No log file: the log switch of the job parameters is \"N\"\n"),
            std::string::npos)
      << text;

  // Without a report, the host says nothing about the log file either way.
  outcome.report = nullptr;  // a library of another framework: the host cannot tell
  outcome.missingLogHint.clear();
  // The lowercase search matches any "No log file" sentence, so none may appear.
  EXPECT_EQ(SummaryText(outcome).find("log file"), std::string::npos);
}

// Another connection holds the company's write lock, as another rebuild of
// the company would: released after a moment, the run waits for it, commits
// and says how long it waited; held longer than the run may wait, the run
// gives up, says so, and leaves step 3 out.
TEST(RunSummaryTest, ARunThatWaitedForAnotherRebuildSaysHowLong) {
  // One installation serves both cases, so each history query's last record is that case's own
  // run.
  const DemoInstallation demo;
  struct Case {
    const char* tag;
    int holdMs;
    const char* wait;  // KVL_RUN_LOCK_WAIT
    int status;
    double atLeast;  // seconds waited
    const char* shown;
  } cases[] = {
      {"W", 1500, "30", 0, 0.5, "Log file: "},
      {"G", 4000, "1", 3, 0.9,
       "Step 3 (monthly statistics) skipped: the rebuild was not committed"},
  };
  for (const Case& c : cases) {
    // The rebuild starts only once held is set; otherwise it could take the lock first and wait
    // for nothing.
    std::atomic<bool> held{false};
    std::thread holder([&] {
      sqlite3* db = nullptr;
      sqlite3_open(demo.Company().c_str(), &db);
      // BEGIN IMMEDIATE takes SQLite's write lock at once rather than at a first write, so the
      // company stays locked for the whole sleep.
      EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
      // The rollback releases the lock after holdMs. In case W, 1500 ms is inside the 30 s
      // allowed, so the run commits. In case G, 4000 ms outlasts the 1 s allowed, so the run gives
      // up with status 3.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait limit reaches the run through its environment as KVL_RUN_LOCK_WAIT.
    const HostRun run = demo.Rebuild(c.tag, "", std::string("KVL_RUN_LOCK_WAIT=") + c.wait);
    // The holder captures c and held by reference, so it must end before the next iteration
    // replaces them.
    holder.join();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    const size_t at = run.err.find("Waited ");
    ASSERT_NE(at, std::string::npos) << run.err;
    // The offset 7 skips the characters of "Waited ", so stod parses the number that follows and
    // stops at " s".
    const double waited = std::stod(run.err.substr(at + 7));
    // Each floor sits below the real wait to leave slack for timing: 0.5 s against a 1.5 s hold,
    // and 0.9 s against a 1 s limit.
    EXPECT_GE(waited, c.atLeast) << run.err;
    // The upper bound of 30 s checks that case W did not wait out its whole limit.
    EXPECT_LT(waited, 30.0) << run.err;
    EXPECT_NE(run.err.find(" s for another rebuild of the company.\n"), std::string::npos)
        << run.err;

    // The history is read from the registry file in the demo folder, the same file the runs record
    // into.
    const HostRun history =
        testing::RunHost(demo.Folder(), "history --json --last 1",
                         "KVL_REGISTRY_FILE=" + demo.Folder() + "/registry.reg");
    ASSERT_EQ(history.status, 0) << history.err;
    // With --last 1, element 0 is the run just made.
    const nlohmann::json record = nlohmann::json::parse(history.out).at(0);
    EXPECT_EQ(record.at("tag"), c.tag);
    // The recorded wait must match what the summary printed at least as closely as the floor.
    EXPECT_GE(record.at("lockWaitSeconds").get<double>(), c.atLeast);
  }
}

// Step 3 and the log file, as the summary of real runs tells them.
TEST(RunSummaryTest, RealRunsSayWhyStepThreeWasLeftOutAndWhichLogWasWritten) {
  const DemoInstallation demo;
  // These options are shared by every case; each case adds its run tag, its job parameters and any
  // flags.
  const std::string run = "--queue-id Q1 --company DEMO --user DS --connection DEMO ";
  struct Case {
    std::string options;
    int status;
    std::vector<std::string> shown;
    // Fragments that must not appear in standard error.
    std::vector<std::string> absent;
  } cases[] = {
      {run + "--run-tag A --job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]'",
       0,
       {"Log file: " + demo.LogFolder() + "Q1A.htm\n"},
       {}},
      {run + "--run-tag B --job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]' --preview",
       0,
       {"Step 3 (monthly statistics) skipped: a preview writes nothing\n",
        "Log file: " + demo.LogFolder() + "Q1B.htm\n"},
       {}},
      {run + "--run-tag C --job-params '[\"\", \"209901\", \"\", \"N\", \"\"]'",
       0,
       {"Step 3 (monthly statistics) skipped: the current receivable year-month (system option "
        "SYS027) could not be read, so the start year-month 209901 counts as after it\n",
        "No log file: the log switch of the job parameters is \"N\"\n"},
       {"Log file: "}},
  };
  for (const Case& c : cases) {
    const HostRun result = demo.Run(c.options);
    EXPECT_EQ(result.status, c.status) << c.options << "\n" << result.err;
    for (const std::string& line : c.shown) {
      EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    }
    // Case C must state why there is no log, and also print no "Log file: " line.
    for (const std::string& text : c.absent) {
      EXPECT_EQ(result.err.find(text), std::string::npos) << text << "\n" << result.err;
    }
  }
}

}  // namespace
}  // namespace kvl
