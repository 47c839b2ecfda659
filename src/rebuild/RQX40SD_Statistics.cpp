// Step 3 of the ledger rebuild: the sibling job RQX20 recomputes the customers'
// monthly statistics from the committed ledger, unless the start year-month lies
// after the current receivable year-month (system option SYS027).
#include <exception>
#include <memory>

#include "batch/StatusForm.h"
#include "config/ConditionHelpers.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"
#include "rebuild/RQX40SD.h"

namespace kvl {
namespace {

constexpr const char* kStatisticsJob = "RQX20";
constexpr const char* kStatisticsBanner =
    "****************** 3.重计客户每月统计账款 and 选择起始年月<=应收现行年月(CMS.MA027) "
    "*******";

}  // namespace

bool TdmRQX40::RecomputeMonthlyStatistics() {
  WriteLog("   ");
  WriteLog(kStatisticsBanner);
  const StepTimer timer(Report, StepTitle(kStatisticsBanner));
  // One phase of the run's progress with one step: the sibling job, or the
  // decision not to run it. The sibling draws its own progress.
  if (ProgressForm) {
    ProgressForm->Describe(StepTitle(kStatisticsBanner), ProgressUnit::Items);
    ProgressForm->Start("B", "3.", 0, 1);
  }
  const ScopeExit stepDone([this] { StepProgress(); });
  if (GetEdition() != Edition::V70) {
    const Variant currentYearMonth(GetSysOption("SYS027"));
    if (StartYearMonth > currentYearMonth) {
      WriteLog(
          "  选择起始年月大于应收现行年月(CMS.MA027)，程序不再 CALL 重计客户每月统计账款(RQX20) ");
      const std::string current = currentYearMonth.ToString();
      Report.skipped.push_back(
          {"3", current.empty()
                    ? "the current receivable year-month (system option SYS027) could not be "
                      "read, so the start year-month " +
                          StartYearMonth.ToString() + " counts as after it"
                    : "the start year-month " + StartYearMonth.ToString() +
                          " is after the current receivable year-month " + current +
                          " (system option SYS027)"});
      return false;
    }
  }

  std::unique_ptr<TBTSvr> server;
  if (!CreateBatchServer(kStatisticsJob, server)) {
    WriteLog("Can not Create OLEObject RQX20S !!");
    Report.skipped.push_back(
        {"3",
         "the statistics job RQX20S.so was not found in the module folders or cannot be "
         "loaded"});
  } else {
    try {
      WriteLog("Call RQX20S Doit !!");
      // The sibling gets the start year-month exactly as the host passed it
      // (an integer stays an integer); StartYearMonth holds its text form.
      const Variant jobParams = Variant::ArrayOf({
          Variant(""),
          GetParamValue(JobParams, 1),
          CustomerFilter,
          Variant("N"),
          Variant(LogEnabled ? "Y" : "N"),
          Variant(LastJobValue),
      });
      server->Execute(Variant::ArrayOf({
          Variant("RQX20_" + QueueID),
          Variant(CompanyID),
          Variant(UserID),
          jobParams,
          Variant(Connection),
          Variant(RunTag),
      }));
      AddResultMessage("RQX20 " + Utf16ToUtf8(server->Controller()->GetResultMessage()));
    } catch (...) {
      // The error comes from the sibling library; it ends here, before the
      // library is unloaded.
      AddResultMessage("Call RQX20S Error !! ");
    }
    server.reset();
  }
  WriteLog("    ********* 3.重计客户每月统计账款 完成 *******");
  return false;  // step 3 answers false on every path by design; its caller does not read it
}

}  // namespace kvl
