// rqx-host run on a server configuration that is broken, or written for the other
// edition: the run names the broken file, or warns and runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "batch/TestJobDatabase.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using testing::HostRun;
using testing::TestJobDatabase;

const std::string kRunArguments =
    " --queue-id Q1 --company C01 --user U1 --connection COMP --run-tag R"
    " --job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]'";

HostRun RunLibrary(const TestJobDatabase& db, const std::string& library,
                   const std::string& registryFile) {
  return testing::RunHost(db.Folder(),
                          "run " + std::string(KVL_BUILD_LIB_DIR) + "/" + library + kRunArguments,
                          "KVL_REGISTRY_FILE=" + registryFile);
}

// A registry file or VelmoraS.ini that cannot be read is named by the run as
// check names it, never reported as a connection string without a data source.
TEST(RunConfigurationTest, AFileThatCannotBeReadIsNamed) {
  TestJobDatabase db;
  db.InstallServerConfiguration();
  const std::string registryFile = db.Folder() + "/registry.reg";
  const std::string profile = db.Folder() + "/VelmoraS.ini";
  struct Case {
    const char* broken;
    std::function<void()> breakIt;
    std::string registryFile;
    std::string named;
  } cases[] = {
      {"registry file is a folder", [] {}, db.LogFolder(),
       "Registry file unusable: " + db.LogFolder() + " is a folder"},
      {"registry file malformed",
       [&] { std::ofstream(registryFile, std::ios::app) << "ServerPath=/srv\r\n"; }, registryFile,
       "Registry file " + registryFile + " line 5: not a key, a value or a comment"},
      {"VelmoraS.ini is a FIFO",
       [&] {
         db.InstallServerConfiguration();
         std::filesystem::remove(profile);
         ASSERT_EQ(::mkfifo(profile.c_str(), 0644), 0);
       },
       registryFile, "server configuration file '" + profile + "' is a FIFO, not a regular file"},
      // Complete, then grown past the reader's limit (a sparse file: no disk used).
      {"VelmoraS.ini over the size limit",
       [&] {
         std::filesystem::remove(profile);
         db.InstallServerConfiguration();
         std::filesystem::resize_file(profile, 64 * 1024 * 1024 + 1);
       },
       registryFile,
       "server configuration file unusable: " + profile + " is larger than 67108864 bytes"},
  };
  for (const Case& c : cases) {
    c.breakIt();
    const HostRun run = RunLibrary(db, "RQX40S.so", c.registryFile);
    EXPECT_NE(run.status, 0) << c.broken;
    EXPECT_NE(run.err.find("rqx-host run: No server configuration: " + c.named), std::string::npos)
        << c.broken << "\n"
        << run.err;
    EXPECT_EQ(run.err.find("Data Source"), std::string::npos) << run.err;
  }
}

// A library run on a configuration whose Version is of the other edition says so
// on standard error and in its log, naming both, and still runs.
TEST(RunConfigurationTest, AConfigurationOfTheOtherEditionWarns) {
  struct Case {
    const char* library;
    const char* version;
    bool warns;
  } cases[] = {
      {"ed70/RQX40S.so", "9.0", true},
      {"RQX40S.so", "7.0", true},
      {"ed70/RQX40S.so", "7.0", false},
      {"RQX40S.so", "9.00", false},
  };
  for (const Case& c : cases) {
    TestJobDatabase db;
    db.InstallServerConfiguration();
    std::ofstream(db.Folder() + "/VelmoraS.ini", std::ios::app)
        << "[ProductVersion]\r\nVersion=" << c.version << "\r\n";
    const HostRun run = RunLibrary(db, c.library, db.Folder() + "/registry.reg");
    const std::string label = std::string(c.library) + " on Version=" + c.version;
    EXPECT_NE(run.out.find("ResultMessage: Commits: "), std::string::npos) << label << run.err;
    const std::string edition = c.library[0] == 'e' ? "7.0" : "9.0";
    const std::string warning =
        "says Version=" + std::string(c.version) + ", but this library is edition " + edition;
    const std::string log = TestJobDatabase::ReadFile(db.LogFolder() + "Q1R.htm");
    EXPECT_EQ(run.err.find(warning) != std::string::npos, c.warns) << label << "\n" << run.err;
    EXPECT_EQ(log.find(warning) != std::string::npos, c.warns) << label;
    EXPECT_EQ(run.err.find("Warning: "),
              c.warns ? run.err.find("Warning: the server configuration ") : std::string::npos)
        << run.err;
  }
}

}  // namespace
}  // namespace kvl
