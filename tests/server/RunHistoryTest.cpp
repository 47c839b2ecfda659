// The run history: every rqx-host run leaves one record in the log folder, and
// rqx-host history lists them; the file itself under concurrent writers, its
// bound, and a file in the way.
#include "RunHistory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/DemoInstallation.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using host::AppendRun;
using host::HistoryRecord;
using host::ReadRuns;
using testing::DemoInstallation;
using testing::HostRun;

// Points the history command at the demo's registry file so that it finds the same log folder,
// where rqx-history.db lives, as the demo's runs do.
HostRun History(const DemoInstallation& demo, const std::string& arguments) {
  return testing::RunHost(demo.Folder(), "history " + arguments,
                          "KVL_REGISTRY_FILE=" + demo.Folder() + "/registry.reg");
}

// Opens the company database directly with SQLite; a failing statement fails the test but the
// handle is still closed.
void Exec(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Four runs are made in order: A commits, B previews and writes a report, C fails because of the
// trigger and exits 3, and D runs another company with log switch "N" and no start month.
TEST(RunHistoryTest, ListsEveryRunNewestFirstWithHowItEnded) {
  const DemoInstallation demo;
  ASSERT_EQ(demo.Rebuild("A", "").status, 0);
  ASSERT_EQ(demo.Rebuild("B", "--preview --report").status, 0);
  // The trigger aborts every insert into ACRLB, so run C cannot commit; it is dropped before D so
  // that only C is affected.
  Exec(demo.Company(),
       "CREATE TRIGGER REFUSE_ROW BEFORE INSERT ON ACRLB "
       "BEGIN SELECT RAISE(ABORT, 'row refused by the test'); END");
  ASSERT_EQ(demo.Rebuild("C", "").status, 3);
  Exec(demo.Company(), "DROP TRIGGER REFUSE_ROW");
  ASSERT_EQ(demo.Run("--queue-id Q2 --company OTHER --user DS --connection DEMO --run-tag D "
                     "--job-params '[\"\", \"\", \"\", \"N\", \"\"]'")
                .status,
            0);

  const HostRun all = History(demo, "--json");
  ASSERT_EQ(all.status, 0) << all.err;
  const nlohmann::json runs = nlohmann::json::parse(all.out);
  ASSERT_EQ(runs.size(), 4u) << all.out;
  struct Expected {
    const char* company;
    const char* tag;
    const char* mode;
    const char* status;
    int exitStatus;
    bool logFile;
  } expected[] = {
      {"OTHER", "D", "commit", "committed", 0, false},  // log switch "N"
      {"DEMO", "C", "commit", "not committed", 3, true},
      {"DEMO", "B", "preview", "preview", 0, true},
      {"DEMO", "A", "commit", "committed", 0, true},
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    const nlohmann::json& run = runs[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(run.dump());
    EXPECT_EQ(run.at("company"), e.company);
    EXPECT_EQ(run.at("connection"), "DEMO");
    EXPECT_EQ(run.at("tag"), e.tag);
    EXPECT_EQ(run.at("mode"), e.mode);
    EXPECT_EQ(run.at("status"), e.status);
    EXPECT_EQ(run.at("exitStatus"), e.exitStatus);
    EXPECT_EQ(run.at("edition"), "9.0");
    EXPECT_EQ(run.at("logFile").is_string(), e.logFile);
    EXPECT_TRUE(run.at("parameters").is_array());
    // The runs follow one another, so none waits long for the company's lock.
    EXPECT_LT(run.at("lockWaitSeconds").get<double>(), 0.5);  // nothing held the company
    EXPECT_GE(run.at("seconds").get<double>(), 0.0);
    // Times have the form of Record's "2026-01-01T00:00:00Z": 10 date characters, T, 8 time
    // characters and Z make 20.
    EXPECT_EQ(run.at("time").get<std::string>().size(), 20u);
  }
  EXPECT_NE(runs[1].at("reason").get<std::string>().find("row refused by the test"),
            std::string::npos);
  EXPECT_TRUE(runs[1].at("rowsAfter").is_null());  // nothing committed
  EXPECT_TRUE(runs[0].at("reason").is_null());
  EXPECT_EQ(runs[3].at("logFile"), demo.LogFolder() + "Q1A.htm");
  EXPECT_EQ(runs[3].at("parameters"), nlohmann::json::parse(R"(["", "202401", "", "Y", ""])"));
  EXPECT_GT(runs[3].at("rowsBefore").get<long long>(), 0);
  EXPECT_TRUE(runs[3].at("rowsAfter").is_number());
  EXPECT_EQ(runs[2].at("differencesFile"), demo.LogFolder() + "Q1B-preview.csv");
  EXPECT_EQ(runs[2].at("reportFile"), demo.LogFolder() + "Q1B-report.html");
  EXPECT_TRUE(runs[3].at("reportFile").is_null());

  // The company filter is applied before --last, so the two newest DEMO runs are C and B and D is
  // skipped.
  const HostRun filtered = History(demo, "--company DEMO --last 2 --json");
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  const nlohmann::json demoRuns = nlohmann::json::parse(filtered.out);
  ASSERT_EQ(demoRuns.size(), 2u);
  EXPECT_EQ(demoRuns[0].at("tag"), "C");
  EXPECT_EQ(demoRuns[1].at("tag"), "B");

  // Without a filter, --last 2 keeps D and C, which is why B's Q1B must not appear.
  const HostRun text = History(demo, "--last 2");
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* shown :
       {"OTHER (DEMO)  Q2D  commit  committed, exit 0",
        "DEMO (DEMO)  Q1C  commit  not committed, exit 3, rows ", " -> unchanged, ",
        "    reason: ", "row refused by the test", "    log: "}) {
    EXPECT_NE(text.out.find(shown), std::string::npos) << shown << "\n" << text.out;
  }
  EXPECT_EQ(text.out.find("Q1B"), std::string::npos) << text.out;
}

// Reading a history that does not exist yet returns an empty array with status 0 and does not
// create the file.
TEST(RunHistoryTest, AnEmptyOrUnwritableHistoryNeverChangesARun) {
  const DemoInstallation demo;
  const HostRun none = History(demo, "--json");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_NE(none.err.find("no runs recorded in " + demo.LogFolder() + "rqx-history.db"),
            std::string::npos)
      << none.err;
  EXPECT_FALSE(std::filesystem::exists(demo.LogFolder() + "rqx-history.db"));

  // A folder where the file should be: the run still commits and says so.
  std::filesystem::create_directories(demo.LogFolder() + "rqx-history.db");
  // Failing to record the run only adds a warning on standard error; the result and the exit
  // status stay those of the job.
  const HostRun run = demo.Rebuild("A", "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("ResultCode: ", 0), 0u) << run.out;
  EXPECT_NE(run.err.find("rqx-host run: warning: the run is not in the run history: run "
                         "history '" +
                         demo.LogFolder() + "rqx-history.db'"),
            std::string::npos)
      << run.err;
  // Reading, unlike writing, fails with status 1 when the history path is a folder.
  const HostRun unreadable = History(demo, "");
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.err.find("rqx-history.db"), std::string::npos) << unreadable.err;
}

class RunHistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The array must be writable because mkdtemp replaces the XXXXXX in place; each test therefore
    // gets its own empty folder, which TearDown removes.
    char pattern[] = "/tmp/kvl-history-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    file_ = host::HistoryFile(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A minimal record whose tag carries the number, so tests can check which records were kept and
  // in what order.
  static HistoryRecord Record(const std::string& company, int number) {
    HistoryRecord record;
    record.time = "2026-01-01T00:00:00Z";
    record.company = company;
    record.tag = std::to_string(number);
    record.status = "committed";
    record.parameters = "[]";
    return record;
  }

  std::string folder_;
  std::string file_;
};

TEST_F(RunHistoryFileTest, KeepsOnlyTheNewestRecords) {
  // The third argument bounds the records kept: after 7 appends with a bound of 3, only 7, 6 and 5
  // remain, and ReadRuns returns them newest first.
  for (int i = 1; i <= 7; ++i) AppendRun(file_, Record("C", i), 3);
  const std::vector<HistoryRecord> kept = ReadRuns(file_, "", 100);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].tag, "7");
  EXPECT_EQ(kept[2].tag, "5");
}

// Trimming many records gives their space back: the file after keeping 10 of
// 100 long records is no larger than one that only ever held 10.
TEST_F(RunHistoryFileTest, TheFileShrinksWithTheRecordsItKeeps) {
  const auto longRecord = [](int number) {
    HistoryRecord record = Record("C", number);
    // A 12000-character reason makes each record large, so the space freed by trimming shows in
    // the file size.
    record.reason = std::string(12000, 'r');
    return record;
  };
  for (int i = 1; i <= 100; ++i) AppendRun(file_, longRecord(i), 100);
  const auto full = std::filesystem::file_size(file_);
  // Appending the 101st record with a bound of 10 trims the 91 oldest records.
  AppendRun(file_, longRecord(101), 10);
  const std::string small = folder_ + "/small.db";
  // The comparison file holds the same 10 kept records after 11 appends, and 8192 bytes of slack
  // are allowed between the two sizes.
  for (int i = 1; i <= 11; ++i) AppendRun(small, longRecord(i), 10);
  EXPECT_LE(std::filesystem::file_size(file_), std::filesystem::file_size(small) + 8192)
      << "before trimming: " << full;
  EXPECT_EQ(ReadRuns(file_, "", 100).size(), 10u);
}

// Runs of different companies finish at the same time: none of their records
// is lost to the other's lock.
TEST_F(RunHistoryFileTest, ConcurrentWritersAllLand) {
  std::vector<std::thread> writers;
  for (const char* company : {"C1", "C2", "C3", "C4"}) {
    writers.emplace_back([this, company] {
      // Each of the 4 writers appends 25 records with the default bound, so the expected 100 also
      // requires that bound to keep at least 100.
      for (int i = 0; i < 25; ++i) AppendRun(file_, Record(company, i));
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(ReadRuns(file_, "", 1000).size(), 100u);
  EXPECT_EQ(ReadRuns(file_, "C3", 1000).size(), 25u);
}

// A symbolic link in the history's place (a shared log folder) is refused, and
// the file it points at is left alone.
TEST_F(RunHistoryFileTest, RefusesASymbolicLinkInItsPlace) {
  const std::string target = folder_ + "/elsewhere.db";
  // The target is a real history with one record before the link is put at the history's path.
  AppendRun(target, Record("C", 1));
  const auto size = std::filesystem::file_size(target);
  std::filesystem::create_symlink(target, file_);
  // Both writing and reading through the link throw, and the target's size and its single record
  // stay as they were.
  EXPECT_THROW(AppendRun(file_, Record("C", 2)), std::runtime_error);
  EXPECT_THROW(ReadRuns(file_, "", 10), std::runtime_error);
  EXPECT_EQ(std::filesystem::file_size(target), size);
  EXPECT_EQ(ReadRuns(target, "", 10).size(), 1u);
}

}  // namespace
}  // namespace kvl
