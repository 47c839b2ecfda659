// Each job library is built as its own edition: the library file itself, loaded
// as a host loads it, shows a behaviour that only its edition has. A library
// built as the wrong edition fails here.
#include <gtest/gtest.h>

#include <memory>

#include "batch/TestJobDatabase.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "server/DLLSvrFunc.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;

// The log (GB text) of a rebuild from 200403 run through the library's controller; the
// company has no current receivable year-month, so edition 9.0 skips the
// monthly statistics while edition 7.0 always tries the sibling job.
std::string RebuildLog(const std::string& libraryFile) {
  TestJobDatabase db;
  db.InstallServerConfiguration();
  DynamicLibrary library = DynamicLibrary::Load(std::string(KVL_BUILD_LIB_DIR) + "/" + libraryFile);
  EXPECT_TRUE(library) << library.Error();
  if (!library) return "";
  const auto getController = library.Function<GetSvrControllerProc>("GetSvrController");
  std::unique_ptr<TDLLBaseSvrController> controller(getController());
  const Variant jobParams =
      Variant::ArrayOf({Variant(""), Variant("200403"), Variant(""), Variant("Y"), Variant("")});
  controller->Execute(Variant::ArrayOf(
      {Variant("Q1"), Variant("C01"), Variant("U1"), jobParams, Variant("COMP"), Variant("T1")}));
  controller.reset();
  return FromAnsi(TestJobDatabase::ReadFile(db.LogFolder() + "Q1T1.htm"), 936);
}

TEST(JobLibraryEditionTest, EachLibraryRunsItsOwnEditionsStepThree) {
  const std::string skipLine = "程序不再 CALL 重计客户每月统计账款(RQX20)";
  const std::string siblingMissing = "Can not Create OLEObject RQX20S !!";

  const std::string v90 = RebuildLog("RQX40S.so");
  EXPECT_NE(v90.find(skipLine), std::string::npos) << v90;
  EXPECT_EQ(v90.find(siblingMissing), std::string::npos) << v90;

  const std::string v70 = RebuildLog("ed70/RQX40S.so");
  EXPECT_EQ(v70.find(skipLine), std::string::npos) << v70;
  EXPECT_NE(v70.find(siblingMissing), std::string::npos) << v70;
}

}  // namespace
}  // namespace kvl
