// What rqx-host says about a finished run besides the two result lines: the
// result message split into its entries, the counts of its counts entry, the
// ledger summary of the run report (batch/RunReport.h), as text for a person
// or as one JSON object for a scheduler.
//
// Contract:
// - ResultEntries: the message cut at every "; " (the separator the job puts
//   after each entry), entries without the separator, empty ones left out.
// - ResultCounts: the commits and rollbacks of the entry "Commits: <n> Records,
//   RollBacks: <m> Records"; nullopt when no entry has that form.
// - OutcomeJson: {"resultCode", "resultMessage", "entries", "counts":
//   {"commits", "rollbacks"} or null, "logFile" (null when none was written),
//   "seconds", "exitStatus", "mode", "error" (null when Execute returned),
//   "ledger" (the report's tables, [] without a report), "differencesFile"
//   (null unless a preview wrote one), "agrees" (a preview: true when no row
//   differs; null otherwise)}.
// - SummaryText: lines for standard error: the rows of each ledger table
//   before and after, in a preview the rows per kind and where the differences
//   are, the log file (or why there is none), and the seconds.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvl::host {

struct RunOutcome {
  std::string resultCode;
  std::string resultMessage;
  std::string error;  // what Execute raised; "" when it returned
  int exitStatus = 0;
  double seconds = 0;
  bool preview = false;
  nlohmann::json report;       // the run report; null when the library wrote none
  std::string missingLogHint;  // why no log file was written, when the host knows
};

std::vector<std::string> ResultEntries(const std::string& message);
std::optional<std::pair<long long, long long>> ResultCounts(
    const std::vector<std::string>& entries);
nlohmann::json OutcomeJson(const RunOutcome& outcome);
std::string SummaryText(const RunOutcome& outcome);

}  // namespace kvl::host
