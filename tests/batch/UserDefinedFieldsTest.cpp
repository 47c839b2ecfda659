// User-defined field updates of a run: the two requests to the Brevan object
// (GetUDFTimes before the work, DoUpdateUDFFields with the run's GUID after it),
// the error texts in the counts entry, and the run GUID of a data module.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"
#include "platform/Automation.h"

namespace kvl {
namespace {

using testing::JobRunParams;
using testing::TestJobDatabase;

// Brevan as the tests configure it; records the GetBrevan calls.
struct UDFBrevan {
  // Answers GetUDFTimes. The default empty text is the case the first table row names "no
  // user-defined fields", where no DoUpdateUDFFields call follows.
  std::function<Variant()> udfTimes = [] { return Variant(""); };
  // Answers DoUpdateUDFFields. An answer of false or a throw leads to the "Deal With User Define
  // Data" error text in the counts entry.
  std::function<Variant()> update = [] { return Variant(true); };
  // Keeps the first argument of each GetBrevan call, in call order. Only the table test clears it
  // between runs.
  std::vector<std::string> functions;
  // Never cleared. The GUID test reads the batch id at index 0 and the run GUID at indexes 1 and
  // 3, so it relies on a fresh fixture.
  std::vector<std::string> params;  // element 0 of each parameter array

  // Each call of the returned factory makes a new object, but all of them write into this one
  // UDFBrevan through the captured this pointer.
  AutomationFactory Factory() {
    return [this] {
      auto object = std::make_shared<MethodTableObject>();
      // GetSysInfo gets an empty Variant and is not recorded in functions, so only GetBrevan calls
      // show up in the expectations.
      object->On("GetSysInfo", [](std::vector<Variant>&) { return Variant(); });
      object->On("GetBrevan", [this](std::vector<Variant>& args) {
        const std::string name = args.at(0).ToString();
        functions.push_back(name);
        // at() throws if fewer than two arguments arrive. Only element 0 of the parameter array is
        // kept.
        params.push_back(args.at(1)[0].ToString());
        // The dispatch is by name: GetUDFTimes gets udfTimes(), and any other function name gets
        // update(). In these tests the only other name is DoUpdateUDFFields.
        return name == "GetUDFTimes" ? udfTimes() : update();
      });
      return object;
    };
  }
};

// A single-pass job that asks for the Brevan service and does nothing else.
class UDFJob : public TdmBatch {
 public:
  UDFJob(const TestJobDatabase& db, Edition edition, std::string batchId)
      : TdmBatch(edition), batchId_(std::move(batchId)) {
    // Points the job's database connection at the fixture's test database.
    dbBatch->SetConnectionString(db.ConnectionString());
  }
  void InitRun() override {
    TdmBatch::InitRun();
    // The id is set exactly as given. The GUID test passes "rqx40" and sees "RQX40" sent, so the
    // upper-casing happens in the job code.
    SetBatchID(batchId_);
    // The Brevan service is the only service asked for.
    Services = kServiceBrevan1;
  }
  void PrepareBatch() override {
    TdmBatch::PrepareBatch();
    // Turns off record looping, which makes this the single-pass job the class comment describes.
    RecordLoopMode = false;
  }

 private:
  std::string batchId_;
};

// The counts entry for a run that handles no records. Every expected ResultMessage starts with it,
// adds an error text after "\r\n" if there is one, and ends with "; ".
const std::string kCounts = "Commits: 0 Records, RollBacks: 0 Records";

class UserDefinedFieldsTest : public ::testing::Test {
 protected:
  // Registers brevan's factory under "BrevanS.Class1" for the fixture's lifetime. brevan is
  // declared before factory_, so it already exists when its Factory() is called here.
  UserDefinedFieldsTest() : factory_("BrevanS.Class1", brevan.Factory()) {}
  TestJobDatabase db;
  UDFBrevan brevan;

 private:
  // Declared last, so it is destroyed first and unregisters the factory before brevan, whose
  // address the factory lambdas hold.
  ScopedAutomationFactory factory_;
};

TEST_F(UserDefinedFieldsTest, AnswersOfTheBackEndMakeTheCountsEntry) {
  const auto raise = []() -> Variant { throw EOleError("GetBrevan failed"); };
  // Turns a fixed Variant into a function that always returns it.
  const auto answer = [](Variant v) { return [v] { return v; }; };
  // Trace: if GetUDFTimes answers "1" and the update answers false, both functions are called and
  // the error text follows kCounts. If GetUDFTimes raises, DoUpdateUDFFields is never asked and
  // the query error text is appended instead.
  const struct {
    const char* name;
    std::function<Variant()> udfTimes;
    std::function<Variant()> update;
    std::vector<std::string> functions;
    std::string result;
  } cases[] = {
      {"no user-defined fields",
       answer(Variant("")),
       answer(Variant(true)),
       {"GetUDFTimes"},
       kCounts + "; "},
      {"updated",
       answer(Variant("1")),
       answer(Variant(true)),
       {"GetUDFTimes", "DoUpdateUDFFields"},
       kCounts + "; "},
      {"update answers false",
       answer(Variant("1")),
       answer(Variant(false)),
       {"GetUDFTimes", "DoUpdateUDFFields"},
       kCounts + "\r\n(Error in Deal With User Define Data); "},
      {"update raises",
       answer(Variant("1")),
       raise,
       {"GetUDFTimes", "DoUpdateUDFFields"},
       kCounts + "\r\n(Error in Deal With User Define Data); "},
      {"question raises",
       raise,
       answer(Variant(true)),
       {"GetUDFTimes"},
       kCounts + "\r\n(Error in Query User Define Data\xEF\xBC\x8Ctry to Update BrevanS.exe); "},
  };
  for (const auto& c : cases) {
    // Each case builds a new job but shares the fixture's brevan, so the recorded calls must be
    // cleared here. params is left to grow.
    brevan.functions.clear();
    brevan.udfTimes = c.udfTimes;
    brevan.update = c.update;
    UDFJob job(db, Edition::V90, "RQX40");
    job.RunBatch(JobRunParams({Variant("N"), Variant("")}));
    EXPECT_EQ(brevan.functions, c.functions) << c.name;
    EXPECT_EQ(job.ResultMessage, c.result) << c.name;
  }
}

TEST_F(UserDefinedFieldsTest, BatchIdIsAskedInUpperCaseAndRunsShareTheGuid) {
  // Only udfTimes is replaced. update keeps its default true, so both runs succeed.
  brevan.udfTimes = [] { return Variant("1"); };
  UDFJob job(db, Edition::V90, "rqx40");
  job.RunBatch(JobRunParams({Variant("N"), Variant("")}));
  // A second run of the same job (same data module). params[3] equal to params[1] shows that both
  // runs send one GUID.
  job.RunBatch(JobRunParams({Variant("N"), Variant("")}));
  ASSERT_EQ(brevan.functions, (std::vector<std::string>{"GetUDFTimes", "DoUpdateUDFFields",
                                                        "GetUDFTimes", "DoUpdateUDFFields"}));
  EXPECT_EQ(brevan.params[0], "RQX40");
  const std::string& guid = brevan.params[1];
  EXPECT_EQ(brevan.params[3], guid);
  // 36 characters with dashes at 8, 13, 18 and 23: the 8-4-4-4-12 text form of a GUID.
  ASSERT_EQ(guid.size(), 36u) << guid;
  for (const size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(guid[dash], '-') << guid;
  EXPECT_EQ(job.GetRunGUID(), guid);
  UDFJob other(db, Edition::V90, "RQX40");
  // A second job constructed the same way but never run.
  EXPECT_NE(other.GetRunGUID(), guid);  // a new one per data module
}

TEST_F(UserDefinedFieldsTest, AFailingGeneratorGivesTheBatchIdAndTheTime) {
  UDFJob job(db, Edition::V90, "RQX40");
  job.SetBatchID("RQX40");
  // A generator that yields nothing forces the fallback run id: the batch id, a dash and the time
  // of day.
  job.NewGuidText = [] { return std::optional<std::string>(); };
  const std::string guid = job.GetRunGUID();
  EXPECT_EQ(guid.rfind("RQX40-", 0), 0u) << guid;
  EXPECT_NE(guid.find(':'), std::string::npos) << guid;  // the time of day
  // Once made, the id is kept. This generator would give a different text, but GetRunGUID must
  // return the first one.
  job.NewGuidText = [] { return std::optional<std::string>("not asked again"); };
  EXPECT_EQ(job.GetRunGUID(), guid);
}

TEST_F(UserDefinedFieldsTest, WithoutBrevanThereIsNoUpdateAndAnEmptyAnswerIsNoSuccess) {
  // Built directly, without InitRun or a batch run.
  TdmBatch module;
  module.UDFTimes = "";
  EXPECT_TRUE(module.UpdateUDFFields());   // nothing wanted
  module.UDFTimes = "1";                   // kept from an earlier run
  EXPECT_FALSE(module.UpdateUDFFields());  // no object answers nothing
}

TEST_F(UserDefinedFieldsTest, EditionSevenSendsNothingAndEndsTheCountsEntryThere) {
  // udfTimes answers "1", which would call for an update in V90. The empty functions list shows
  // V70 makes no Brevan request at all.
  brevan.udfTimes = [] { return Variant("1"); };
  UDFJob job(db, Edition::V70, "RQX40");
  job.RunBatch(JobRunParams({Variant("N"), Variant("")}));
  EXPECT_TRUE(brevan.functions.empty());
  EXPECT_EQ(job.ResultMessage, kCounts + "; ");
}

}  // namespace
}  // namespace kvl
