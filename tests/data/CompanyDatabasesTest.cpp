// Companies of one data folder on connections of their own, as runs of several
// companies at once use them: a transaction attaches and locks only the
// databases used before it began, so one company's writes, spills and commits
// never wait for another's transaction; the same company is still one at a time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "data/DataFixture.h"
#include "data/KvADO.h"

namespace kvl {
namespace {

using std::chrono::milliseconds;

class CompanyDatabasesTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    for (const char* company : {"A", "B"}) {
      testing::CreateDatabase(folder_, company, testing::ReadSchema("erp.sql"));
    }
  }

  // A connection of its own on the folder, with its company used.
  void Connect(TKvADOConnection& db, const std::string& company) {
    db.SetConnectionString(ConnectionString());
    db.Open();
    db.UseDatabase(company, milliseconds(1000));
  }

  static void Exec(TKvADOConnection& db, const std::string& sql) {
    TKvADOQuery query;
    query.SetConnection(&db);
    query.SetSQLText(sql);
    query.ExecSQL();
  }

  static std::string Value(TKvADOConnection& db, const std::string& sql) {
    TKvADOQuery query;
    query.SetConnection(&db);
    query.SetSQLText(sql);
    query.Open();
    return query.Fields(0).AsString();
  }

  std::string Path(const std::string& company) const {
    return (folder_ / (company + ".db")).string();
  }
};

// A run of company A in its transaction, as a rebuild works: the run lock, a
// deletion with a condition (planned through the catalog), a write, a read of
// the main database. Company B then runs a whole transaction of its own.
TEST_F(CompanyDatabasesTest, AnotherCompanyCommitsWhileATransactionIsOpen) {
  TKvADOConnection runA("A");
  TKvADOConnection runB("B");
  Connect(runA, "A");
  Connect(runB, "B");

  runA.StartTransaction();
  ASSERT_TRUE(runA.LockForRun("A", milliseconds(1000)));
  Exec(runA, "DELETE A.dbo.ACRMB FROM A.dbo.ACRMB WHERE MB001 >= 'C'");
  Exec(runA, "INSERT INTO A.dbo.ACRMB (MB001) VALUES ('CA')");
  {
    // What A's statements looked up to plan them locked no other database: the
    // main database can still be written.
    sqlite3* admin = nullptr;
    ASSERT_EQ(sqlite3_open(Path("MAIN").c_str(), &admin), SQLITE_OK);
    sqlite3_busy_timeout(admin, 100);
    EXPECT_EQ(sqlite3_exec(admin, "INSERT INTO MSGCHT (TYPE, ID, MSG) VALUES ('T', '1', 'm')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(admin);
    sqlite3_close(admin);
  }
  EXPECT_EQ(Value(runA, "SELECT COUNT(*) FROM MSGCHT"), "1");

  const auto started = std::chrono::steady_clock::now();
  runB.StartTransaction();
  ASSERT_TRUE(runB.LockForRun("B", milliseconds(200)));
  Exec(runB, "DELETE B.dbo.ACRMB FROM B.dbo.ACRMB WHERE MB001 >= 'C'");
  Exec(runB, "INSERT INTO B.dbo.ACRMB (MB001) VALUES ('CB')");
  EXPECT_EQ(Value(runB, "SELECT COUNT(*) FROM MSGCHT"), "1");
  EXPECT_NO_THROW(runB.Commit());
  // No busy wait: B's commit did not wait for A's transaction to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));

  // The same company is one run at a time.
  runB.UseDatabase("A", milliseconds(1000));
  runB.StartTransaction();
  EXPECT_FALSE(runB.LockForRun("A", milliseconds(200)));
  runB.Rollback();

  runA.Commit();
  EXPECT_EQ(Value(runB, "SELECT MB001 FROM A.dbo.ACRMB"), "CA");
  EXPECT_EQ(Value(runA, "SELECT COUNT(*) FROM B.dbo.ACRMB WHERE MB001 = 'CB'"), "1");
}

// A company that another connection holds exclusively (a run that spilled its
// changes to the file) cannot be attached: it counts as locked for the run, the
// wait being the one given to UseDatabase; once it is free the run goes on.
TEST_F(CompanyDatabasesTest, ACompanyHeldExclusivelyIsLockedForTheRun) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Path("A").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  TKvADOConnection run("A");
  run.SetConnectionString(ConnectionString());
  run.Open();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(run.UseDatabase("A", milliseconds(300)), EDBEngineError);
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(250));
  run.StartTransaction();
  EXPECT_FALSE(run.LockForRun("A", milliseconds(100)));
  try {
    Exec(run, "INSERT INTO A.dbo.ACRMB (MB001) VALUES ('CA')");
    ADD_FAILURE() << "wrote to a database that is not attached";
  } catch (const EDBEngineError& e) {
    // The statement says which database and why it is not there.
    const std::string message = e.what();
    EXPECT_NE(message.find("'A'"), std::string::npos) << message;
    EXPECT_NE(message.find("locked"), std::string::npos) << message;
  }
  run.Rollback();

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  run.UseDatabase("A", milliseconds(300));
  run.StartTransaction();
  EXPECT_TRUE(run.LockForRun("A", milliseconds(100)));
  Exec(run, "INSERT INTO A.dbo.ACRMB (MB001) VALUES ('CA')");
  run.Commit();
  EXPECT_EQ(Value(run, "SELECT COUNT(*) FROM A.dbo.ACRMB"), "1");
}

}  // namespace
}  // namespace kvl
