// A job library leaves nothing of its own behind in the process when it is
// unloaded: a host that loaded and freed any library (a job, or the sibling a
// job runs in step 3; either edition; on either engine) can still open a SQLite
// database itself, as rqx-host does to record the run in its history.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "batch/TestJobDatabase.h"
#include "platform/DynamicLibrary.h"
#include "server/DLLSvrFunc.h"
#include "support/OdbcSandbox.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;

// Loads the library, runs its controller once on `db` and unloads it; then
// opens a database of the process's own and runs a statement. Exit status 0
// when all of it went through.
void RunLibraryThenOpenSqlite(const std::string& libraryFile) {
  {
    DynamicLibrary library =
        DynamicLibrary::Load(std::string(KVL_BUILD_LIB_DIR) + "/" + libraryFile);
    if (!library) std::_Exit(10);
    const auto getController = library.Function<GetSvrControllerProc>("GetSvrController");
    if (!getController) std::_Exit(11);
    std::unique_ptr<TDLLBaseSvrController> controller(getController());
    try {
      controller->Execute(testing::JobRunParams(
          {Variant(""), Variant("200403"), Variant(""), Variant("Y"), Variant("")}));
    } catch (...) {
      // what the run says does not matter here
    }
    controller.reset();
  }
  sqlite3* db = nullptr;
  const int opened = sqlite3_open(":memory:", &db);
  const int ran = opened == SQLITE_OK ? sqlite3_exec(db, "CREATE TABLE T (A); SELECT * FROM T",
                                                     nullptr, nullptr, nullptr)
                                      : opened;
  sqlite3_close(db);
  std::_Exit(ran == SQLITE_OK ? 0 : 12);
}

class LibraryUnloadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LibraryUnloadTest, TheHostOpensSqliteAfterTheLibraryIsGoneOnEitherEngine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestJobDatabase db;
  db.InstallServerConfiguration();
  EXPECT_EXIT(RunLibraryThenOpenSqlite(GetParam()), ::testing::ExitedWithCode(0), "")
      << "embedded engine";

  if (!testing::OdbcSandbox::ForThisProcess().HasSqliteDriver()) {
    GTEST_SKIP() << "SQLite ODBC driver (libsqliteodbc) not installed";
  }
  testing::OdbcSandbox::ForThisProcess().SetSqliteDsn("UNLOAD", db.SystemDb());
  std::ofstream(db.Folder() + "/VelmoraS.ini", std::ios::trunc)
      << "[DBE Setting]\r\nMainDBName=SYS\r\nMainServerName=odbc:UNLOAD\r\n"
      << "[BATCH Setting]\r\nBATCHPath=" << db.LogFolder() << "\r\n";
  EXPECT_EXIT(RunLibraryThenOpenSqlite(GetParam()), ::testing::ExitedWithCode(0), "")
      << "ODBC driver";
}

INSTANTIATE_TEST_SUITE_P(EveryLibrary, LibraryUnloadTest,
                         ::testing::Values("RQX40S.so", "ed70/RQX40S.so", "RQX20S.so"));

}  // namespace
}  // namespace kvl
