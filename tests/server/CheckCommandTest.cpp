// rqx-host check: every part of an installation tested for real, one line per
// item, and each broken part named.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    fs::remove_all(Profile());  // a folder or a FIFO that a case left in its place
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
      // Never written into a statement: no ledger count, no write test.
      {"company not a plain name", [](CheckCommandTest&) {},
       "--connection 'COMP.dbo.ACRLB WHERE 1=0 --'", "",
       "FAIL  company database: 'COMP.dbo.ACRLB WHERE 1=0 --' is no plain database name"},
      {"log folder unwritable",
       [](CheckCommandTest& t) { t.WriteProfile("sqlite:" + t.db_.Folder(), "/proc/"); }, "", "",
       "FAIL  log folder: '/proc/' is not writable"},
      {"log folder is a file",
       [](CheckCommandTest& t) {
         t.WriteProfile("sqlite:" + t.db_.Folder(), t.db_.Folder() + "/registry.reg");
       },
       "", "", "FAIL  log folder: '" + db_.Folder() + "/registry.reg/' is not a folder"},
      {"log folder below a file",
       [](CheckCommandTest& t) {
         t.WriteProfile("sqlite:" + t.db_.Folder(), t.db_.Folder() + "/registry.reg/logs");
       },
       "", "",
       "FAIL  log folder: '" + db_.Folder() + "/registry.reg/logs/' cannot be created: '" +
           db_.Folder() + "/registry.reg' is not a folder"},
      {"VelmoraS.ini is a folder",
       [](CheckCommandTest& t) {
         fs::remove(t.Profile());
         fs::create_directory(t.Profile());
       },
       "", "",
       "FAIL  VelmoraS.ini: '" + db_.Folder() +
           "/server/VelmoraS.ini' is a folder, not a regular file"},
      // Never opened: a reader of a FIFO would wait for a writer forever.
      {"VelmoraS.ini is a FIFO",
       [](CheckCommandTest& t) {
         fs::remove(t.Profile());
         ASSERT_EQ(::mkfifo(t.Profile().c_str(), 0644), 0);
       },
       "", "",
       "FAIL  VelmoraS.ini: '" + db_.Folder() +
           "/server/VelmoraS.ini' is a FIFO, not a regular file"},
      {"registry file is a folder", [](CheckCommandTest&) {}, "", "/tmp",
       "FAIL  registry file: Registry file unusable: /tmp is a folder"},
      {"registry file malformed",
       [](CheckCommandTest& t) {
         std::ofstream(t.RegistryFile(), std::ios::app) << "ServerPath=/srv\r\n";
       },
       "", "",
       "FAIL  registry file: Registry file " + RegistryFile() +
           " line 5: not a key, a value or a comment: ServerPath=/srv\n"
           "FAIL  registry key: not read: the registry file cannot be used\n"},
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

// A log folder that does not exist yet is no fault: the first run creates it with
// its parents, and check says so without creating it.
TEST_F(CheckCommandTest, AMissingLogFolderIsCreatedByTheRun) {
  const std::string logFolder = db_.Folder() + "/new/logs/";
  WriteProfile("sqlite:" + db_.Folder(), logFolder);
  const HostRun check = Check();
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("ok    log folder: '" + logFolder +
                           "' does not exist yet: will be created by the first run"),
            std::string::npos)
      << check.out;
  EXPECT_FALSE(fs::exists(db_.Folder() + "/new"));

  const HostRun run = testing::RunHost(
      db_.Folder(),
      "run " + std::string(KVL_BUILD_LIB_DIR) +
          "/RQX40S.so --queue-id Q1 --company C01 --user U1 --connection COMP --run-tag R"
          " --job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]'",
      "KVL_REGISTRY_FILE=" + RegistryFile());
  EXPECT_EQ(run.out,
            "ResultCode: E;-1; \nResultMessage: Commits: 1 Records, RollBacks: 0 Records; \n")
      << run.err;
  EXPECT_TRUE(fs::exists(logFolder + "Q1R.htm"));
}

// While a rebuild holds the company database's run lock, check neither waits
// for it nor takes the running rebuild for a fault.
TEST_F(CheckCommandTest, ARebuildThatIsRunningIsNotWaitedFor) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db_.CompanyDb().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const HostRun run = Check();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("ok    company database: COMP (0 rows in ACRLB; a rebuild of it is "
                         "running now: writing not tested)"),
            std::string::npos)
      << run.out;
}

// The command that runs rqx-host as an unprivileged user when this process is
// root (root writes files whatever their mode); "" when no switch is needed,
// nullopt when it is needed but not possible here.
std::optional<std::string> UnprivilegedPrefix() {
  if (::geteuid() != 0) return "";
  const std::string prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  if (testing::RunShell(prefix + " true 2>/dev/null").status != 0) return std::nullopt;
  return prefix + " ";
}

// check writes to the company database as a run does: a database the run's user
// may only read fails, one it may write passes and keeps no trace of the test.
TEST_F(CheckCommandTest, ACompanyDatabaseTheRunCannotWriteFails) {
  const std::optional<std::string> unprivileged = UnprivilegedPrefix();
  if (!unprivileged)
    GTEST_SKIP() << "cannot switch to the user nobody (setpriv) to test file modes";
  struct Case {
    const char* name;
    fs::perms folder;
    fs::perms company;
    const char* line;
  } cases[] = {
      {"read-only", fs::perms(0755), fs::perms(0444),
       "FAIL  company database: COMP (0 rows in ACRLB) cannot be written, a run would fail: "},
      {"writable", fs::perms(0777), fs::perms(0666),
       "ok    company database: COMP (0 rows in ACRLB; writable: a test row was inserted and "
       "rolled back)"},
  };
  for (const Case& c : cases) {
    fs::permissions(db_.Folder(), c.folder);
    fs::permissions(db_.CompanyDb(), c.company);
    const HostRun run =
        testing::RunHost(db_.Folder(), "check --connection COMP",
                         "KVL_REGISTRY_FILE=" + RegistryFile() +
                             " LD_LIBRARY_PATH=" + db_.Folder() + "/loader " + *unprivileged);
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.name << "\n" << run.out << run.err;
  }
  EXPECT_EQ(TestJobDatabase::Column(db_.CompanyDb(), "SELECT COUNT(*) FROM ACRLB"),
            std::vector<std::string>{"0"});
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

// show-config shows the connection time-out a connection attempt uses, which
// is at most 15 s whatever the file says, and keeps the settings no run uses
// apart, marked as legacy.
TEST_F(CheckCommandTest, ShowConfigShowsTheConnectionTimeOutARunUses) {
  struct Case {
    const char* setting;  // the line added to [DBE Setting]; "" for none (default 300)
    std::string line;
  } cases[] = {
      {"", "  connection time-out: 15 s (the limit; MainConnectionTimeOut=300 is not shorter"},
      {"MainConnectionTimeOut=5", "  connection time-out: 5 s (MainConnectionTimeOut"},
      {"MainConnectionTimeOut=15", "  connection time-out: 15 s (MainConnectionTimeOut"},
      {"MainConnectionTimeOut=60",
       "  connection time-out: 15 s (the limit; MainConnectionTimeOut=60"},
      {"MainConnectionTimeOut=0",
       "  connection time-out: 15 s (the limit; MainConnectionTimeOut=0 sets none"},
  };
  for (const Case& c : cases) {
    std::ofstream(Profile()) << "[DBE Setting]\r\nMainDBName=SYS\r\nMainServerName=db01\r\n"
                             << c.setting << "\r\n";
    const HostRun run =
        testing::RunHost(db_.Folder(), "show-config", "KVL_REGISTRY_FILE=" + RegistryFile());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << c.setting << "\n" << run.out;
    const size_t legacy = run.out.find("\nLegacy settings (read, not used by a run):\n");
    ASSERT_NE(legacy, std::string::npos) << run.out;
    EXPECT_LT(run.out.find("connection time-out: "), legacy);
    EXPECT_NE(run.out.find("  main command time-out: 3000\n", legacy), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  temporary database: alias=ZuruzaDuze", legacy), std::string::npos);
    // The file's value of 300 is never presented as the time-out of the main database.
    EXPECT_EQ(run.out.find("connect time-out=300"), run.out.find("connect time-out=300", legacy))
        << run.out;
  }
}

}  // namespace
}  // namespace kvl
