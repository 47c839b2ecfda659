// Document-type look-ups against a company database: the sub-code rows and
// their "****" fallback, the company switch CMSMA.MA060, the per-module cache,
// the EFSMC alternative of SYS174 and the numbering setting, which edition 7.0
// does not have.
#include <gtest/gtest.h>

#include "kvl/Exception.h"

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"
#include "platform/Automation.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;
using Texts = std::vector<std::string>;

Texts TextsOf(const Variant& values) {
  Texts texts;
  for (int i = values.LowBound(); i <= values.HighBound(); ++i)
    texts.push_back(values[i].ToString());
  return texts;
}

class DocTypesTest : public ::testing::Test {
 protected:
  DocTypesTest()
      : brevanFactory_("BrevanS.Class1", [] { return std::make_shared<MethodTableObject>(); }) {
    Exec(
        "INSERT INTO CMSMA (MA060) VALUES ('Y');"
        "INSERT INTO ADMMQ (MQ001, MQ002, MQ003, MQ004, MQ006, MQ007, MQ008) VALUES"
        " ('AR1', '****', 'n*', 'c*', 's2*', 's1*', 's0*'),"
        " ('AR1', 'A1', 'nA', 'cA', 's2A', '  ', 's0A');"
        "INSERT INTO EFSMC (MC001, MC002, MC006, MC007, MC008, MC009) VALUES"
        " ('AR1', '****', 'en*', 'e2*', 'e1*', 'ec*');");
  }
  void Exec(const std::string& sql) { TestJobDatabase::Exec(db.CompanyDb(), sql); }
  // A data module connected to the test company; with `alternative` its system
  // options say SYS174=Y.
  std::unique_ptr<TdmBatch> Module(Edition edition = Edition::V90, bool alternative = false) {
    auto module = std::make_unique<TdmBatch>(edition);
    module->dbBatch->SetConnectionString(db.ConnectionString());
    module->Connection = "COMP";
    if (alternative) {
      module->BrevanObject = CreateOleObject("BrevanS.Class1");
      module->SysInfo = std::make_unique<TStringList>(TStringList{"SYS174=Y"});
    }
    return module;
  }
  Texts Settings(TdmBatch& module, const std::string& type, const std::string& sub, int kind) {
    Variant values(42);
    module.GetDocTypeSettings(type, sub, values, kind);
    return TextsOf(values);
  }

  TestJobDatabase db;

 private:
  ScopedAutomationFactory brevanFactory_;
};

TEST_F(DocTypesTest, SubCodeRowBeforeTheGeneralRowAndBlankFirstValues) {
  const struct {
    std::string type, sub;
    int kind;
    Texts expected;
  } cases[] = {
      {"AR1", "A1", 0, {"s0A", "cA"}},
      {" ar1 ", " A1 ", 0, {"s0A", "cA"}},  // the type is trimmed and upper-cased
      {"AR1", "B2", 0, {"s0*", "c*"}},
      {"AR1", "A1", 1, {"N", "cA"}},  // a blank first value
      {"AR1", "A1", 3, {"nA", "cA"}},
      {"AR9", "A1", 2, {"N", ""}},  // no row at all
  };
  // Each case once as the first call of a module (which reads the switch) and
  // once from a module whose cache already exists.
  for (const auto& c : cases) {
    auto fresh = Module();
    EXPECT_EQ(Settings(*fresh, c.type, c.sub, c.kind), c.expected) << c.type << c.sub << c.kind;
    auto warm = Module();
    Settings(*warm, "XX", "", 0);
    EXPECT_EQ(Settings(*warm, c.type, c.sub, c.kind), c.expected) << c.type << c.sub << c.kind;
    EXPECT_EQ(Settings(*warm, c.type, c.sub, c.kind), c.expected) << "cached";
  }
}

TEST_F(DocTypesTest, AnswersComeFromTheCacheOnceLookedUp) {
  auto module = Module();
  EXPECT_EQ(Settings(*module, "AR1", "A1", 0), (Texts{"s0A", "cA"}));
  EXPECT_EQ(Settings(*module, "AR1", "B2", 2), (Texts{"s2*", "c*"}));
  Exec("UPDATE ADMMQ SET MQ008 = 'new', MQ006 = 'new', MQ004 = 'new'");
  EXPECT_EQ(Settings(*module, "AR1", "A1", 0), (Texts{"s0A", "cA"}));
  EXPECT_EQ(Settings(*module, "AR1", "B2", 2), (Texts{"s2*", "c*"}));
  EXPECT_EQ(module->DocTypeCache->at("AR1-A1-MQ008"), (Texts{"s0A", "cA"}));
  EXPECT_EQ(Settings(*module, "AR1", "A1", 3), (Texts{"nA", "new"}));  // another column
}

TEST_F(DocTypesTest, CachedValuesComeBackAsTheyWereRead) {
  // Values and keys may hold any character, separators of a joined text included.
  Exec(
      "INSERT INTO ADMMQ (MQ001, MQ002, MQ003, MQ004, MQ006, MQ007, MQ008) VALUES"
      " ('A=B', 'S', 'n', 'c||#$d', 's2', 's1', 'x||#$y')");
  auto module = Module();
  Settings(*module, "XX", "", 0);  // the cache exists from here on
  for (const char* round : {"looked up", "cached"}) {
    EXPECT_EQ(Settings(*module, "A=B", "S", 0), (Texts{"x||#$y", "c||#$d"})) << round;
  }
}

TEST_F(DocTypesTest, TheCompanySwitchIsReadOnce) {
  const struct {
    const char* name;
    std::string cmsma;
  } cases[] = {{"switched off", "UPDATE CMSMA SET MA060 = 'N'"}, {"no row", "DELETE FROM CMSMA"}};
  for (const auto& c : cases) {
    Exec(c.cmsma);
    auto module = Module();
    EXPECT_EQ(Settings(*module, "AR1", "A1", 0), (Texts{"N", ""})) << c.name;
    Exec("DELETE FROM CMSMA; INSERT INTO CMSMA (MA060) VALUES ('Y')");
    EXPECT_EQ(Settings(*module, "AR1", "A1", 0), (Texts{"N", ""})) << c.name;
  }
}

TEST_F(DocTypesTest, KindsOutsideTheTableLeaveTheValuesAlone) {
  auto module = Module();
  for (const int kind : {4, -1}) {
    Variant values(42);
    module->GetDocTypeSettings("AR1", "A1", values, kind);
    EXPECT_EQ(values.ToInt(), 42) << kind;
  }
  EXPECT_EQ(module->DocTypeCache, nullptr);  // nothing was looked up
}

TEST_F(DocTypesTest, SystemOptionSYS174SwitchesToEFSMCInEditionNineOnly) {
  auto alternative = Module(Edition::V90, true);
  EXPECT_EQ(Settings(*alternative, "AR1", "A1", 1), (Texts{"e1*", "ec*"}));
  EXPECT_EQ(Settings(*alternative, "AR1", "A1", 0), (Texts{"N", ""}));  // EFSMC has no kind 0
  auto earlier = Module(Edition::V70, true);
  EXPECT_EQ(Settings(*earlier, "AR1", "A1", 0), (Texts{"s0A", "cA"}));
}

TEST_F(DocTypesTest, Numbering) {
  const struct {
    bool alternative;
    std::string type, sub;
    Texts expected;
  } cases[] = {
      {false, "AR1", "A1", {"0", "nA"}}, {false, "AR1", "Z9", {"0", "n*"}},
      {false, "ar1", "A1", {"N", ""}},  // the type is taken as given
      {false, "AR9", "A1", {"N", ""}},   {true, "AR1", "A1", {"0", "en*"}},
  };
  for (const auto& c : cases) {
    auto module = Module(Edition::V90, c.alternative);
    Variant values(42);
    module->GetDocTypeNumbering(c.type, c.sub, values);
    EXPECT_EQ(TextsOf(values), c.expected) << c.type << c.sub << c.alternative;
  }
}

// A 7.0 job that calls the numbering look-up is told that its edition has none,
// also where SYS174 would lead 9.0 to EFSMC; nothing is looked up or returned.
TEST_F(DocTypesTest, NumberingDoesNotExistInEditionSeven) {
  for (const bool alternative : {false, true}) {
    auto module = Module(Edition::V70, alternative);
    Variant values(42);
    try {
      module->GetDocTypeNumbering("AR1", "A1", values);
      ADD_FAILURE() << "no error, values " << values.DebugText();
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), "GetDocTypeNumbering does not exist in edition 7.0");
    }
    EXPECT_EQ(values.DebugText(), "42") << alternative;
  }
}

}  // namespace
}  // namespace kvl
