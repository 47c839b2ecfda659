// Back-end service objects of TdmBatch: the options service Brevan with its
// system options, the checker, the transaction managers (standard and from
// KVLMC), and the by-name entry point, all through in-process factories.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"
#include "platform/Automation.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;

// A two-row answer of GetSysInfo: names, then values.
Variant SysInfoAnswer(const std::vector<std::pair<std::string, std::string>>& options) {
  // Row 0 holds the option names and row 1 the values, one column per option.
  Variant answer = Variant::CreateArray({{0, 1}, {0, static_cast<int>(options.size()) - 1}});
  for (size_t i = 0; i < options.size(); ++i) {
    answer.At(0, static_cast<int>(i)) = Variant(options[i].first);
    answer.At(1, static_cast<int>(i)) = Variant(options[i].second);
  }
  return answer;
}

// The options service as the tests configure it; records what it was asked.
struct FakeBrevan {
  // Counts creations and records each call: GetSysInfo stores its first argument as the company
  // and returns sysInfo, and GetBrevan stores its arguments and returns "answer". The fail flags
  // make creation or GetSysInfo throw EOleError.
  int created = 0;
  std::vector<std::string> sysInfoCompanies;
  std::vector<std::vector<Variant>> brevanCalls;
  Variant sysInfo;
  bool failCreation = false;
  bool failSysInfo = false;

  AutomationFactory Factory() {
    return [this]() -> std::shared_ptr<AutomationObject> {
      if (failCreation) throw EOleError("cannot create \"BrevanS.Class1\"");
      ++created;
      auto object = std::make_shared<MethodTableObject>();
      object->On("GetSysInfo", [this](std::vector<Variant>& args) {
        if (failSysInfo) throw EOleError("GetSysInfo failed");
        sysInfoCompanies.push_back(args.at(0).ToString());
        return sysInfo;
      });
      object->On("GetBrevan", [this](std::vector<Variant>& args) {
        brevanCalls.push_back(args);
        return Variant("answer");
      });
      return object;
    };
  }
};

AutomationFactory PlainObject() {
  return [] { return std::make_shared<MethodTableObject>(); };
}

AutomationFactory Failing() {
  return []() -> std::shared_ptr<AutomationObject> { throw EOleError("not registered"); };
}

class ServicesTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so brevan exists before its factory is captured and is
  // destroyed after the registration ends.
  ServicesTest() : brevanFactory_("BrevanS.Class1", brevan.Factory()) {
    module.CompanyID = "DEMO";
    module.Connection = "DEMO";
  }

  FakeBrevan brevan;
  TdmBatch module;

 private:
  ScopedAutomationFactory brevanFactory_;
};

// With Services 0, no object is created, the options list stays null, and option and function
// calls answer empty without a result entry.
TEST_F(ServicesTest, NoServicesCreateNothing) {
  ScopedAutomationFactory quillet("Quillet.TxnManager", PlainObject());
  ScopedAutomationFactory ostrel("OstrelS.Class1", PlainObject());
  module.Services = 0;
  module.StartServices();
  EXPECT_EQ(brevan.created, 0);
  EXPECT_EQ(module.SysInfo, nullptr);
  EXPECT_TRUE(module.BrevanObject.IsEmpty());
  EXPECT_TRUE(module.QuilletObject.IsEmpty());
  EXPECT_TRUE(module.OstrelObject.IsEmpty());
  EXPECT_EQ(module.GetSysOption("SYS027"), "");
  EXPECT_TRUE(module.CallBrevanFunction("GetUDFTimes", Variant::ArrayOf({})).IsEmpty());
  EXPECT_EQ(module.ResultMessage, "");
}

TEST_F(ServicesTest, EitherBrevanFlagStartsBrevanAndReadsTheOptions) {
  for (const unsigned flag : {kServiceBrevan1, kServiceBrevan2}) {
    SCOPED_TRACE(flag);
    FakeBrevan fresh;
    ScopedAutomationFactory factory("BrevanS.Class1", fresh.Factory());
    fresh.sysInfo = SysInfoAnswer({{"SYS027", "200405"}, {"SYS174", "Y"}});
    TdmBatch job;
    job.CompanyID = "DEMO";
    job.Services = flag;
    job.StartServices();
    EXPECT_TRUE(job.BrevanObject.IsObject());
    EXPECT_EQ(fresh.sysInfoCompanies, std::vector<std::string>{"DEMO"});
    EXPECT_EQ(job.GetSysOption("sys027"), "200405");  // names ignore case
    EXPECT_EQ(job.GetSysOption("SYS174"), "Y");
    EXPECT_EQ(job.GetSysOption("SYS999"), "");
    EXPECT_TRUE(job.QuilletObject.IsEmpty());
    EXPECT_TRUE(job.OstrelObject.IsEmpty());
  }
}

// A second StartServices keeps the created object (created stays 1) but calls GetSysInfo again and
// replaces the options list.
TEST_F(ServicesTest, ASecondRunReusesTheObjectAndFetchesTheOptionsAgain) {
  module.Services = kServiceBrevan1;
  brevan.sysInfo = SysInfoAnswer({{"SYS027", "200405"}, {"OLD", "1"}});
  module.StartServices();
  const AutomationObject* first = module.BrevanObject.Object();

  brevan.sysInfo = SysInfoAnswer({{"SYS027", "200406"}});
  module.StartServices();
  EXPECT_EQ(module.BrevanObject.Object(), first);
  EXPECT_EQ(brevan.created, 1);
  EXPECT_EQ(brevan.sysInfoCompanies.size(), 2u);
  EXPECT_EQ(module.GetSysOption("SYS027"), "200406");
  EXPECT_EQ(module.GetSysOption("OLD"), "");  // a new list, not the old one updated
}

// SysInfo->Lines() gives the stored "name=value" lines; an empty Variant still leaves a non-null,
// empty list.
TEST_F(ServicesTest, SysInfoAnswersFollowNameValueRules) {
  const struct {
    const char* name;
    Variant answer;
    std::vector<std::string> lines;
  } cases[] = {
      {"a repeated name keeps the later value",
       SysInfoAnswer({{"A", "1"}, {"B", "2"}, {"A", "3"}}),
       {"A=3", "B=2"}},
      {"an empty value removes the name", SysInfoAnswer({{"A", "1"}, {"A", ""}}), {}},
      {"an empty answer leaves no options", Variant(), {}},
  };
  // The same module is reused, so each case also shows that the previous list is dropped.
  module.Services = kServiceBrevan1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brevan.sysInfo = c.answer;
    module.StartServices();
    ASSERT_NE(module.SysInfo, nullptr);
    EXPECT_EQ(module.SysInfo->Lines(), c.lines);
  }
}

// Each failure appends a fixed entry ending in "; ", in the order Brevan, Quillet, Ostrel. All
// three objects stay empty, and CheckRunParams then refuses the run.
TEST_F(ServicesTest, FailuresLeaveResultEntriesThatStopTheRun) {
  const struct {
    const char* name;
    unsigned services;
    bool brevanCreation, brevanSysInfo;
    std::string entry;
  } cases[] = {
      {"Brevan cannot be created", kServiceBrevan1, true, false, "无法启动后端柜台(Brevan); "},
      {"GetSysInfo fails", kServiceBrevan2, false, true, "无法启动后端柜台(Brevan); "},
      {"no transaction manager", kServiceQuillet, false, false, "无法启动后端审核员(Quillet); "},
      {"no checker", kServiceOstrel, false, false, "无法启动后端检查员(Ostrel); "},
      {"all three", kServiceBrevan1 | kServiceQuillet | kServiceOstrel, true, false,
       "无法启动后端柜台(Brevan); 无法启动后端审核员(Quillet); 无法启动后端检查员(Ostrel); "},
  };
  ScopedAutomationFactory quillet("Quillet.TxnManager", Failing());
  ScopedAutomationFactory ostrel("OstrelS.Class1", Failing());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brevan.failCreation = c.brevanCreation;
    brevan.failSysInfo = c.brevanSysInfo;
    TdmBatch job;
    job.UserID = job.Connection = job.CompanyID = job.BatchID = job.QueueID = "X";
    job.DBKind = 1;  // no server-version query
    job.Services = c.services;
    job.StartServices();
    EXPECT_EQ(job.ResultMessage, c.entry);
    // Even when creation worked and only GetSysInfo failed, BrevanObject is left empty.
    EXPECT_TRUE(job.BrevanObject.IsEmpty());
    EXPECT_TRUE(job.QuilletObject.IsEmpty());
    EXPECT_TRUE(job.OstrelObject.IsEmpty());
    EXPECT_FALSE(job.CheckRunParams());
  }
}

// GetBrevan receives the function name, the argument array, and a pair of CompanyID and
// Connection.
TEST_F(ServicesTest, BrevanFunctionsGoThroughGetBrevanWithCompanyAndDatabase) {
  module.Services = kServiceBrevan1;
  module.Connection = "DEMODB";
  module.StartServices();
  const Variant answer =
      module.CallBrevanFunction("GetUDFTimes", Variant::ArrayOf({Variant("RQX40")}));
  EXPECT_EQ(answer.ToString(), "answer");
  ASSERT_EQ(brevan.brevanCalls.size(), 1u);
  const auto& args = brevan.brevanCalls[0];
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].ToString(), "GetUDFTimes");
  EXPECT_EQ(args[1][0].ToString(), "RQX40");
  EXPECT_EQ(args[2][0].ToString(), "DEMO");
  EXPECT_EQ(args[2][1].ToString(), "DEMODB");
}

// The customer-specific transaction manager found in KVLMC of the main database.
class CustomManagerTest : public ::testing::Test {
 protected:
  // Both factories are registered before the body starts the standard manager and records its
  // object; the custom factory records the object it creates. Row M3's key is the text before M1's
  // quote, so a look-up that cut the key at the quote would reach the wrong row.
  CustomManagerTest()
      : standard_("Quillet.TxnManager", PlainObject()), custom_("Custom.TxnManager", [this] {
          auto object = std::make_shared<MethodTableObject>();
          customObject = object.get();
          return object;
        }) {
    TestJobDatabase::Exec(db.SystemDb(),
                          "INSERT INTO KVLMC (MC001, MC003, MC004, MC005) VALUES "
                          "('M1', 'Custom.TxnManager', 'NEXT1', 'KEY''1'),"
                          "('M2', 'Missing.TxnManager', 'NEXT2', 'KEY2'),"
                          "('M3', 'Wrong.TxnManager', 'NEXT3', 'KEY');");
    // dbBatch reads KVLMC from the test database; db is declared before module, so it exists
    // first.
    module.dbBatch->SetConnectionString(db.ConnectionString());
    module.dbBatch->Open();
    module.Services = kServiceQuillet;
    module.StartServices();
    standardObject = module.QuilletObject.Object();
  }

  TestJobDatabase db;
  TdmBatch module;
  const AutomationObject* standardObject = nullptr;
  const AutomationObject* customObject = nullptr;

 private:
  ScopedAutomationFactory standard_;
  ScopedAutomationFactory custom_;
};

TEST_F(CustomManagerTest, AKeyWithAQuoteFindsItsRowAndTheManagerReplacesTheStandardOne) {
  module.CustomModuleKey = "KEY'1";
  module.StartCustomTxnManager();
  EXPECT_EQ(module.CustomProgID, "Custom.TxnManager");
  // On a match the key is replaced by the row's MC004 value.
  EXPECT_EQ(module.CustomModuleKey, "NEXT1");
  ASSERT_NE(customObject, nullptr);
  EXPECT_EQ(module.QuilletObject.Object(), customObject);
  EXPECT_EQ(module.ResultMessage, "");
  // The look-up clears and closes qryMain afterwards.
  EXPECT_EQ(module.qryMain->SQLLineCount(), 0);  // the look-up leaves no statement behind
  EXPECT_FALSE(module.qryMain->Active());
}

// No row: the key, the ProgID and the standard manager all stay as they were.
TEST_F(CustomManagerTest, AKeyWithoutARowKeepsTheStandardManager) {
  module.CustomModuleKey = "NO SUCH KEY";
  module.StartCustomTxnManager();
  EXPECT_EQ(module.CustomProgID, "");
  EXPECT_EQ(module.CustomModuleKey, "NO SUCH KEY");
  EXPECT_EQ(module.QuilletObject.Object(), standardObject);
  EXPECT_EQ(module.ResultMessage, "");
}

TEST_F(CustomManagerTest, AManagerThatCannotBeCreatedIsNamedInTheResult) {
  module.CustomModuleKey = "KEY2";
  module.StartCustomTxnManager();
  // A failed creation drops the standard manager as well.
  EXPECT_TRUE(module.QuilletObject.IsEmpty());
  EXPECT_EQ(module.ResultMessage, "无法启动个案后端审核员(Missing.TxnManager); ");
}

// With KVLMC dropped, the look-up raises EDatabaseError, qryMain is still cleared, and the
// standard manager stays.
TEST_F(CustomManagerTest, AFailedLookUpLeavesQryMainEmptyAndRaises) {
  TestJobDatabase::Exec(db.SystemDb(), "DROP TABLE KVLMC;");
  module.CustomModuleKey = "KEY2";
  EXPECT_THROW(module.StartCustomTxnManager(), EDatabaseError);
  EXPECT_EQ(module.qryMain->SQLLineCount(), 0);
  EXPECT_EQ(module.QuilletObject.Object(), standardObject);
}

}  // namespace
}  // namespace kvl
