// rqx-host run, as an administrator runs it: the real host process with the real
// job library.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "batch/TestJobDatabase.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using testing::HostRun;
using testing::TestJobDatabase;

// Runs the real host binary in the test database's folder, so each call is a separate process and
// sees only the files and the environment assignments passed to it.
HostRun RunHost(const TestJobDatabase& db, const std::string& arguments,
                const std::string& environment = "") {
  return testing::RunHost(db.Folder(), arguments, environment);
}

const std::string kLibrary = std::string(KVL_BUILD_LIB_DIR) + "/RQX40S.so";
// The spaces at both ends let the constant be placed between other argument strings without adding
// separators.
const std::string kRunOptions =
    " --queue-id Q1 --company C01 --user U1 --connection COMP --run-tag R ";
// A five-entry array: entry 1 is the start year-month (202401) and entry 3 is the log switch,
// where "Y" makes the run write Q1R.htm in the log folder.
const std::string kJobParams = " --job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]' ";

// Every case is a command line the host must refuse before any job runs: exit status 2, nothing on
// standard output, and a message on standard error that names the offending piece. Most cases
// leave out the run options, so argument and job-parameter checks must fail before those options
// are looked for.
TEST(RunCommandTest, UsageErrorsAndLibrariesThatCannotServe) {
  TestJobDatabase db;
  struct Case {
    std::string arguments;
    std::string named;  // what standard error must name
  } cases[] = {
      {"", "A subcommand is required"},
      {"rerun", "rerun"},
      {"run --job-params '[]'", "LIBRARY is required"},
      {"run " + kLibrary + kRunOptions, "--job-params is required"},
      {"run " + kLibrary + kJobParams + " --user", "--user"},
      {"run " + kLibrary + kJobParams + " --colour red", "--colour"},
      {"run " + kLibrary + kJobParams + " second.so", "second.so"},
      {"run " + kLibrary + " --job-params '[\"a\",'", "no JSON"},
      {"run " + kLibrary + " --job-params '{\"a\":1}'", "must be a JSON array"},
      {"run " + kLibrary + " --job-params '[\"\", \"\", {\"range\":[1]}, \"Y\", \"\"]'",
       "a range needs two values"},
      {"run " + kLibrary + " --job-params '[\"\", \"\", {\"other\":1}, \"Y\", \"\"]'",
       "{\"other\":1}"},
      // Reversed, as a plain array too, and a text end above a number's text.
      {"run " + kLibrary +
           " --job-params '[\"\", \"202401\", [\"C00005\",\"C00002\"], \"Y\", \"\"]'",
       "entry 2 (customers): the range from \"C00005\" to \"C00002\" is reversed"},
      {"run " + kLibrary + " --job-params '[\"\", \"\", {\"range\":[\"C9\",1]}, \"Y\", \"\"]'",
       "the range from \"C9\" to 1 is reversed"},
      // Beyond a double: refused, never an abort.
      {"run " + kLibrary + " --job-params '[\"\", -1e999, \"\", \"Y\", \"\"]'",
       "entry 1 (start year-month): -1e999 is too large"},
      {"run " + kLibrary + " --job-params '[\"\", \"\", {\"list\":[\"a\", 1e400]}, \"Y\", \"\"]'",
       "entry 2 (customers): 1e400 is too large"},
      {"run " + db.Folder() + "/missing.so" + kJobParams + " --connection COMP", "missing.so"},
      {"run " + std::string(KVL_BUILD_LIB_DIR) + "/libkvl_platform.so" + kJobParams +
           " --connection COMP",
       "does not export GetSvrController"},
      {"check --colour", "--colour"},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost(db, c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    // An empty standard output tells a usage error apart from a run that fails later, which still
    // prints empty ResultCode and ResultMessage lines with status 1.
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << c.arguments << "\n" << run.err;
  }
}

// Help and version text goes to standard output with status 0, so a script can capture it as it
// would a result.
TEST(RunCommandTest, HelpAndVersionAnswerOnStandardOutputWithStatusZero) {
  TestJobDatabase db;
  struct Case {
    std::string arguments;
    std::string shown;
  } cases[] = {
      {"--help", "check"},
      {"-h", "show-config"},
      {"run --help", "start year-month"},
      {"run -h", "E;-1"},
      {"run " + kLibrary + " --help", "--preview"},
      {"check --help", "--connection"},
      {"show-config -h", "show-config"},
      {"encode-password --help", "standard input"},
      {"--version", "rqx-host 1."},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost(db, c.arguments);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.arguments << "\n" << run.out;
  }
}

TEST(RunCommandTest, ARunThatCompletesPrintsTheResultThenItsSummary) {
  TestJobDatabase db;
  // Without the server configuration the run stops with status 1, as the configuration test
  // further down shows.
  db.InstallServerConfiguration();
  const HostRun run = RunHost(
      db, "run " + kLibrary + kRunOptions +
              "--job-params '[\"\", \"202401\", {\"range\": [\"A\", \"Z\"]}, \"Y\", \"\"]'");
  EXPECT_EQ(run.status, 0) << run.err;
  // Standard output holds only the two result lines, each ending in "; "; the ledger counts, log
  // file name and timing are written to standard error.
  EXPECT_EQ(run.out,
            "ResultCode: E;-1; \n"
            "ResultMessage: Commits: 1 Records, RollBacks: 0 Records; \n");
  EXPECT_TRUE(std::filesystem::exists(db.LogFolder() + "Q1R.htm"));
  for (const char* line : {"Ledger rows in the rebuilt scope:\n", "  ACRLB ", "  ACPLC ",
                           "Log file: ", "Q1R.htm\n", "Seconds: "}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  }
}

TEST(RunCommandTest, JsonAgreesWithTheTwoLines) {
  TestJobDatabase db;
  db.InstallServerConfiguration();
  // Both runs share the same arguments and database, so the JSON form must rebuild the plain two
  // lines exactly from resultCode and resultMessage.
  const std::string arguments = "run " + kLibrary + kRunOptions + kJobParams;
  const HostRun lines = RunHost(db, arguments);
  const HostRun json = RunHost(db, arguments + " --json");
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json object = nlohmann::json::parse(json.out);
  EXPECT_EQ(lines.out, "ResultCode: " + object.at("resultCode").get<std::string>() + "\n" +
                           "ResultMessage: " + object.at("resultMessage").get<std::string>() +
                           "\n");
  EXPECT_EQ(object.at("entries"),
            nlohmann::json::array({"Commits: 1 Records, RollBacks: 0 Records"}));
  EXPECT_EQ(object.at("counts"), (nlohmann::json{{"commits", 1}, {"rollbacks", 0}}));
  EXPECT_EQ(object.at("exitStatus"), 0);
  EXPECT_EQ(object.at("status"), "committed");
  EXPECT_EQ(object.at("committed"), true);
  EXPECT_TRUE(object.at("reason").is_null());
  EXPECT_EQ(object.at("mode"), "commit");
  EXPECT_EQ(object.at("logFile"), db.LogFolder() + "Q1R.htm");
  EXPECT_TRUE(object.at("error").is_null());
  EXPECT_TRUE(object.at("seconds").is_number());
  // Four ledger tables are reported in a fixed order with ACRLB first, and after a commit the
  // "after" count is a number rather than null.
  ASSERT_EQ(object.at("ledger").size(), 4u);
  EXPECT_EQ(object.at("ledger")[0].at("table"), "ACRLB");
  EXPECT_TRUE(object.at("ledger")[0].at("after").is_number());
}

// With no configuration to find, the run says which file or key is missing
// instead of failing at an empty data source.
TEST(RunCommandTest, ARunWithoutConfigurationNamesWhatIsMissing) {
  TestJobDatabase db;
  // The configuration is installed once, and then each case replaces the registry file through
  // KVL_REGISTRY_FILE and replaces or removes VelmoraS.ini, so only the file or key that the case
  // names is missing.
  db.InstallServerConfiguration();
  const std::string folder = db.Folder();
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n";
  const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
  struct Case {
    std::string registry;  // registry file text; "" for no file
    std::string profile;   // VelmoraS.ini text; "" for no file
    std::string named;
  } cases[] = {
      {"", "", folder + "/none.reg' not found"},
      {header + "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n", "", "has no key"},
      {header + key + "\"ProfileType\"=\"0\"\r\n", "", "no value \"ServerPath\""},
      {header + key + "\"ServerPath\"=\"" + folder + "/elsewhere\"\r\n", "",
       folder + "/elsewhere/VelmoraS.ini' not found"},
      {header + key + "\"ServerPath\"=\"" + folder + "/\"\r\n",
       "[DBE Setting]\r\nMainDBName=SYS\r\n", "no MainServerName in [DBE Setting]"},
  };
  for (const Case& c : cases) {
    // none.reg is removed so that the case with empty registry text points at a file that really
    // does not exist; cases with registry text are written to case.reg instead.
    std::filesystem::remove(folder + "/none.reg");
    std::string registryFile = folder + "/none.reg";
    if (!c.registry.empty()) {
      registryFile = folder + "/case.reg";
      std::ofstream(registryFile) << c.registry;
    }
    // VelmoraS.ini is removed each round so that one case's profile never carries into the next;
    // only the last case writes one, with a [DBE Setting] section but no MainServerName.
    std::filesystem::remove(folder + "/VelmoraS.ini");
    if (!c.profile.empty()) std::ofstream(folder + "/VelmoraS.ini") << c.profile;
    const HostRun run = RunHost(db, "run " + kLibrary + kRunOptions + kJobParams,
                                "KVL_REGISTRY_FILE=" + registryFile);
    // Status 1 together with the two empty result lines marks a failed run, as opposed to the
    // status 2 and empty output of a usage error.
    EXPECT_EQ(run.status, 1) << c.named;
    EXPECT_EQ(run.out, "ResultCode: \nResultMessage: \n");
    EXPECT_NE(run.err.find("rqx-host run: No server configuration: "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << c.named << "\n" << run.err;
    // The failure must be reported as missing configuration, never as a database connection error.
    EXPECT_EQ(run.err.find("SQL Server"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kvl
