// Where edition 7.0's framework differs from 9.0: the record-loop texts come
// from the message table, the table prefix is resolved line by line with "."
// for ORACLE, and the counts entry stands alone (no user-defined field steps,
// see UserDefinedFieldsTest).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"

namespace kvl {
namespace {

using testing::JobRunParams;
using testing::TestJobDatabase;

// A record-loop job whose main statement the test chooses.
class LoopJob : public TdmBatch {
 public:
  LoopJob(Edition edition, std::string mainSql) : TdmBatch(edition), mainSql_(std::move(mainSql)) {}
  void InitRun() override {
    TdmBatch::InitRun();
    SetBatchID("TST01");
  }
  void PrepareBatch() override {
    TdmBatch::PrepareBatch();
    SetQuerySQL(qryMain, mainSql_);
  }

 private:
  std::string mainSql_;
};

const std::string kCounts = "Commits: 0 Records, RollBacks: 0 Records; ";

class EditionSevenFrameworkTest : public ::testing::Test {
 protected:
  EditionSevenFrameworkTest() {
    db.InstallServerConfiguration();
    TestJobDatabase::Exec(
        db.SystemDb(), "INSERT INTO MSGCHT (TYPE, ID, MSG) VALUES ('B', '100016', '表中的文字')");
  }
  std::string Run(Edition edition, const std::string& mainSql) {
    LoopJob job(edition, mainSql);
    job.RunBatch(JobRunParams({Variant("N"), Variant("")}));
    return job.ResultMessage;
  }
  TestJobDatabase db;
};

TEST_F(EditionSevenFrameworkTest, RecordLoopTextsComeFromTheMessageTable) {
  const std::string noRows = "SELECT ID FROM $$ITEMS";
  EXPECT_EQ(Run(Edition::V70, ""), "表中的文字; " + kCounts);
  EXPECT_EQ(Run(Edition::V70, noRows), "无符合的信息!!; " + kCounts);  // no row: built-in
  EXPECT_EQ(Run(Edition::V90, ""), "未指定SQL命令; " + kCounts);       // 9.0 asks no table

  // A server package that empties the built-in text leaves the type and code.
  std::ofstream(db.Folder() + "/VelmoraS.ini", std::ios::app) << "[CodePage]\r\nUICodePage=950\r\n";
  std::filesystem::create_directories(db.Folder() + "/MultiLanguage/CHT");
  std::ofstream(db.Folder() + "/MultiLanguage/CHT/TdmBatch.Lng")
      << "<TdmBatch><sNoValidInfo Msg=\"\"/></TdmBatch>";
  EXPECT_EQ(Run(Edition::V70, noRows), "MessageType: B\rMessageCode: 100017; " + kCounts);
}

TEST_F(EditionSevenFrameworkTest, AMissingMessageTableLeavesOnlyItsError) {
  TestJobDatabase::Exec(db.SystemDb(), "DROP TABLE MSGCHT");
  const std::string result = Run(Edition::V70, "");
  EXPECT_EQ(result.rfind("(", 0), 0u) << result;
  EXPECT_NE(result.find("MSGCHT"), std::string::npos) << result;
  EXPECT_EQ(result.find("未指定SQL命令"), std::string::npos) << result;
  EXPECT_EQ(result.substr(result.size() - kCounts.size()), kCounts);
}

TEST(EditionSevenPrefixTest, OracleTablesTakeASingleDot) {
  const struct {
    int dbKind;
    std::string expected;
  } cases[] = {{0, "SELECT *\r\nFROM DEMO..T"}, {1, "SELECT *\r\nFROM DEMO.T"}};
  for (const auto& c : cases) {
    TdmBatch module(Edition::V70);
    module.DBKind = c.dbKind;
    module.Connection = "DEMO";
    module.qryMain->SetSQLText("SELECT *\n  FROM $$T  ");
    module.ResolveTablePrefix("All");
    EXPECT_EQ(module.qryMain->SQLText(), c.expected) << c.dbKind;
  }
}

}  // namespace
}  // namespace kvl
