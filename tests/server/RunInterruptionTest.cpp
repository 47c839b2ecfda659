// A run that is told to stop, or whose output goes nowhere, still ends in a way
// a scheduler can read: SIGINT and SIGTERM roll the run back, print its outcome,
// record it in the run history, leave no temporary file and exit 130 or 143; a
// result that cannot be written makes the exit status non-zero while the run
// history keeps what the job did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/DemoInstallation.h"
#include "server/HostProcess.h"

extern char** environ;

namespace kvl {
namespace {

using testing::DemoInstallation;
using testing::HostRun;
using testing::ReadWholeFile;

// The newest record of the demo's run history, as `rqx-host history --json` shows it.
nlohmann::json NewestRun(const DemoInstallation& demo) {
  const HostRun history = testing::RunHost(demo.Folder(), "history --last 1 --json",
                                           "KVL_REGISTRY_FILE=" + demo.Folder() + "/registry.reg");
  const nlohmann::json runs = nlohmann::json::parse(history.out, nullptr, false);
  return runs.is_array() && !runs.empty() ? runs.front() : nlohmann::json();
}

// Whether the process is the host by now (no longer the shell that starts it)
// and has a handler of its own for `signal` (its SigCgt mask).
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  if (!std::getline(status, line) || line.find("rqx-host") == std::string::npos) return false;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (signal - 1)) & 1;
  }
  return false;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The run waits for the company's run lock, which the test holds, so the
// signal always comes while the run is inside its transaction.
TEST(RunInterruptionTest, ASignalRollsBackReportsRecordsAndCleansUp) {
  const struct {
    int signal;
    int exitStatus;
    const char* name;
  } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
  for (const auto& c : cases) {
    const DemoInstallation demo;
    const std::string temporary = demo.Folder() + "/tmp";
    std::filesystem::create_directories(temporary);
    const std::string before = ReadWholeFile(demo.Company());
    sqlite3* holder = nullptr;
    sqlite3_open(demo.Company().c_str(), &holder);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const std::string command =
        "KVL_REGISTRY_FILE=" + demo.Folder() +
        "/registry.reg KVL_RUN_LOCK_WAIT=600 TMPDIR=" + temporary + " exec " + KVL_BUILD_BIN_DIR +
        "/rqx-host run " + KVL_BUILD_LIB_DIR +
        "/RQX40S.so --queue-id Q1 --company DEMO --user DS --connection DEMO --run-tag S "
        "--job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]' >" +
        demo.Folder() + "/out.txt 2>" + demo.Folder() + "/err.txt";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    while (!Catches(pid, c.signal)) ::usleep(10000);
    ::kill(pid, c.signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    const std::string out = ReadWholeFile(demo.Folder() + "/out.txt");
    const std::string err = ReadWholeFile(demo.Folder() + "/err.txt");
    ASSERT_TRUE(WIFEXITED(status)) << c.name << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << c.name << "\n" << err;
    EXPECT_EQ(out.rfind("ResultCode: ", 0), 0u) << c.name << "\n" << out;
    const std::string reason = std::string("interrupted by ") + c.name +
                               ": the run was rolled back, nothing was committed";
    EXPECT_EQ(err.rfind(reason + "\n", 0), 0u) << err;
    EXPECT_EQ(ReadWholeFile(demo.Company()), before) << c.name;
    const nlohmann::json run = NewestRun(demo);
    EXPECT_EQ(run.value("status", ""), "interrupted") << run.dump();
    EXPECT_EQ(run.value("exitStatus", 0), c.exitStatus) << run.dump();
    EXPECT_EQ(run.value("reason", ""), reason) << run.dump();
    EXPECT_TRUE(Entries(temporary).empty()) << c.name;
  }
}

// The result goes to a full device, or to a standard output that is closed:
// the job's commit stands and is in the history; the exit status says the
// result was lost.
TEST(RunInterruptionTest, AResultThatCannotBeWrittenIsNoSuccess) {
  const DemoInstallation demo;
  for (const char* redirection : {">/dev/full", ">&-"}) {
    const HostRun run = demo.Rebuild("W", redirection);
    EXPECT_EQ(run.status, 4) << redirection << "\n" << run.err;
    EXPECT_NE(run.err.find("the result could not be written to standard output"), std::string::npos)
        << redirection << "\n"
        << run.err;
    const nlohmann::json newest = NewestRun(demo);
    EXPECT_EQ(newest.value("status", ""), "committed") << newest.dump();
    EXPECT_EQ(newest.value("exitStatus", 0), 4) << newest.dump();
  }
}

// The run's report comes back to the host whatever the temporary folder is:
// with $TMPDIR missing, a preview still completes and a commit still shows its
// log and ledger; and no run leaves a file in $TMPDIR.
TEST(RunInterruptionTest, TheTemporaryFolderDoesNotDecideTheOutcome) {
  const DemoInstallation demo;
  const std::string temporary = demo.Folder() + "/tmp";
  std::filesystem::create_directories(temporary);
  for (const std::string& folder : {demo.Folder() + "/missing", temporary}) {
    const HostRun preview = demo.Rebuild("P", "--preview --json", "TMPDIR=" + folder);
    EXPECT_EQ(preview.status, 0) << folder << "\n" << preview.err;
    const nlohmann::json previewed = nlohmann::json::parse(preview.out, nullptr, false);
    EXPECT_EQ(previewed.value("status", ""), "preview") << preview.out;
    EXPECT_FALSE(previewed.value("agrees", nlohmann::json()).is_null()) << preview.out;

    const HostRun commit = demo.Rebuild("C", "--json", "TMPDIR=" + folder);
    EXPECT_EQ(commit.status, 0) << folder << "\n" << commit.err;
    const nlohmann::json committed = nlohmann::json::parse(commit.out, nullptr, false);
    EXPECT_FALSE(committed.value("logFile", nlohmann::json()).is_null()) << commit.out;
    EXPECT_FALSE(committed.value("ledger", nlohmann::json::array()).empty()) << commit.out;
  }
  EXPECT_TRUE(Entries(temporary).empty());
}

// A temporary file that a killed run left in the log folder (a preview's CSV
// being written) is removed by the next run; one that a live writer holds stays.
TEST(RunInterruptionTest, ARunRemovesTheTemporaryFilesKilledRunsLeft) {
  const DemoInstallation demo;
  std::filesystem::create_directories(demo.LogFolder());
  const std::string left = demo.LogFolder() + ".kvl-Killed01.tmp";
  std::ofstream(left) << std::string(100000, 'x');
  const std::string held = demo.LogFolder() + ".kvl-Live0001.tmp";
  const int live = ::open(held.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  const HostRun run = demo.Rebuild("L", "");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(held));
  ::close(live);
}

}  // namespace
}  // namespace kvl
