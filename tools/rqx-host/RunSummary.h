// What rqx-host says about a finished run besides the two result lines: the
// result message split into its entries, the counts of its counts entry, the
// ledger summary of the run report (batch/RunReport.h), as text for a person
// or as one JSON object for a scheduler.
//
// Contract:
// - ResultEntries: the message cut at every "; " (the separator the job puts
//   after each entry), entries without the separator, empty ones left out.
//   Only for a library that writes no run report: an entry may itself hold
//   "; " (a sibling job's whole message does).
// - ResultCounts: the commits and rollbacks of the last entry "Commits: <n>
//   Records, RollBacks: <m> Records" (the job adds its own last; a sibling's
//   come before); nullopt when no entry has that form (counts beyond the
//   range of long long are no such form).
// - SettleStatus: the run's status and exit status, from what Execute raised
//   and the run report's outcome (batch/RunReport.h):
//     "raised" 1        Execute raised;
//     "committed" 0     the job committed (not in a preview);
//     "preview" 0       a preview ran its comparison to the end, nothing written;
//     "not committed" 3 anything else, with the reason the report gives;
//     "interrupted" 130 (SIGINT) or 143 (SIGTERM): the host was told to stop
//                       while the job ran (RunOutcome::interruption); the
//                       reason says whether the job had committed.
//   Without a report: committed when the counts entry has commits and no
//   rollbacks; a preview is then "not committed" (its comparison is unknown).
//   "usage" (exit status 2) is set by the host for input it refused.
// - OutcomeJson: {"status", "committed" (true only when the job committed),
//   "reason" (why not committed; null otherwise), "resultCode",
//   "resultMessage", "entries" (one per "E;-1; " of the result code, as the
//   job added them), "counts": {"commits", "rollbacks"} of the job's own
//   counts entry or null, "logFile" (null when none was written), "seconds",
//   "exitStatus", "mode", "error" (null when Execute returned), "ledger" (the
//   report's tables, [] without a report), "differencesFile" (null unless a
//   preview wrote one), "agrees" (a preview: true when no row differs; null
//   otherwise), "lockWaitSeconds" (the wait for another rebuild of the
//   company; 0 without a report), "skipped" ([{"step", "reason"}] of the
//   steps the run left out), "steps" ([{"title", "level", "seconds"}] of the
//   steps the run timed), "reportFile" (the run report page; null unless
//   --report wrote one), "reportError" (why the page asked for was not
//   written; null otherwise)}.
// - KindName: a ledger table's kind code with what it stands for, e.g. "3
//   receipts" in ACRLB, "6 write-offs of receipts" in ACRLC; a code the
//   rebuild never writes into that table (another job's rows) is shown with
//   "(a kind the rebuild does not write)".
// - SummaryText: lines for standard error: first, when not committed, "not
//   committed: " and the reason; how long the run waited for another rebuild
//   of the company, when it waited; the rows of each ledger table before and
//   after (a table not committed shows "unchanged"), in a preview the rows per
//   kind, named (KindName), and where the differences are; each step the run
//   left out and why; the log file, or that none was written (and why, when
//   known); the run report page, or why the page asked for was not written;
//   and the seconds.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvl::host {

inline constexpr const char* kStatusCommitted = "committed";
inline constexpr const char* kStatusPreview = "preview";
inline constexpr const char* kStatusNotCommitted = "not committed";
inline constexpr const char* kStatusRaised = "raised";
inline constexpr const char* kStatusUsage = "usage";
inline constexpr const char* kStatusInterrupted = "interrupted";
inline constexpr int kNotCommitted = 3;
// A run whose outcome could not be written to standard output, which would
// otherwise have exited 0 (the outcome is in the run history).
inline constexpr int kOutputFailed = 4;

struct RunOutcome {
  std::string status;  // set by SettleStatus, or kStatusUsage by the host
  bool committed = false;
  std::string reason;  // why not committed ("" when committed or previewed)
  std::string resultCode;
  std::string resultMessage;
  std::string error;  // what Execute raised; "" when it returned
  int exitStatus = 0;
  double seconds = 0;
  bool preview = false;
  nlohmann::json report;       // the run report; null when the library wrote none
  std::string missingLogHint;  // why no log file was written, when the host knows
  std::string reportFile;      // the run report page written (--report); "" when none
  std::string reportError;     // why the page asked for was not written
  int interruption = 0;        // the signal that told the host to stop; 0 when none
};

std::vector<std::string> ResultEntries(const std::string& message);
std::optional<std::pair<long long, long long>> ResultCounts(
    const std::vector<std::string>& entries);
void SettleStatus(RunOutcome& outcome);
nlohmann::json OutcomeJson(const RunOutcome& outcome);
std::string KindName(const std::string& table, const std::string& kind);
std::string SummaryText(const RunOutcome& outcome);

}  // namespace kvl::host
