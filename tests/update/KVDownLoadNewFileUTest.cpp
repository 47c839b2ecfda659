// The module updater against a real main database with FILELIST, a registry
// file, the stand-in download library and the named alert log.
#include "update/KVDownLoadNewFileU.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "config/QuorvinGeneratorU.h"
#include "data/KvADO.h"
#include "platform/Dialogs.h"
#include "platform/Env.h"
#include "platform/Paths.h"
#include "update/UpdateFixtures.h"

namespace kvl {
namespace {

using testing::ReadFile;
using testing::ScopedEnvVar;
using testing::TempTree;
using testing::WriteFile;
using testing::WriteZip;

// SetUp writes this line, so every test starts with updates switched on; the first test rewrites
// the key with other lines to switch them off.
constexpr const char* kSwitchOn = "\"GoAhead\"=\"1\"";
// The module's time is 2024-03-05 09:00:00; these stamps are before and after it.
constexpr const char* kStampCurrent = "2024-03-01 00:00:00";
// Only this stamp is later than the module's time, so listing it (or passing it to UpdateFile)
// makes the module outdated and starts a download.
constexpr const char* kStampNewer = "2024-03-10 08:00:00";

// Test processes may run side by side and all write to the host program's Log
// folder: each test writes on a day of its own, derived from its name.
TDateTime DayOfThisTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The hash of "Suite.Name" modulo 20000 gives an offset of 0 to 19999, added to the base date as
  // whole days, so a test's log day falls somewhere from 2040 onward; the same test always gets
  // the same day.
  const size_t offset =
      std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name()) % 20000;
  return EncodeDateTime({2040, 1, 1, 10, 30, 0, 0}) + static_cast<double>(offset);
}

// Each test gets a fresh tree holding the registry file, the main database, the server folder with
// the module and a remote share with its pack, under a fixed clock whose day names the alert log.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteRegistry(kSwitchOn);
    // Clears the log at this test's path, so AlertLines sees only what this test writes.
    std::filesystem::remove(AlertLogPath());
    CreateMainDatabase();
    WriteFile(module_, "old module");
    // This is the module time that kStampCurrent and kStampNewer are compared against.
    testing::SetModificationTime(module_, 2024, 3, 5, 9, 0, 0);
    // The pack is named in lower case with ".zip" added, while its entry keeps the module's own
    // letter case; unpacking it puts "new module" in place of the module.
    WriteZip(remote_ + "rqx20s.so.zip", {{"RQX20S.so", "new module", ""}});
  }
  void TearDown() override {
    std::filesystem::remove(AlertLogPath());
    // The handlers set in tests capture locals by reference, so an empty handler is put back
    // before those locals go.
    SetMessageBoxHandler({});
  }

  // Writes the registry file with the updater's key holding these value lines;
  // nullptr leaves the key out. The server folder is that of the tree.
  void WriteRegistry(const char* valueLines) {
    // The ServerPath key is written in every case: AlertLogPath and the updater both work under
    // server_.
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
        "\"ServerPath\"=\"" +
        server_ + "\"\r\n\r\n";
    // A null pointer drops the updater's key entirely, which the first test uses as its "no key"
    // case.
    if (valueLines) {
      text +=
          "[HKEY_LOCAL_MACHINE\\Software\\PLQR\\Tavimor]\r\n" + std::string(valueLines) + "\r\n";
    }
    // The updater finds this file through KVL_REGISTRY_FILE, which registryFile_ points here.
    WriteFile(tree_.Root() + "registry.reg", text);
  }

  void CreateMainDatabase() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ + "kvlmain.db").c_str(), &db), SQLITE_OK);
    const std::string schema = ReadFile(std::string(KVL_SCHEMA_DIR) + "/system.sql");
    char* error = nullptr;
    // The schema runs as one script; any error text is shown with the failure and then freed.
    EXPECT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    // Only the connection string is set here; Check opens the connection on first use.
    connection_.SetConnectionString(
        "Provider=SQLOLEDB.1;Initial Catalog=kvlmain;Data Source=sqlite:" + data_);
  }

  // Inserts one FILELIST row through a handle of its own, closed before returning, so Check sees
  // the row. SQLITE_TRANSIENT makes SQLite copy each string, and a failed ASSERT leaves only this
  // helper.
  void List(const std::string& fileName, const std::string& path, const std::string& stamp) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_ + "kvlmain.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "INSERT INTO FILELIST (FILENAME, PATH, MODIFY) VALUES (?, ?, ?)", -1,
                           &insert, nullptr),
        SQLITE_OK);
    sqlite3_bind_text(insert, 1, fileName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, stamp.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }

  bool Check(const std::string& filePath) {
    // Opened lazily, so a test that never calls Check never opens the database.
    if (!connection_.Connected()) connection_.Open();
    return CheckFileVersion(filePath, connection_, message_);
  }

  // Under the configured server folder, beside the general alert log.
  std::string AlertLogPath() const {
    // Period "D" with day_ gives this test's daily file name.
    return server_ + "Log/" + NamedAlertLogFileName(kUpdaterLogName, "D", day_);
  }
  // The texts of the alert log's lines, without their time stamps.
  std::vector<std::string> AlertLines() const {
    std::vector<std::string> lines;
    const std::string bytes = ReadFile(AlertLogPath());
    size_t start = 0;
    while (start < bytes.size()) {
      const size_t end = bytes.find("\r\n", start);
      // On the last piece end is npos, so substr takes the rest of the bytes and the break below
      // ends the loop.
      const std::string line = bytes.substr(start, end - start);
      const size_t textAt = line.find("] ");
      lines.push_back(textAt == std::string::npos ? line : line.substr(textAt + 2));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return lines;
  }

  // Members are built in declaration order: tree_ must come before the members that use its
  // folders, day_ before clock_, and clock_ before env_, which installs it for the test's
  // lifetime.
  TempTree tree_;
  ScopedEnvVar registryFile_{"KVL_REGISTRY_FILE", tree_.Root() + "registry.reg"};
  ScopedEnvVar temporaryFolder_{"TMPDIR", tree_.Folder("tmp")};
  const TDateTime day_ = DayOfThisTest();
  FixedClockEnv clock_{day_};
  ScopedEnv env_{clock_};
  const std::string data_ = tree_.Folder("data");
  const std::string server_ = tree_.Folder("Server");
  const std::string module_ = tree_.Folder("Server/S_PKG") + "RQX20S.so";
  const std::string remote_ = tree_.Folder("Share/Packs");
  TKvADOConnection connection_;
  std::string message_;
};

TEST_F(UpdaterTest, SwitchedOffOrWithoutItsKeyTheFileIsUsedAsItIs) {
  const struct {
    const char* valueLines;  // nullptr: no key
    bool on;
    std::vector<std::string> alertLines;
  } cases[] = {
      {nullptr, false, {}},  // no updater on this machine: nothing to report
      {"\"Other\"=\"1\"", false, {}},
      {"\"GoAhead\"=\"0\"", false, {}},
      {"\"GoAhead\"=\" 1 \"", true, {}},
  };
  // A query on this connection would raise: with updates off, none is made.
  TKvADOConnection unusable;
  // Only the "on" case reaches a query, so only it throws; the quoted " 1 " shows that blanks
  // around the value still count as on.
  unusable.SetConnectionString("Initial Catalog=none;Data Source=sqlite:" + tree_.Root() +
                               "absent/");
  for (const auto& c : cases) {
    // Each case starts with no alert log, so its expected lines are checked alone.
    std::filesystem::remove(AlertLogPath());
    WriteRegistry(c.valueLines);
    message_.clear();
    if (c.on) {
      EXPECT_ANY_THROW(CheckFileVersion(module_, unusable, message_));
    } else {
      EXPECT_TRUE(CheckFileVersion(module_, unusable, message_));
      EXPECT_EQ(message_, "");
    }
    EXPECT_EQ(AlertLines(), c.alertLines) << (c.valueLines ? c.valueLines : "no key");
  }
}

TEST_F(UpdaterTest, AFileNotListedIsUsedWithoutTheLibrary) {
  // Points the updater at a library that is not there and keeps the earlier name, which is put
  // back below.
  const std::string previous = SetDownloadLibraryName(tree_.Root() + "absent/KVDownLoad.so");
  // Lists another module only, so rqx20s.so has no row and the library is never needed.
  List("rqx30s.so", remote_, kStampNewer);
  EXPECT_TRUE(Check(module_));
  EXPECT_EQ(message_, "");

  // Once listed, the missing library shows up as a missing entry point.
  List("rqx20s.so", remote_, kStampNewer);
  EXPECT_FALSE(Check(module_));
  // Restored before the checks, so later tests load the real library even if one fails.
  SetDownloadLibraryName(previous);
  EXPECT_EQ(message_, "function KvDownLoad.CompareFileToDown not found!");
  // The failure also goes to the alert log, as its only line.
  EXPECT_EQ(AlertLines(), std::vector<std::string>{message_});
  EXPECT_EQ(ReadFile(module_), "old module");
}

TEST_F(UpdaterTest, ACurrentFileIsKept) {
  List("rqx20s.so", remote_, kStampCurrent);
  EXPECT_TRUE(Check(module_));
  EXPECT_EQ(message_, "");
  EXPECT_EQ(ReadFile(module_), "old module");
  // Nothing was downloaded, so the temporary folder (TMPDIR, set to the tree's tmp folder) stays
  // empty.
  EXPECT_TRUE(std::filesystem::is_empty(TempFolder()));
}

TEST_F(UpdaterTest, AnOutdatedFileIsDownloadedAndUnpackedOverIt) {
  // The folder as an administrator may type it: blanks around it, no trailing
  // separator, other letter case (the remote path is looked up in lower case).
  List("rqx20s.so", "  " + ExcludeTrailingPathDelimiter(remote_) + "  ", kStampNewer);
  EXPECT_TRUE(Check(module_)) << message_;
  EXPECT_EQ(message_, "");
  EXPECT_EQ(ReadFile(module_), "new module");
  EXPECT_TRUE(std::filesystem::is_empty(TempFolder())) << "the download's own folder goes";
  EXPECT_TRUE(AlertLines().empty());
}

TEST_F(UpdaterTest, AFileReachedOverTheNetworkIsNotUpdated) {
  // Both the backslash and slash forms of a network path are refused before any copy, with the
  // same text in the message and the log.
  for (const std::string path : {"\\\\server\\share\\RQX20S.so", "//server/share/RQX20S.so"}) {
    std::filesystem::remove(AlertLogPath());
    EXPECT_FALSE(UpdateFile(kStampNewer, remote_, path, false, message_));
    EXPECT_EQ(message_, "Net File can't update![" + path + "]");
    EXPECT_EQ(AlertLines(), std::vector<std::string>{message_});
  }
}

TEST_F(UpdaterTest, AFailedDownloadIsRetriedOrAbortedAsAnswered) {
  struct Case {
    bool interactive;
    std::deque<ModalResult> answers;
    bool packAppearsOnRetry;
    bool updated;
  };
  // Without interaction no one is asked; Retry then Abort asks twice and gives up; one Retry
  // succeeds because the handler writes the pack while the prompt is shown.
  const Case cases[] = {
      {false, {}, false, false},
      {true, {ModalResult::Retry, ModalResult::Abort}, false, false},
      {true, {ModalResult::Retry}, true, true},
  };
  const std::string emptyRemote = tree_.Folder("Share/Empty");
  for (const Case& c : cases) {
    std::filesystem::remove(AlertLogPath());
    std::filesystem::remove(emptyRemote + "rqx20s.so.zip");
    // The previous case may have updated the module, so its content and time are put back.
    WriteFile(module_, "old module");
    testing::SetModificationTime(module_, 2024, 3, 5, 9, 0, 0);
    std::deque<ModalResult> answers = c.answers;
    std::vector<MessageBoxRequest> asked;
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
      asked.push_back(request);
      if (c.packAppearsOnRetry) {
        WriteZip(emptyRemote + "rqx20s.so.zip", {{"RQX20S.so", "new module", ""}});
      }
      const ModalResult answer = answers.front();
      answers.pop_front();
      return answer;
    });
    message_.clear();

    EXPECT_EQ(UpdateFile(kStampNewer, emptyRemote, module_, c.interactive, message_), c.updated);
    // One prompt per scripted answer: each answer is used and no extra prompt is made.
    EXPECT_EQ(asked.size(), c.answers.size());
    const std::string failure = "DownLoad new file[" + module_ + "] failed. cannot read [";
    for (const MessageBoxRequest& request : asked) {
      // rfind with position 0 tests whether the text starts with the failure prefix.
      EXPECT_EQ(request.text.rfind(failure, 0), 0u) << request.text;
      EXPECT_EQ(request.type, MsgDlgType::Error);
      EXPECT_EQ(request.buttons, MsgDlgButtons::AbortRetry);
    }
    if (c.updated) {
      EXPECT_EQ(message_, "");
      EXPECT_EQ(ReadFile(module_), "new module");
      EXPECT_TRUE(AlertLines().empty());
    } else {
      EXPECT_EQ(message_.rfind(failure, 0), 0u) << message_;
      EXPECT_EQ(ReadFile(module_), "old module");
      EXPECT_EQ(AlertLines(), std::vector<std::string>{message_});
    }
  }
}

TEST_F(UpdaterTest, AnArchiveReachingOutsideTheModuleFolderIsRefused) {
  WriteZip(remote_ + "rqx20s.so.zip",
           {{"RQX20S.so", "new module", ""}, {"../evil.so", "evil", ""}});
  EXPECT_FALSE(UpdateFile(kStampNewer, remote_, module_, false, message_));
  EXPECT_EQ(message_,
            "Unzip new file[" + module_ + "] failed. entry [../evil.so] lies outside the folder");
  EXPECT_EQ(ReadFile(module_), "old module");
  // Where the escaping entry would land, one level above S_PKG.
  EXPECT_FALSE(std::filesystem::exists(tree_.Root() + "Server/evil.so"));
  EXPECT_EQ(AlertLines(), std::vector<std::string>{message_});
}

// Links planted at the names a download once used in the shared temporary
// folder lead nowhere: the download goes to a folder of its own.
TEST_F(UpdaterTest, LinksPlantedInTheTemporaryFolderAreNotFollowed) {
  const std::string victim = tree_.Root() + "victim.txt";
  WriteFile(victim, "keep me");
  for (const char* name : {"RQX20S.so.zip", "RQX20S.so.zip.part"}) {
    // The links point at a file outside the temporary folder; the update must succeed without
    // writing through them.
    std::filesystem::create_symlink(victim, TempFolder() + name);
  }
  EXPECT_TRUE(UpdateFile(kStampNewer, remote_, module_, false, message_)) << message_;
  EXPECT_EQ(ReadFile(module_), "new module");
  EXPECT_EQ(ReadFile(victim), "keep me");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(TempFolder())) {
    left.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so names are sorted before comparing; exactly the two planted
  // links remain.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"RQX20S.so.zip", "RQX20S.so.zip.part"}));
}

// A remote "file" that is a FIFO would hang the download, and an archive that
// unpacks far beyond its size would fill the disk: both are refused, saying
// why, and the module stays as it was with nothing written beside it.
TEST_F(UpdaterTest, AFifoOrAnArchiveBombIsRefusedAndNothingIsWritten) {
  const std::string fifoRemote = tree_.Folder("Share/Fifo");
  ASSERT_EQ(::mkfifo((fifoRemote + "rqx20s.so.zip").c_str(), 0600), 0);
  const std::string bombRemote = tree_.Folder("Share/Bomb");
  // One MiB of zeros packs to under 10000 bytes, which the next line asserts, so the unpacked size
  // far exceeds the archive.
  WriteZip(bombRemote + "rqx20s.so.zip", {{"RQX20S.so", std::string(1 << 20, '\0'), ""}});
  ASSERT_LT(std::filesystem::file_size(bombRemote + "rqx20s.so.zip"), 10000u);
  // Limit of 100000 bytes, far below the 1 MiB this archive holds.
  const ScopedEnvVar limit("KVDOWNLOAD_UNPACK_LIMIT", "100000");
  const struct {
    std::string remote;
    std::string message;
  } cases[] = {
      {fifoRemote, "DownLoad new file[" + module_ + "] failed. cannot read [" + fifoRemote +
                       "rqx20s.so.zip]: it is a FIFO, not a regular file"},
      {bombRemote, "Unzip new file[" + module_ + "] failed. archive ["},
  };
  for (const auto& c : cases) {
    message_.clear();
    EXPECT_FALSE(UpdateFile(kStampNewer, c.remote, module_, false, message_));
    EXPECT_EQ(message_.rfind(c.message, 0), 0u) << message_;
    EXPECT_EQ(ReadFile(module_), "old module");
    // The module is the folder's only entry: nothing was written beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree_.Root() + "Server/S_PKG"),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_TRUE(std::filesystem::is_empty(TempFolder()));
  }
  // Checked after the loop, so message_ holds the bomb case's text, whose end is not covered by
  // the prefix above.
  EXPECT_NE(message_.find("would unpack to more than 100000 bytes"), std::string::npos) << message_;
}

// Beside the general alert log: under the configured client or server folder,
// else the temporary folder; never under the program's own folder.
TEST(WriteNamedAlertLogTest, AppendsOneStampedLineBesideTheGeneralAlertLog) {
  // The clock's time shows up in each line's stamp as "[2024/03/05 09:07:02:345]".
  FixedClockEnv clock(EncodeDateTime({2024, 3, 5, 9, 7, 2, 345}));
  ScopedEnv env(clock);
  TempTree tree;
  const std::string server = tree.Folder("Server");
  const std::string temporary = tree.Folder("tmp");
  const ScopedEnvVar temporaryFolder("TMPDIR", temporary);
  WriteFile(tree.Root() + "registry.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n\"ServerPath\"=\"" +
                server + "\"\r\n");
  // D, M and Y give day, month and year in the name, an unknown period such as Q falls back to the
  // day, a name holding a dot gets no ".log", and without a registry file the log goes under the
  // temporary folder.
  const struct {
    const char* registry;
    const char* name;
    const char* period;
    std::string path;
  } cases[] = {
      {"registry.reg", "UpdaterTestDaily", "D", server + "Log/Alert_UpdaterTestDaily_20240305.log"},
      {"registry.reg", "UpdaterTestMonthly", "M",
       server + "Log/Alert_UpdaterTestMonthly_202403.log"},
      {"registry.reg", "UpdaterTestYearly", "Y", server + "Log/Alert_UpdaterTestYearly_2024.log"},
      {"registry.reg", "UpdaterTestOther", "Q", server + "Log/Alert_UpdaterTestOther_20240305.log"},
      {"registry.reg", "UpdaterTest.txt", "D", server + "Log/Alert_UpdaterTest.txt_20240305"},
      {"absent.reg", "UpdaterTestDaily", "D",
       temporary + "Log/Alert_UpdaterTestDaily_20240305.log"},
  };
  for (const auto& c : cases) {
    const ScopedEnvVar registryFile("KVL_REGISTRY_FILE", tree.Root() + c.registry);
    const std::string inProgramFolder =
        HostProgramFolder() + "Log/" + std::filesystem::path(c.path).filename().string();
    // Cleared first, so the check below sees only what this run writes to the program's folder.
    std::filesystem::remove(inProgramFolder);  // left by an earlier build
    EXPECT_TRUE(WriteNamedAlertLog(c.name, "first", c.period));
    // The second call appends, so the file holds both lines in order.
    EXPECT_TRUE(WriteNamedAlertLog(c.name, "second", c.period));
    EXPECT_EQ(ReadFile(c.path),
              "[2024/03/05 09:07:02:345] first\r\n[2024/03/05 09:07:02:345] second\r\n")
        << c.path;
    // Removed so a later case with the same file name starts from an empty log.
    std::filesystem::remove(c.path);
    EXPECT_FALSE(std::filesystem::exists(inProgramFolder)) << c.path;
  }
}

}  // namespace
}  // namespace kvl
