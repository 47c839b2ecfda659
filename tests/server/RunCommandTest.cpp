// rqx-host run, as an administrator runs it: the real host process with the real
// job library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "batch/TestJobDatabase.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs rqx-host with the given arguments (already quoted for the shell).
HostRun RunHost(const TestJobDatabase& db, const std::string& arguments) {
  const std::string errFile = db.Folder() + "/stderr.txt";
  const std::string command =
      std::string(KVL_BUILD_BIN_DIR) + "/rqx-host " + arguments + " 2>" + errFile;
  HostRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = TestJobDatabase::ReadFile(errFile);
  return run;
}

const std::string kLibrary = std::string(KVL_BUILD_LIB_DIR) + "/RQX40S.so";
const std::string kRunOptions =
    " --queue-id Q1 --company C01 --user U1 --connection COMP --run-tag R ";

TEST(RunCommandTest, UsageErrorsAndLibrariesThatCannotServe) {
  TestJobDatabase db;
  struct Case {
    std::string arguments;
    std::string named;  // what standard error must name
  } cases[] = {
      {"run", "no LIBRARY"},
      {"run " + kLibrary + " --user", "'--user' needs a value"},
      {"run " + kLibrary + " --colour red", "unknown option '--colour'"},
      {"run " + kLibrary + " --job-params '[\"a\",'", "no JSON"},
      {"run " + kLibrary + " --job-params '{\"a\":1}'", "must be a JSON array"},
      {"run " + kLibrary + " --job-params '[{\"range\":[1]}]'", "a range needs two values"},
      {"run " + kLibrary + " --job-params '[{\"other\":1}]'", "{\"other\":1}"},
      {"run " + db.Folder() + "/missing.so", "missing.so"},
      {"run " + std::string(KVL_BUILD_LIB_DIR) + "/libkvl_platform.so",
       "does not export GetSvrController"},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost(db, c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << c.arguments << "\n" << run.err;
  }
}

TEST(RunCommandTest, ARunThatCompletesPrintsTheResult) {
  TestJobDatabase db;
  db.InstallServerConfiguration();
  const HostRun run = RunHost(
      db, "run " + kLibrary + kRunOptions +
              "--job-params '[\"\", \"202401\", {\"range\": [\"A\", \"Z\"]}, \"Y\", \"\"]'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "ResultCode: E;-1; \n"
            "ResultMessage: Commits: 1 Records, RollBacks: 0 Records; \n");
  EXPECT_TRUE(std::filesystem::exists(db.LogFolder() + "Q1R.htm"));
}

TEST(RunCommandTest, ARunThatRaisesReportsTheError) {
  TestJobDatabase db;  // no server configuration: the database cannot be reached
  const HostRun run = RunHost(db, "run " + kLibrary + kRunOptions);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "ResultCode: \nResultMessage: \n");
  EXPECT_NE(run.err.find("rqx-host run: "), std::string::npos);
}

}  // namespace
}  // namespace kvl
