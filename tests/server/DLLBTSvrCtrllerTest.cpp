// The batch controller and the export: in-process with a small job module, and
// through the real job libraries loaded with the dynamic loader, as a host does.
#include "server/DLLBTSvrCtrller.h"

#include <gtest/gtest.h>

#include <memory>

#include "batch/TestJobDatabase.h"
#include "platform/DynamicLibrary.h"
#include "platform/Text.h"
#include "server/DLLSvrFunc.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;

// The start of every internal error text; the tests append the name of the unset variable and the
// closing "\" varible" to it.
const std::u16string kInternalPrefix = u"KVL DLL Internal Error :\rNot Assign \"";

// The six run parameters in the order Execute reads them, with the queue id first; resize cuts the
// list to `elements`, so RunParams("Q1", 5) drops the last entry and the run fails while reading
// its parameters.
Variant RunParams(const std::string& queueId, int elements = 6) {
  std::vector<Variant> params = {Variant(queueId), Variant("C01"),
                                 Variant("U1"),    Variant::ArrayOf({Variant("N"), Variant("")}),
                                 Variant("COMP"),  Variant("T1")};
  params.resize(elements);
  return Variant::ArrayOf(std::move(params));
}

// A job that reports its queue id as a result entry and counts its instances.
class QueueReportingJob : public TdmBatch {
 public:
  // Reset in SetUp; `created` counts the modules built, which shows whether the controller reuses
  // one module across runs.
  static inline int created = 0;
  static inline std::string connectionString;

  // Each instance writes to the test database, whose connection string SetUp stores before any
  // controller builds a module.
  QueueReportingJob() {
    ++created;
    dbBatch->SetConnectionString(connectionString);
  }
  void InitRun() override {
    TdmBatch::InitRun();
    SetBatchID("TST02");
  }
  // Returns false after adding "job <queue id>", so the tests see only that message, with commits
  // and rollbacks both at 0.
  bool CheckJobParams() override {
    AddResultMessage("job " + QueueID);
    return false;
  }
  static std::unique_ptr<TdmBatch> Create() { return std::make_unique<QueueReportingJob>(); }
};

class ControllerTest : public ::testing::Test {
 protected:
  // Both factory variables are global; they are saved here and restored in TearDown, because tests
  // set them to nullptr or to the test job.
  void SetUp() override {
    QueueReportingJob::created = 0;
    QueueReportingJob::connectionString = db.ConnectionString();
    savedModuleClass = dmBatchClass;
    savedControllerClass = DLLSvrControllerClass;
    dmBatchClass = &QueueReportingJob::Create;
  }
  void TearDown() override {
    dmBatchClass = savedModuleClass;
    DLLSvrControllerClass = savedControllerClass;
  }
  static void ExpectDefaults(TDLLBaseSvrController& controller) {
    EXPECT_EQ(controller.GetResultCode(), u"-1");
    EXPECT_EQ(controller.GetResultMessage(), u"Com Does not Execute!");
  }

  TestJobDatabase db;
  TdmBatchClass savedModuleClass = nullptr;
  TDLLSvrControllerClass savedControllerClass = nullptr;
};

// One module serves both runs (created stays 1): the result message holds only the last run, while
// the result code gains "E;-1; " per run. Release brings back the defaults, even when called
// twice.
TEST_F(ControllerTest, RunsOneDataModuleAndReportsTheLastRun) {
  std::unique_ptr<TDLLBaseSvrController> controller(GetSvrController());
  ASSERT_NE(dynamic_cast<TDLLBTSvrCtrller*>(controller.get()), nullptr);
  controller->Reserved();
  ExpectDefaults(*controller);

  controller->Execute(RunParams("Q1"));
  EXPECT_EQ(controller->GetResultMessage(), u"job Q1; Commits: 0 Records, RollBacks: 0 Records; ");
  controller->Execute(RunParams("Q2"));
  EXPECT_EQ(controller->GetResultMessage(), u"job Q2; Commits: 0 Records, RollBacks: 0 Records; ");
  EXPECT_EQ(controller->GetResultCode(), u"E;-1; E;-1; ");
  EXPECT_EQ(QueueReportingJob::created, 1);

  controller->Release();
  ExpectDefaults(*controller);
  controller->Release();
  ExpectDefaults(*controller);
}

TEST_F(ControllerTest, AnErrorOfTheRunLeavesTheModuleInPlace) {
  TDLLBTSvrCtrller controller;
  // A run with five parameters throws, yet keeps its module and leaves the code and message empty
  // rather than at their defaults.
  EXPECT_THROW(controller.Execute(RunParams("Q1", 5)), EVariantError);
  EXPECT_NE(controller.BatchModule(), nullptr);
  EXPECT_EQ(controller.GetResultCode(), u"");
  EXPECT_EQ(controller.GetResultMessage(), u"");
}

// With no module class, Execute throws a text naming dmBatchClass, builds no module and keeps the
// defaults. With no controller class, GetSvrController itself throws, so the delete never runs.
TEST_F(ControllerTest, InternalErrorsNameTheMissingClass) {
  dmBatchClass = nullptr;
  TDLLBTSvrCtrller controller;
  try {
    controller.Execute(RunParams("Q1"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(Utf8ToUtf16(error.what()), kInternalPrefix + u"dmBatchClass\" varible");
  }
  EXPECT_EQ(controller.BatchModule(), nullptr);
  ExpectDefaults(controller);

  DLLSvrControllerClass = nullptr;
  try {
    delete GetSvrController();
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(Utf8ToUtf16(error.what()), kInternalPrefix + u"DLLSvrControllerClass\" varible");
  }
}

// ---- The job libraries, loaded as a host loads them ----

class JobLibraryTest : public ::testing::TestWithParam<const char*> {
 protected:
  // GetParam() is a path under the build's library folder, for example "ed70/RQX40S.so" for the
  // second edition.
  void SetUp() override {
    library = DynamicLibrary::Load(std::string(KVL_BUILD_LIB_DIR) + "/" + GetParam());
    ASSERT_TRUE(library) << library.Error();
    getController = library.Function<GetSvrControllerProc>("GetSvrController");
    ASSERT_NE(getController, nullptr);
  }

  DynamicLibrary library;
  GetSvrControllerProc getController = nullptr;
};

TEST_P(JobLibraryTest, ExportsOnlyTheController) {
  // Internal symbols stay hidden, so a host reaches the library only through GetSvrController.
  EXPECT_EQ(library.Symbol("_ZN3kvl8TdmBatch8RunBatchERKNS_7VariantE"), nullptr);
  EXPECT_EQ(library.Symbol("InternalErrorText"), nullptr);
}

TEST_P(JobLibraryTest, ControllerDefaultsErrorsAndRelease) {
  std::unique_ptr<TDLLBaseSvrController> controller(getController());
  EXPECT_EQ(controller->GetResultCode(), u"-1");
  EXPECT_EQ(controller->GetResultMessage(), u"Com Does not Execute!");
  EXPECT_THROW(controller->Execute(RunParams("Q1", 5)), Exception);
  EXPECT_EQ(controller->GetResultCode(), u"");
  EXPECT_EQ(controller->GetResultMessage(), u"");
  controller->Release();
  EXPECT_EQ(controller->GetResultCode(), u"-1");
  EXPECT_EQ(controller->GetResultMessage(), u"Com Does not Execute!");
  controller->Release();
  EXPECT_EQ(controller->GetResultMessage(), u"Com Does not Execute!");
}

// Unlike the in-process test, two runs of queue Q1 here must report exactly the same code and
// message; the first code has to start with "E;-1; ".
TEST_P(JobLibraryTest, TwoRunsOnOneController) {
  TestJobDatabase db;
  db.InstallServerConfiguration();
  std::unique_ptr<TDLLBaseSvrController> controller(getController());
  controller->Execute(RunParams("Q1"));
  const std::u16string firstCode = controller->GetResultCode();
  const std::string firstMessage = Utf16ToUtf8(controller->GetResultMessage());
  EXPECT_EQ(firstCode.rfind(u"E;-1; ", 0), 0u) << Utf16ToUtf8(firstCode);
  EXPECT_NE(firstMessage.find("Commits: "), std::string::npos) << firstMessage;

  controller->Execute(RunParams("Q1"));
  EXPECT_EQ(controller->GetResultCode(), firstCode);
  EXPECT_EQ(Utf16ToUtf8(controller->GetResultMessage()), firstMessage);
}

// Every JobLibraryTest runs once against each edition's library file.
INSTANTIATE_TEST_SUITE_P(Editions, JobLibraryTest,
                         ::testing::Values("RQX40S.so", "ed70/RQX40S.so"));

}  // namespace
}  // namespace kvl
