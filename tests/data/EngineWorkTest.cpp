// What the SQLite engine reports about its own work: the runs and steps a
// connection's engines did, the row count of an ordered statement (counted
// without sorting), and the statement profile that KVL_SQL_PROFILE asks for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "data/DataFixture.h"
#include "data/DbEngine.h"
#include "data/KvADO.h"

namespace kvl {
namespace {

using testing::DataFolderTest;

class EngineWorkTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    db_.SetConnectionString(ConnectionString());
    query_.SetConnection(&db_);
  }

  void Exec(const std::string& sql) {
    query_.SetSQLText(sql);
    query_.ExecSQL();
  }

  void SeedThreeTypes() {
    for (const char* type : {"B", "C", "A"}) {
      Exec(std::string("INSERT INTO DEMO.dbo.CMSMQ (MQ001, MQ003) VALUES ('") + type + "', '63')");
    }
  }

  TKvADOConnection db_{"dbBatch"};
  TKvADOQuery query_{"qryMain"};
};

TEST_F(EngineWorkTest, RunsAndStepsAreCountedAcrossTheConnectionsEngines) {
  EXPECT_EQ(db_.WorkDone().executions, 0);
  SeedThreeTypes();
  query_.SetSQLText("SELECT MQ001 FROM DEMO..CMSMQ ORDER BY MQ001");
  query_.Open();
  EXPECT_EQ(query_.RecordCount(), 3);
  const EngineWork open = db_.WorkDone();
  EXPECT_EQ(open.executions, 5);  // three inserts, the select, its count
  EXPECT_GT(open.steps, 0);
  EXPECT_GT(open.pagesRead, 0);  // the pages of a file opened afresh

  db_.Close();  // also counts the steps of the select's unfinished run
  const EngineWork closed = db_.WorkDone();
  EXPECT_EQ(closed.executions, 5);
  EXPECT_GE(closed.steps, open.steps);
  EXPECT_EQ(closed.pagesRead, open.pagesRead);
  Exec("DELETE FROM DEMO..CMSMQ WHERE MQ001='A'");
  EXPECT_EQ(db_.WorkDone().executions, 6);
  EXPECT_GT(db_.WorkDone().steps, closed.steps);
}

TEST_F(EngineWorkTest, OrderedStatementsAreCountedWhole) {
  SeedThreeTypes();
  const struct {
    const char* statement;
    int count;
  } cases[] = {
      {"SELECT MQ001 FROM DEMO..CMSMQ ORDER BY MQ001", 3},
      {"SELECT MQ001 FROM DEMO..CMSMQ WHERE MQ001 <> 'order' ORDER BY MQ001 DESC", 3},
      {"SELECT TOP 2 MQ001 FROM DEMO..CMSMQ ORDER BY MQ001", 2},
      {"SELECT MQ001 FROM DEMO..CMSMQ WHERE MQ001='A' UNION SELECT 'Z' ORDER BY 1", 2},
      {"SELECT X FROM (SELECT MQ001 AS X FROM DEMO..CMSMQ) T WHERE X IN "
       "(SELECT MQ001 FROM DEMO..CMSMQ) ORDER BY X",
       3},
  };
  for (const auto& c : cases) {
    query_.SetSQLText(c.statement);
    query_.Open();
    EXPECT_EQ(query_.RecordCount(), c.count) << c.statement;
  }
}

TEST_F(EngineWorkTest, TheProfileListsEveryStatementWithItsRunsAndPlan) {
  const std::string profile = (folder_ / "profile.txt").string();
  ::setenv("KVL_SQL_PROFILE", profile.c_str(), 1);
  SeedThreeTypes();
  query_.SetSQLText("SELECT MQ001 FROM DEMO..CMSMQ WHERE MQ003 = :N ORDER BY MQ001");
  query_.ParamByName("N").SetAsString("63");
  query_.Open();
  EXPECT_EQ(query_.RecordCount(), 3);
  db_.Close();
  ::unsetenv("KVL_SQL_PROFILE");

  std::ifstream in(profile);
  std::stringstream text;
  text << in.rdbuf();
  const std::string written = text.str();
  EXPECT_EQ(written.rfind("executions 5 steps ", 0), 0u) << written;
  // The three inserts differ only in their literals: one entry, compiled three times.
  EXPECT_NE(written.find("3 executions, 3 compilations"), std::string::npos) << written;
  EXPECT_NE(written.find("VALUES ( '?' , '?' )"), std::string::npos) << written;
  // The row count runs the statement without its ordering.
  EXPECT_NE(written.find("SELECT COUNT(*) FROM (SELECT MQ001 FROM \"DEMO\".\"CMSMQ\" WHERE MQ003 "
                         "COLLATE RTRIM = ?1 )"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("  plan: SCAN DEMO.CMSMQ\n"), std::string::npos) << written;
}

}  // namespace
}  // namespace kvl
