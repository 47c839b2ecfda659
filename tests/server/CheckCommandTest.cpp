// rqx-host check: every part of an installation tested for real, one line per
// item, and each broken part named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "batch/TestJobDatabase.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using testing::HostRun;
using testing::TestJobDatabase;

// An installation that passes every check: the test databases, a registry file
// and VelmoraS.ini, a module folder holding RQX20S.so, and a loader folder with
// a library named Kvlanguage.so.
class CheckCommandTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(db_.Folder() + "/server/S_PKG");
    fs::create_directories(db_.Folder() + "/loader");
    fs::copy_file(std::string(KVL_BUILD_LIB_DIR) + "/RQX20S.so",
                  db_.Folder() + "/server/S_PKG/RQX20S.so", fs::copy_options::overwrite_existing);
    fs::copy_file(std::string(KVL_BUILD_LIB_DIR) + "/KVDownLoad.so",
                  db_.Folder() + "/loader/Kvlanguage.so", fs::copy_options::overwrite_existing);
    WriteRegistry(db_.Folder() + "/server");
    WriteProfile("sqlite:" + db_.Folder(), db_.LogFolder());
  }

  void WriteRegistry(const std::string& serverPath) {
    std::ofstream(RegistryFile()) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                  << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
                                  << "\"ServerPath\"=\"" << serverPath << "\"\r\n";
  }
  void WriteProfile(const std::string& server, const std::string& logFolder) {
    std::ofstream(Profile()) << "[DBE Setting]\r\nMainDBName=SYS\r\nMainServerName=" << server
                             << "\r\n[BATCH Setting]\r\nBATCHPath=" << logFolder << "\r\n";
  }
  std::string RegistryFile() const { return db_.Folder() + "/registry.reg"; }
  std::string Profile() const { return db_.Folder() + "/server/VelmoraS.ini"; }

  HostRun Check(const std::string& arguments = "--connection COMP",
                const std::string& registryFile = "") const {
    return testing::RunHost(
        db_.Folder(), "check " + arguments,
        "KVL_REGISTRY_FILE=" + (registryFile.empty() ? RegistryFile() : registryFile) +
            " LD_LIBRARY_PATH=" + db_.Folder() + "/loader");
  }

  TestJobDatabase db_;
};

TEST_F(CheckCommandTest, AWholeInstallationPasses) {
  const HostRun run = Check();
  EXPECT_EQ(run.status, 0) << run.out;
  for (const std::string item : {"registry file", "registry key", "VelmoraS.ini", "database",
                                 "company database", "log folder", "module folders", "RQX20S.so",
                                 "KVDownLoad.so", "Kvlanguage.so", "language folder"}) {
    EXPECT_NE(("\n" + run.out).find("\nok    " + item + ": "), std::string::npos) << item << "\n"
                                                                                  << run.out;
  }
  EXPECT_NE(run.out.find("embedded SQLite"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

TEST_F(CheckCommandTest, EachBrokenPartIsNamed) {
  struct Case {
    const char* broken;
    std::function<void(CheckCommandTest&)> breakIt;
    std::string arguments;
    std::string registryFile;
    std::string failLine;  // the start of the line that must fail
  } cases[] = {
      {"registry file missing", [](CheckCommandTest&) {}, "", "/nonexistent/registry.reg",
       "FAIL  registry file: '/nonexistent/registry.reg' not found"},
      {"ServerPath wrong", [](CheckCommandTest& t) { t.WriteRegistry("/nonexistent/server"); }, "",
       "", "FAIL  registry key: ServerPath '/nonexistent/server/' is no folder"},
      {"VelmoraS.ini missing", [](CheckCommandTest& t) { fs::remove(t.Profile()); }, "", "",
       "FAIL  VelmoraS.ini: '"},
      {"database folder missing",
       [](CheckCommandTest& t) { t.WriteProfile("sqlite:/nonexistent/data", t.db_.LogFolder()); },
       "", "", "FAIL  database: embedded SQLite, folder /nonexistent/data"},
      {"company missing", [](CheckCommandTest&) {}, "--connection NOPE", "",
       "FAIL  company database: NOPE"},
      {"log folder unwritable",
       [](CheckCommandTest& t) { t.WriteProfile("sqlite:" + t.db_.Folder(), "/proc/"); }, "", "",
       "FAIL  log folder: '/proc/' is not writable"},
  };
  for (const Case& c : cases) {
    SetUp();  // every case starts from a whole installation
    c.breakIt(*this);
    const HostRun run =
        Check(c.arguments.empty() ? "--connection COMP" : c.arguments, c.registryFile);
    EXPECT_EQ(run.status, 1) << c.broken << "\n" << run.out;
    EXPECT_NE(run.out.find(c.failLine), std::string::npos) << c.broken << "\n" << run.out;
    EXPECT_NE(run.out.find("Some checks failed."), std::string::npos) << c.broken;
  }
}

// show-config names the log folder, and fails, naming the file, when a run could
// not connect.
TEST_F(CheckCommandTest, ShowConfigNamesTheLogFolderAndWhatIsMissing) {
  const std::string environment = "KVL_REGISTRY_FILE=" + RegistryFile();
  const HostRun whole = testing::RunHost(db_.Folder(), "show-config", environment);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.out.find("Log folder: " + db_.LogFolder() + "\n"), std::string::npos)
      << whole.out;

  fs::remove(Profile());
  const HostRun missing = testing::RunHost(db_.Folder(), "show-config", environment);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("server configuration file '" + Profile() + "' not found"),
            std::string::npos)
      << missing.err;
}

}  // namespace
}  // namespace kvl
