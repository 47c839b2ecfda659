// The framework's texts: language packages of the server and the message table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;

TEST(BatchMessagesTest, FrameworkTextsComeFromTheServerPackage) {
  TestJobDatabase db;
  db.InstallServerConfiguration();
  std::ofstream(db.Folder() + "/VelmoraS.ini") << "[CodePage]\r\nUICodePage=950\r\n";
  std::filesystem::create_directories(db.Folder() + "/MultiLanguage/CHT");
  std::ofstream(db.Folder() + "/MultiLanguage/CHT/TdmBatch.Lng")
      << "<TdmBatch><sNoAssignSQL Msg=\"No statement\"/></TdmBatch>";
  TdmBatch dm;
  EXPECT_EQ(dm.GetBatchText("sNoAssignSQL", "未指定SQL命令"), "No statement");
  EXPECT_EQ(dm.GetBatchText("sNoValidInfo", "无符合的信息!!"), "无符合的信息!!");
}

// LanguageCode picks the table name, MSG plus the code, here MSGCHT.
TEST(BatchMessagesTest, MessageTableLookUp) {
  TestJobDatabase db;
  db.InstallServerConfiguration();
  TestJobDatabase::Exec(db.SystemDb(),
                        "INSERT INTO MSGCHT (TYPE, ID, MSG) VALUES ('B', '100016', '表中的文字')");
  TdmBatch dm(Edition::V70);
  dm.LanguageCode = "CHT";
  dm.SetCompanyID("C01");
  // A stored row wins. Without one, the built-in text is used trimmed. If that is blank too, the
  // answer is type and code separated by a bare CR.
  const struct {
    std::string code;
    std::string builtIn;
    std::string expected;
  } cases[] = {
      {"100016", "未指定SQL命令", "表中的文字"},
      {"100017", "  无符合的信息!! ", "无符合的信息!!"},
      {"100017", " ", "MessageType: B\rMessageCode: 100017"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dm.GetDBMessage("B", c.code, c.builtIn), c.expected) << c.code;
  }
  // A missing row is not an error.
  EXPECT_EQ(dm.ResultMessage, "");
}

// Table MSGXYZ does not exist: the answer is empty, and ResultMessage starts with "(" and names
// the table.
TEST(BatchMessagesTest, MissingMessageTableIsReportedInTheResult) {
  TestJobDatabase db;
  db.InstallServerConfiguration();
  TdmBatch dm(Edition::V70);
  dm.LanguageCode = "XYZ";
  dm.SetCompanyID("C01");
  EXPECT_EQ(dm.GetDBMessage("B", "100016", "未指定SQL命令"), "");
  EXPECT_EQ(dm.ResultMessage.rfind("(", 0), 0u) << dm.ResultMessage;
  EXPECT_NE(dm.ResultMessage.find("MSGXYZ"), std::string::npos) << dm.ResultMessage;
}

}  // namespace
}  // namespace kvl
