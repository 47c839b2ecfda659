// Step 3 of the rebuild: whether the statistics job RQX20 is called (system
// option SYS027 from the options service), the parameter array it gets, its
// result in the rebuild's result, and the log lines of the step. The sibling is
// the stand-in RQX20S.so from the build, or an in-process controller.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Automation.h"
#include "platform/Text.h"
#include "rebuild/RQX40SD.h"
#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

namespace fs = std::filesystem;

const std::string kSiblingLibrary = std::string(KVL_BUILD_LIB_DIR) + "/RQX20S.so";

// The log constants are compared exactly, line by line, so their leading and trailing spaces are
// part of the expected text.
const std::string kBanner =
    "****************** 3.重计客户每月统计账款 and 选择起始年月<=应收现行年月(CMS.MA027) *******";
const std::string kSkipLine =
    "  选择起始年月大于应收现行年月(CMS.MA027)，程序不再 CALL 重计客户每月统计账款(RQX20) ";
const std::string kCallLine = "Call RQX20S Doit !!";
const std::string kNotCreatedLine = "Can not Create OLEObject RQX20S !!";
const std::string kCompletionLine = "    ********* 3.重计客户每月统计账款 完成 *******";
// The rebuild's own entry, which always ends the result message; a sibling's entry, when there is
// one, comes before it.
const std::string kCountsEntry = "Commits: 1 Records, RollBacks: 0 Records; ";

// A sibling controller living in this process: records its run parameters and
// raises where told.
class FakeSibling : public TDLLBaseSvrController {
 public:
  // The script is owned by the test and outlives the fake, so the test can read what happened
  // after the module has already destroyed its server.
  struct Script {
    std::vector<Variant> runs;  // the parameter arrays received
    bool raiseInExecute = false;
    bool raiseInResult = false;
    // Set by the destructor, so a test can check that the server created for step 3 was torn down
    // even when the sibling raised.
    bool destroyed = false;
  };
  explicit FakeSibling(Script& script) : script_(script) {}
  ~FakeSibling() override { script_.destroyed = true; }

  void Reserved() override {}
  std::u16string GetResultCode() override { return u"E;-1; "; }
  std::u16string GetResultMessage() override {
    if (script_.raiseInResult) throw Exception("result lost");
    return u"统计完成; ";
  }
  // The parameter array is recorded before any raise, so a failing run still counts as one call.
  void Execute(const Variant& runParams) override {
    script_.runs.push_back(runParams);
    if (script_.raiseInExecute) throw Exception("statistics failed");
  }
  void Release() override {}

 private:
  Script& script_;
};

// The rebuild with an options service that answers SYS027 (when given), and,
// when a script is given, an in-process sibling in place of the library.
class StatisticsJob : public TdmRQX40 {
 public:
  // A null sibling means the real library path is used; a missing sys027 means no SYS027 answer is
  // scripted.
  StatisticsJob(Edition edition, std::optional<std::string> sys027, FakeSibling::Script* sibling)
      : TdmRQX40(edition), sys027_(std::move(sys027)), sibling_(sibling) {}

  void InitRun() override {
    TdmRQX40::InitRun();
    // Services is only set when a SYS027 answer exists; with nullopt the rebuild runs as if no
    // options service were configured.
    if (sys027_) Services = kServiceBrevan1;
  }

  // With a script, the job code must be RQX20, and the server wraps a fresh FakeSibling around an
  // empty DynamicLibrary; returning true reports that creation succeeded. Without one, the base
  // class loads the library, which can fail and log kNotCreatedLine.
  bool CreateBatchServer(const std::string& jobCode, std::unique_ptr<TBTSvr>& server) override {
    if (!sibling_) return TdmRQX40::CreateBatchServer(jobCode, server);
    EXPECT_EQ(jobCode, "RQX20");
    server = std::make_unique<TBTSvr>(DynamicLibrary(), std::make_unique<FakeSibling>(*sibling_));
    return true;
  }

 private:
  std::optional<std::string> sys027_;
  FakeSibling::Script* sibling_;
};

// Reads raw bytes without decoding; a file that cannot be opened yields an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Strips a trailing CR so CRLF logs compare equal to the constants; a last line without a newline
// is still kept, and an empty page gives no lines.
std::vector<std::string> Lines(const std::string& page) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The log lines of step 3: from the blank line before its banner up to the
// completion line, or to the line after the banner when the step ended early.
std::vector<std::string> StepThreeLines(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  // Starts at 1 because the line before the banner is also taken. Only the first banner counts.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] != kBanner) continue;
    // For lines ["x", "   ", banner, call, completion], the banner is found at i = 2, so step
    // starts as ["   ", banner], then gains call and completion and stops.
    std::vector<std::string> step(lines.begin() + static_cast<long>(i) - 1,
                                  lines.begin() + static_cast<long>(i) + 1);
    for (size_t j = i + 1; j < lines.size(); ++j) {
      step.push_back(lines[j]);
      // If neither end line appears, every line after the banner is returned.
      if (lines[j] == kCompletionLine || lines[j] == kSkipLine) break;
    }
    return step;
  }
  return {};
}

// A value with its kind, arrays element by element (DebugText names only the
// bounds of an array).
std::string Describe(const Variant& value) {
  // The type name makes Variant("200403") and Variant(200403) describe differently, which the
  // integer case needs.
  if (!value.IsArray()) return value.TypeName() + " " + value.DebugText();
  std::string text = "[";
  // Bounds are inclusive, and nested arrays are described recursively.
  for (int i = value.LowBound(); i <= value.HighBound(); ++i) text += Describe(value[i]) + ", ";
  return text + "]";
}

struct StatisticsRun {
  RebuildRun run;
  std::string siblingLog;  // "" when the sibling wrote none
};

class StatisticsTest : public ::testing::Test {
 protected:
  // Runs before each test. The two ACRTA rows, dated 20040301 and 20040420, both fall on or after
  // 200403, which is where the expected ledger count of 2 comes from.
  StatisticsTest() {
    // The file-update switch is off: module files are used as they are.
    std::ofstream(company.Folder() + "/registry.reg", std::ios::app)
        << "\r\n[HKEY_LOCAL_MACHINE\\Software\\PLQR\\Tavimor]\r\n\"GoAhead\"=\"0\"\r\n";
    company.SeedDocumentTypes();
    company.Exec(
        "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA029) VALUES "
        "('61','0001','20040301','C1','Y','1',10),('61','0002','20040420','C2','Y','1',20);");
  }

  // Puts the stand-in RQX20S.so into the default module folder.
  void InstallSibling() const {
    ASSERT_TRUE(fs::exists(kSiblingLibrary)) << "build the target RQX20S first";
    const std::string folder = company.Folder() + "/server/S_PKG/";
    fs::create_directories(folder);
    fs::copy_file(kSiblingLibrary, folder + "RQX20S.so", fs::copy_options::overwrite_existing);
  }

  // Old logs are removed first so a case in a loop never reads the log of the case before it.
  StatisticsRun Run(const Variant& jobParams, std::optional<std::string> sys027,
                    FakeSibling::Script* sibling = nullptr, Edition edition = Edition::V90) const {
    const std::string logFolder = company.Folder() + "/logs/";
    std::error_code ignored;
    fs::remove(logFolder + "Q1T1.htm", ignored);
    fs::remove(logFolder + "RQX20_Q1T1.htm", ignored);
    // The factory lives in brevan only until Run returns, so each run registers the options
    // service afresh or not at all.
    std::optional<ScopedAutomationFactory> brevan;
    if (sys027) {
      brevan.emplace("BrevanS.Class1", [value = *sys027] {
        auto object = std::make_shared<MethodTableObject>();
        object->On("GetSysInfo", [value](std::vector<Variant>&) {
          // The GetSysInfo answer is a 2×1 array: (0,0) holds the option name and (1,0) its value.
          Variant answer = Variant::CreateArray({{0, 1}, {0, 0}});
          answer.At(0, 0) = Variant("SYS027");
          answer.At(1, 0) = Variant(value);
          return answer;
        });
        object->On("GetBrevan", [](std::vector<Variant>&) { return Variant(); });
        return object;
      });
    }
    StatisticsRun result;
    {
      // The module is scoped to this block, so it and any server it created are destroyed before
      // the logs are read and before tests check the destroyed flag.
      StatisticsJob module(edition, sys027, sibling);
      try {
        // The parameters are the queue id, company, user, job parameters, company and run tag. The
        // log file name Q1T1.htm is built from the queue id and the run tag.
        module.RunBatch(Variant::ArrayOf({Variant("Q1"), Variant(kCompany), Variant(kUser),
                                          jobParams, Variant(kCompany), Variant("T1")}));
      } catch (const std::exception& error) {
        result.run.raised = true;
        result.run.error = error.what();
      }
      result.run.resultCode = module.ResultCode;
      result.run.resultMessage = module.ResultMessage;
    }
    // The log is decoded from code page 936 so it can be compared with the Chinese constants.
    result.run.log = FromAnsi(ReadWhole(logFolder + "Q1T1.htm"), 936);
    if (fs::exists(logFolder + "RQX20_Q1T1.htm")) {
      result.siblingLog = FromAnsi(ReadWhole(logFolder + "RQX20_Q1T1.htm"), 936);
    }
    return result;
  }

  RebuildFixture company;
};

TEST_F(StatisticsTest, TheCurrentReceivableMonthDecidesWhetherTheSiblingRuns) {
  InstallSibling();
  struct Case {
    const char* name;
    std::optional<std::string> sys027;  // none: no options service
    Edition edition;
    bool called;
  };
  // The start month is 200403 in every case: the sibling runs when SYS027 is equal to it or later.
  // An empty SYS027 or a missing options service skips step 3, while edition 7.0 calls the sibling
  // without any comparison.
  const Case cases[] = {
      {"current month after the start", "200405", Edition::V90, true},
      {"current month equal to the start", "200403", Edition::V90, true},
      {"current month before the start", "200402", Edition::V90, false},
      {"current month empty", "", Edition::V90, false},
      {"no options service", std::nullopt, Edition::V90, false},
      {"edition 7.0 has no comparison", std::nullopt, Edition::V70, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ledger tables are cleared so each case rebuilds from the same two ACRTA rows.
    company.Exec("DELETE FROM ACRLB; DELETE FROM ACRLC;");
    const StatisticsRun result = Run(RebuildFixture::JobParams(Variant("200403"), Variant("")),
                                     c.sys027, nullptr, c.edition);

    EXPECT_FALSE(result.run.raised) << result.run.error;
    if (c.called) {
      // The sibling counts the ledger rows from the start month: it sees the
      // rebuilt ledger, which is committed before step 3.
      EXPECT_EQ(StepThreeLines(result.run.log),
                (std::vector<std::string>{"   ", kBanner, kCallLine, kCompletionLine}))
          << result.run.log;
      EXPECT_EQ(result.run.resultMessage,
                "RQX20 Ledger rows from 200403: 2; Commits: 0 Records, RollBacks: 0 Records;; " +
                    kCountsEntry);
      EXPECT_EQ(result.run.resultCode, "E;-1; E;-1; ");
      EXPECT_NE(result.siblingLog.find("Ledger rows from 200403: 2"), std::string::npos)
          << result.siblingLog;
    } else {
      EXPECT_EQ(StepThreeLines(result.run.log),
                (std::vector<std::string>{"   ", kBanner, kSkipLine}))
          << result.run.log;
      EXPECT_EQ(result.run.resultMessage, kCountsEntry);
      EXPECT_EQ(result.siblingLog, "");
    }
    // Checked in both branches: whether step 3 runs or not, the rebuilt ledger stays committed.
    EXPECT_EQ(company.Rows("SELECT COUNT(*) FROM ACRLB"),
              (std::vector<std::vector<std::string>>{{"2"}}));
  }
}

// No InstallSibling here, so creation fails. The log still reaches the completion line, and the
// result gets no sibling entry.
TEST_F(StatisticsTest, ASiblingMissingFromEveryFolderLeavesTheResultUnchanged) {
  const StatisticsRun result =
      Run(RebuildFixture::JobParams(Variant("200403"), Variant("")), "200405");
  EXPECT_FALSE(result.run.raised) << result.run.error;
  EXPECT_EQ(StepThreeLines(result.run.log),
            (std::vector<std::string>{"   ", kBanner, kNotCreatedLine, kCompletionLine}))
      << result.run.log;
  EXPECT_EQ(result.run.resultMessage, kCountsEntry);
  EXPECT_EQ(result.run.resultCode, "E;-1; ");
}

TEST_F(StatisticsTest, TheSiblingGetsThisRunsValues) {
  struct Case {
    const char* name;
    Variant startYearMonth;
    Variant filter;
    std::string logSwitch;
    std::string lastJobValue;
  };
  const Case cases[] = {
      {"log on, a range of customers", Variant("200403"), RebuildFixture::MarkedRange("C1", "C2"),
       "Y", "LAST"},
      {"log off, one customer", Variant("200403"), Variant("C1"), "N", ""},
      {"an integer start year-month stays an integer", Variant(200403), Variant(""), "N", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSibling::Script sibling;
    const Variant jobParams = Variant::ArrayOf(
        {Variant(""), c.startYearMonth, c.filter, Variant(c.logSwitch), Variant(c.lastJobValue)});
    const StatisticsRun result = Run(jobParams, "200405", &sibling);

    EXPECT_FALSE(result.run.raised) << result.run.error;
    ASSERT_EQ(sibling.runs.size(), 1u);
    // The sibling gets "RQX20_" before the queue id, and an "N" inserted after the filter. For
    // example, job ["", "200403", filter, "Y", "LAST"] becomes ["", "200403", filter, "N", "Y",
    // "LAST"].
    const Variant expected =
        Variant::ArrayOf({Variant("RQX20_Q1"), Variant(kCompany), Variant(kUser),
                          Variant::ArrayOf({Variant(""), c.startYearMonth, c.filter, Variant("N"),
                                            Variant(c.logSwitch), Variant(c.lastJobValue)}),
                          Variant(kCompany), Variant("T1")});
    // Described rather than compared directly, so element kinds must match as well as values.
    EXPECT_EQ(Describe(sibling.runs[0]), Describe(expected));
    EXPECT_TRUE(sibling.destroyed);
    // The sibling's entry is "RQX20 ", then its message, then ";", placed before the rebuild's
    // entry.
    EXPECT_EQ(result.run.resultMessage, "RQX20 统计完成;; " + kCountsEntry);
  }
}

// A raise in either place gives the same entry. The log still shows the call and the completion
// line, and the server is still destroyed.
TEST_F(StatisticsTest, AnErrorOfTheSiblingBecomesAResultEntry) {
  struct Case {
    const char* name;
    bool raiseInExecute;
    bool raiseInResult;
  };
  const Case cases[] = {
      {"the sibling's run raises", true, false},
      {"its result message cannot be read", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSibling::Script sibling;
    sibling.raiseInExecute = c.raiseInExecute;
    sibling.raiseInResult = c.raiseInResult;
    company.Exec("DELETE FROM ACRLB; DELETE FROM ACRLC;");
    const StatisticsRun result =
        Run(RebuildFixture::JobParams(Variant("200403"), Variant("")), "200405", &sibling);

    EXPECT_FALSE(result.run.raised) << result.run.error;
    EXPECT_EQ(StepThreeLines(result.run.log),
              (std::vector<std::string>{"   ", kBanner, kCallLine, kCompletionLine}))
        << result.run.log;
    EXPECT_EQ(result.run.resultMessage, "Call RQX20S Error !!; " + kCountsEntry);
    EXPECT_TRUE(sibling.destroyed);
    // The rebuild stays committed.
    EXPECT_EQ(company.Rows("SELECT COUNT(*) FROM ACRLB"),
              (std::vector<std::vector<std::string>>{{"2"}}));
  }
}

TEST_F(StatisticsTest, AFailedRebuildDoesNotReachStepThree) {
  FakeSibling::Script sibling;
  // The trigger refuses the ledger row for the second document, 0002, so the rebuild fails before
  // step 3.
  company.Exec(
      "CREATE TRIGGER refuse_row BEFORE INSERT ON ACRLB WHEN NEW.LB003='0002' "
      "BEGIN SELECT RAISE(ABORT, 'row refused'); END;");
  const StatisticsRun result =
      Run(RebuildFixture::JobParams(Variant("200403"), Variant("")), "200405", &sibling);
  EXPECT_FALSE(result.run.raised) << result.run.error;
  EXPECT_TRUE(sibling.runs.empty());
  EXPECT_TRUE(StepThreeLines(result.run.log).empty()) << result.run.log;
  // The failure is reported through the result rather than an exception; neither the sibling, its
  // log lines nor an RQX20 entry appear.
  EXPECT_EQ(result.run.resultMessage.find("RQX20"), std::string::npos) << result.run.resultMessage;
}

}  // namespace
}  // namespace kvl::test
