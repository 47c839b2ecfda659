// Sibling job libraries: finding the library in the module folders (package
// folder, fallback, update check), loading it, and the wrapper TBTSvr with the
// stand-in sibling RQX20S.so from the build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"
#include "platform/Text.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using testing::TestJobDatabase;

const std::string kSiblingLibrary = std::string(KVL_BUILD_LIB_DIR) + "/RQX20S.so";
const std::string kNoExportLibrary = std::string(KVL_BUILD_LIB_DIR) + "/KVDownLoad.so";

// Whether a file is mapped into this process (a loaded library).
bool IsMapped(const std::string& path) {
  // Each line of /proc/self/maps ends with the path of the file mapped there, if there is one, so
  // a match on the line's tail is enough to see that the library is loaded.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0) {
      return true;
    }
  }
  return false;
}

// An installation whose data module has its connection open; the module
// folders are set by each test. The file-update switch is off unless a test
// turns it on.
class SiblingTest : public ::testing::Test {
 protected:
  // The server configuration comes first because SetUpdates then rewrites the same registry file
  // that KVL_REGISTRY_FILE already points at.
  SiblingTest() {
    db.InstallServerConfiguration();
    SetUpdates("0");
    module.UserID = "U1";
    module.Connection = "COMP";
    module.SetCompanyID("C01");
  }

  void SetUpdates(const std::string& goAhead) {
    // The whole registry file is replaced on each call, so ServerPath has to be written again next
    // to the GoAhead switch; "1" turns the update check on and "0" turns it off.
    std::ofstream(db.Folder() + "/registry.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
        << "\"ServerPath\"=\"" << db.Folder() << "/\"\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\PLQR\\Tavimor]\r\n"
        << "\"GoAhead\"=\"" << goAhead << "\"\r\n";
  }

  // A folder below the installation, created, with its trailing "/".
  std::string Folder(const std::string& relative) const {
    // create_directories does nothing for a folder that exists, so a test may ask for the same
    // folder many times.
    fs::create_directories(db.Folder() + "/" + relative);
    return db.Folder() + "/" + relative + "/";
  }

  void SetModuleFolders(const std::vector<std::string>& folders) {
    // The list is cleared first so that a case in a loop sees only its own folders, in the order
    // given.
    module.DLLPaths.Clear();
    for (const std::string& folder : folders) module.DLLPaths.Add(Folder(folder));
  }

  // Puts a copy of `library` into a module folder as RQX20S.so.
  std::string PlaceSibling(const std::string& folder, const std::string& library) {
    const std::string path = Folder(folder) + "RQX20S.so";
    // Overwriting lets several cases copy different libraries to the same RQX20S.so path.
    fs::copy_file(library, path, fs::copy_options::overwrite_existing);
    return path;
  }

  // The log of a run is named from the first and last entries, which gives RQX20_Q7T7.htm. The
  // year-month in the second job parameter entry picks which ledger rows the sibling counts.
  Variant SiblingRunParams(const Variant& startYearMonth) const {
    return Variant::ArrayOf({Variant("RQX20_Q7"), Variant("C01"), Variant("U1"),
                             Variant::ArrayOf({Variant(""), startYearMonth, Variant(""),
                                               Variant("N"), Variant("Y"), Variant("")}),
                             Variant("COMP"), Variant("T7")});
  }

  TestJobDatabase db;
  TdmBatch module;
};

TEST_F(SiblingTest, FindsTheLibraryInTheModuleFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> holding;  // folders that hold RQX20S.so
    bool updatesOn;                    // FILELIST lists the file; the local copy must be current
    bool found;
    std::string folder;  // of the path handed out ("" for none)
  };
  const Case cases[] = {
      {"only the package folder holds it", {"A", "B/S_PKG"}, {"B/S_PKG"}, false, true, "B/S_PKG"},
      {"the first folder holding it wins", {"A", "B/S_PKG"}, {"A", "B/S_PKG"}, false, true, "A"},
      {"nowhere: the package folder, as the update check allows",
       {"A", "B/S_PKG"},
       {},
       false,
       true,
       "B/S_PKG"},
      {"nowhere and no package folder: the first folder", {"A", "B"}, {}, false, true, "A"},
      {"a lower-case package folder counts", {"A", "B/s_pkg"}, {}, false, true, "B/s_pkg"},
      {"the first package folder is remembered",
       {"A", "B/S_PKG", "C/S_PKG"},
       {},
       false,
       true,
       "B/S_PKG"},
      {"no module folder", {}, {}, false, false, ""},
      {"held and current by the update check",
       {"A", "B/S_PKG"},
       {"B/S_PKG"},
       true,
       true,
       "B/S_PKG"},
      {"nowhere and the update cannot bring it", {"A", "B/S_PKG"}, {}, true, false, "B/S_PKG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Files left by an earlier case would change which folder holds the library. The error code is
    // ignored because a top folder may not exist yet.
    for (const char* top : {"A", "B", "C"}) fs::remove_all(db.Folder() + "/" + top, ignored);
    SetModuleFolders(c.folders);
    for (const std::string& folder : c.holding) {
      std::ofstream(Folder(folder) + "RQX20S.so") << "library";
    }
    SetUpdates(c.updatesOn ? "1" : "0");
    // Only an updates-on case puts a FILELIST row back, so no other case sees an update entry.
    TestJobDatabase::Exec(db.SystemDb(), "DELETE FROM FILELIST;");
    if (c.updatesOn) {
      // The current version is older than any local copy, and its packed file
      // is nowhere to be fetched.
      TestJobDatabase::Exec(db.SystemDb(), "INSERT INTO FILELIST VALUES ('rqx20s.so','" +
                                               Folder("remote") + "','2000-01-01 00:00:00');");
    }

    // Starting from a value the method cannot produce shows that it always sets path. It sets ""
    // when there is no folder, and the package path even when it reports false.
    std::string path = "unset";
    EXPECT_EQ(module.FindBatchServerFile("RQX20", path), c.found);
    // For example, folders {"A","B/S_PKG"} with nothing held and updates off expect true and
    // <install>/B/S_PKG/RQX20S.so.
    EXPECT_EQ(path, c.folder.empty() ? "" : db.Folder() + "/" + c.folder + "/RQX20S.so");
  }
}

TEST_F(SiblingTest, ALibraryThatYieldsNoControllerIsNotKeptLoaded) {
  struct Case {
    const char* name;
    std::string library;  // copied into the module folder; "" writes a text file, "FIFO" makes one
  };
  const Case cases[] = {
      {"no export GetSvrController", kNoExportLibrary},
      {"not a library", ""},
      {"export raises", std::string(KVL_TEST_FIXTURE_DIR) + "/BrokenSiblingRaising.so"},
      {"export answers no controller", std::string(KVL_TEST_FIXTURE_DIR) + "/BrokenSiblingNull.so"},
      {"a FIFO, which the loader would wait at for good", "FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetModuleFolders({"S_PKG"});
    std::string path = Folder("S_PKG") + "RQX20S.so";
    if (c.library.empty()) {
      std::ofstream(path, std::ios::trunc) << "not a library";
    } else if (c.library == "FIFO") {
      fs::remove(path);
      // The FIFO case checks that CreateBatchServer returns instead of blocking on a file that
      // would never deliver data.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      path = PlaceSibling("S_PKG", c.library);
    }
    // The out argument is left alone on failure.
    auto server = std::make_unique<TBTSvr>(DynamicLibrary(), nullptr);
    const TBTSvr* before = server.get();
    EXPECT_FALSE(module.CreateBatchServer("RQX20", server));
    EXPECT_EQ(server.get(), before);
    // The library is not mapped afterwards, so any load was undone before returning.
    EXPECT_FALSE(IsMapped(path));
  }
}

TEST_F(SiblingTest, NoLibraryAnywhereCreatesNothing) {
  SetModuleFolders({});
  std::unique_ptr<TBTSvr> server;
  // With no module folder there is no path to try, and the pointer stays empty.
  EXPECT_FALSE(module.CreateBatchServer("RQX20", server));
  EXPECT_EQ(server, nullptr);
}

TEST_F(SiblingTest, TheSiblingRunsInProcessAndIsUnloadedWithItsWrapper) {
  // The sibling comes from the build, and these tests cannot run without it.
  ASSERT_TRUE(fs::exists(kSiblingLibrary)) << "build the target RQX20S first";
  SetModuleFolders({"A", "S_PKG"});
  const std::string path = PlaceSibling("S_PKG", kSiblingLibrary);
  // Three ledger rows are inserted. From start 200403, only 20040301 and 20040415 count, which
  // gives the 2 in the expected message.
  TestJobDatabase::Exec(db.CompanyDb(),
                        "INSERT INTO ACRLB(LB001,LB003,LB004) VALUES "
                        "('1','0001','20040229'),('1','0002','20040301'),('1','0003','20040415');");

  std::unique_ptr<TBTSvr> server;
  ASSERT_TRUE(module.CreateBatchServer("RQX20", server));
  ASSERT_NE(server, nullptr);
  ASSERT_NE(server->Controller(), nullptr);
  EXPECT_TRUE(IsMapped(path));
  // Before any Execute, the controller reports this text.
  EXPECT_EQ(Utf16ToUtf8(server->Controller()->GetResultMessage()), "Com Does not Execute!");

  server->Execute(SiblingRunParams(Variant("200403")));
  EXPECT_EQ(Utf16ToUtf8(server->Controller()->GetResultMessage()),
            "Ledger rows from 200403: 2; Commits: 0 Records, RollBacks: 0 Records; ");
  const std::string log = TestJobDatabase::ReadFile(db.LogFolder() + "RQX20_Q7T7.htm");
  EXPECT_NE(log.find("Ledger rows from 200403: 2"), std::string::npos) << log;

  // A second run of the same controller, with job parameters the sibling refuses.
  Variant refused = SiblingRunParams(Variant("2004-3"));
  server->Execute(refused);
  EXPECT_NE(Utf16ToUtf8(server->Controller()->GetResultMessage())
                .find("RQX20 job parameters: entry 1 is no year-month"),
            std::string::npos);

  // Destroying the wrapper unloads the sibling, which the mapping check confirms.
  server.reset();
  EXPECT_FALSE(IsMapped(path));
}

TEST_F(SiblingTest, AnErrorOfTheSiblingReachesTheCallerOfExecute) {
  ASSERT_TRUE(fs::exists(kSiblingLibrary)) << "build the target RQX20S first";
  SetModuleFolders({"S_PKG"});
  const std::string path = PlaceSibling("S_PKG", kSiblingLibrary);
  std::unique_ptr<TBTSvr> server;
  ASSERT_TRUE(module.CreateBatchServer("RQX20", server));
  try {
    // A text instead of a parameter array makes the sibling throw. The error must cross the
    // library boundary as a std::exception the caller can catch.
    server->Execute(Variant("not an array"));
    ADD_FAILURE() << "the sibling accepted a run parameter text";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("Run parameters must be"), std::string::npos)
        << error.what();
  }
  // Unloading still happens after the sibling has thrown.
  server.reset();
  EXPECT_FALSE(IsMapped(path));
}

TEST(TBTSvrTest, WithoutAControllerExecuteDoesNothing) {
  // A wrapper with an empty library and no controller turns Execute into a no-op.
  TBTSvr server(DynamicLibrary(), nullptr);
  server.Execute(Variant::ArrayOf({}));
  EXPECT_EQ(server.Controller(), nullptr);
}

}  // namespace
}  // namespace kvl
