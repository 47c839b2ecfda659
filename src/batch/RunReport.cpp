// The run mode from the environment and the JSON form of the run report.
#include "batch/RunReport.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "batch/BaseBatchSD.h"
#include "kvl/Exception.h"
#include "platform/Paths.h"
#include "platform/RunReportHandover.h"
#include "platform/SafeFile.h"

namespace kvl {

// An empty text or exactly "commit" gives Commit, and exactly "preview" gives Preview. The match
// is case-sensitive, so "Preview" or "COMMIT" raise. For example, KVL_RUN_MODE=dry raises
// "KVL_RUN_MODE='dry' is no run mode (...)".
RunMode RunModeOf(const std::string& mode) {
  if (mode.empty() || mode == "commit") return RunMode::Commit;
  if (mode == "preview") return RunMode::Preview;
  throw Exception(std::string(kRunModeVariable) + "='" + mode +
                  "' is no run mode (\"commit\" or \"preview\")");
}

// index_ is the size before the push_back, so it is the position the new step takes. Its seconds
// stay 0 until the timer ends. A timer made inside another one pushes later, so steps stay in the
// order they began.
StepTimer::StepTimer(RunReport& report, std::string title, int level)
    : report_(report), index_(report.steps.size()), started_(std::chrono::steady_clock::now()) {
  report_.steps.push_back({std::move(title), level, 0});
}

StepTimer::~StepTimer() {
  // The steps are only ever added to, so the index still names this step.
  if (index_ < report_.steps.size()) {
    // The step is looked up again by index rather than through a kept reference, because later
    // timers' push_back may reallocate the vector. steady_clock is unaffected by changes to the
    // wall clock.
    report_.steps[index_].seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
}

// The checks run in order, and the first that matches wins. For example, a commit run with 3 units
// committed and 1 rolled back fails the first check and ends "not committed".
void SettleOutcome(RunReport& report) {
  const bool anyFailed = report.unitsRolledBack > 0;
  if (report.mode == RunMode::Commit && report.unitsCommitted > 0 && !anyFailed) {
    report.outcome = kOutcomeCommitted;
    report.reason.clear();
    return;
  }
  // Only a preview requires summaryError to be empty. A commit run ignores summaryError both here
  // and in the reason chain below.
  if (report.mode == RunMode::Preview && report.unitsPreviewed > 0 && !anyFailed &&
      report.summaryError.empty()) {
    report.outcome = kOutcomePreview;
    report.reason.clear();
    return;
  }
  report.outcome = kOutcomeNotCommitted;
  // Reason precedence is failure, then a preview's summaryError, then the first entry, then the
  // generic texts. For example, a preview with 2 units previewed and summaryError "counts missing"
  // gets that text as its reason unless a unit failed with an error.
  if (!report.failure.empty()) {
    report.reason = report.failure;
  } else if (report.mode == RunMode::Preview && !report.summaryError.empty()) {
    report.reason = report.summaryError;
  } else if (!report.entries.empty()) {
    report.reason = report.entries.front();
  } else if (report.unitsRolledBack > 0) {
    report.reason = "the job rolled its work back";
  } else {
    report.reason = "no unit of work ran";
  }
}

std::string RunReportJson(const RunReport& report, const std::string& logFile,
                          const std::string& logFolder, bool logFolderFull) {
  nlohmann::json tables = nlohmann::json::array();
  for (const TableChanges& table : report.tables) {
    nlohmann::json kinds = nlohmann::json::array();
    for (const KindChanges& kind : table.kinds) {
      kinds.push_back({{"kind", kind.kind},
                       {"removed", kind.removed},
                       {"added", kind.added},
                       {"kept", kind.kept},
                       {"changed", kind.changed}});
    }
    tables.push_back({{"table", table.table},
                      {"before", table.before},
                      {"after", table.after ? nlohmann::json(*table.after) : nlohmann::json()},
                      {"kinds", kinds}});
  }
  nlohmann::json steps = nlohmann::json::array();
  for (const StepTime& step : report.steps) {
    steps.push_back({{"title", step.title}, {"level", step.level}, {"seconds", step.seconds}});
  }
  nlohmann::json skipped = nlohmann::json::array();
  for (const SkippedStep& step : report.skipped) {
    skipped.push_back({{"step", step.step}, {"reason", step.reason}});
  }
  // nlohmann::json's default object type is a std::map, so the dumped keys come out in
  // alphabetical order, not in the order written here.
  const nlohmann::json object = {
      {"mode", report.mode == RunMode::Preview ? "preview" : "commit"},
      {"outcome", report.outcome},
      {"reason", report.reason},
      {"commits", report.commits},
      {"rollbacks", report.rollbacks},
      {"entries", report.entries},
      {"units",
       {{"committed", report.unitsCommitted},
        {"rolledBack", report.unitsRolledBack},
        {"previewed", report.unitsPreviewed}}},
      {"logFile", logFile},
      {"logFolder", logFolder},
      {"logFolderFull", logFolderFull},
      {"differencesFile", report.differencesFile},
      {"summaryError", report.summaryError},
      {"tables", tables},
      {"edition", EditionName(report.edition)},
      {"lockWaitSeconds", report.lockWaitSeconds},
      {"skipped", skipped},
      {"steps", steps},
  };
  // Texts of the database may hold bytes that are no UTF-8: they are replaced.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The in-memory handover happens on every call and sits outside the try, so its exceptions are not
// caught here. The file is written only when KVL_RUN_REPORT named one.
void TdmBatch::WriteRunReport(const std::string& logFile) {
  const std::string json = RunReportJson(Report, logFile, LogFolder, LogFolderFull);
  HandOverRunReport(json);
  if (Settings.runReportFile.empty()) return;
  try {
    // Replaced whole, never written through a link at the name, and readable
    // by this user only.
    const std::string& file = Settings.runReportFile;
    // Any exception from writing the file is swallowed below.
    WriteFileSafely(ExtractFilePath(file), ExtractFileName(file), json, kPrivateFileMode);
  } catch (const std::exception&) {
    // the host reads no report; the run's own result is complete
  }
}

}  // namespace kvl
