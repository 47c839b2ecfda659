// The run mode a host asks for, and the report a run leaves for its host.
//
// Contract:
// - The host chooses the mode through the environment value KVL_RUN_MODE, read
//   once at the start of every run: unset, "" or "commit" is an ordinary run;
//   "preview" runs every unit of work as usual and then rolls it back instead of
//   committing, so nothing is written. Any other value raises Exception naming it
//   before the run touches anything.
// - A job that changes data describes its changes in RunReport::tables (rows of
//   each table in the scope it rebuilds, before and after; in a preview also the
//   rows removed, added and kept per kind) and, in a preview, may name a file of
//   the differing rows.
// - The framework keeps the outcome of the run's units of work (the record
//   loop's records, or the single pass): how many committed, how many were
//   rolled back (by an error, by the commit itself failing, or at the job's
//   request through FailureFlag) and, in a preview, how many ran to their end
//   and were rolled back as asked. The run's outcome:
//     "committed"     a unit committed and none was rolled back;
//     "preview"       (a preview) a unit ran to its end, none failed, and the
//                     job's description of its changes is complete;
//     "not committed" anything else: nothing ran, a check refused the run, a
//                     unit was rolled back, or nothing was there to do.
//   "reason" says why a run is not "committed" or "preview": the error of the
//   first unit rolled back by an error, else the description's error of a
//   preview, else the first result entry of the run, else that no unit of work
//   ran; "" for a committed run or a completed preview.
// - At the end of the run (after the log file was saved) the run hands its
//   report to the host in memory (platform/RunReportHandover.h) and, when
//   KVL_RUN_REPORT names a file, also writes it there (mode 0600), as one JSON
//   object:
//     {"mode": "commit"|"preview", "outcome": see above, "reason": text,
//      "commits": n, "rollbacks": n (the counts entry's figures),
//      "entries": [every result entry as added, in order, a repeated one again:
//                  one per "E;-1; " of the result code],
//      "units": {"committed": n, "rolledBack": n, "previewed": n},
//      "logFile": path or "" (the log file written), "logFolder": path,
//      "logFolderFull": true when the log failed for want of space in its folder,
//      "differencesFile": path or "", "summaryError": text or "",
//      "edition": "9.0"|"7.0", "lockWaitSeconds": seconds the run waited for
//      another run of the company (0 when it did not wait),
//      "skipped": [{"step": "3", "reason": text}] (steps the run left out),
//      "steps": [{"title": text, "level": 1|2, "seconds": s}] (each step the
//                job timed, in the order they began: level 1 a step, level 2
//                a sub-step within the step before it; the title is the
//                step's log banner without its frame),
//      "tables": [{"table": "ACRLB", "before": n, "after": n or null,
//                  "kinds": [{"kind": "1", "removed": n, "added": n, "kept": n,
//                             "changed": n}]}]}
//   "changed" counts the removed and added rows that are one row changed under
//   its key (each such pair is one removed, one added and one changed row).
//   "after" is null when the unit of work did not complete or was not
//   committed. The report replaces the file whole (platform/SafeFile.h: never
//   written through a link at the name). A report that cannot be written
//   changes nothing for the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Edition.h"

namespace kvl {

enum class RunMode { Commit, Preview };

inline constexpr const char* kRunModeVariable = "KVL_RUN_MODE";
inline constexpr const char* kRunReportVariable = "KVL_RUN_REPORT";

// The mode a KVL_RUN_MODE text asks for (RunSettings::runMode; "" is commit);
// raises Exception for a value it does not know.
RunMode RunModeOf(const std::string& mode);

struct KindChanges {
  std::string kind;
  long long removed = 0;
  long long added = 0;
  long long kept = 0;
  long long changed = 0;  // pairs of removed and added rows under one key
};

struct TableChanges {
  std::string table;
  long long before = 0;
  std::optional<long long> after;
  std::vector<KindChanges> kinds;  // preview only, in order of kind
};

inline constexpr const char* kOutcomeCommitted = "committed";
inline constexpr const char* kOutcomePreview = "preview";
inline constexpr const char* kOutcomeNotCommitted = "not committed";

// A step the run left out, and why, in plain words.
struct SkippedStep {
  std::string step;
  std::string reason;
};

// How long a step of the job took.
struct StepTime {
  std::string title;
  int level = 1;  // 1 a step, 2 a sub-step of the step before
  double seconds = 0;
};

struct RunReport {
  RunMode mode = RunMode::Commit;
  Edition edition = Edition::V90;  // of the job library
  double lockWaitSeconds = 0;      // waited for another run of the company
  std::vector<SkippedStep> skipped;
  std::vector<StepTime> steps;
  std::vector<TableChanges> tables;
  std::string differencesFile;
  std::string summaryError;  // why the counts are missing or incomplete

  // Kept by the framework.
  int unitsCommitted = 0;            // committed, whether the counts entry counts them or not
  int unitsRolledBack = 0;           // rolled back by an error or at the job's request
  int unitsPreviewed = 0;            // ran to their end, then rolled back as a preview asks
  std::string failure;               // the error of the first unit rolled back by one
  std::vector<std::string> entries;  // the result entries as added, repeats included
  int commits = 0;                   // the counts entry's figures, at the end of the run
  int rollbacks = 0;
  std::string outcome;  // set at the end of the run (see above)
  std::string reason;
};

// Times a step while it lives: the step is added to RunReport::steps when the
// timer is made (so steps stay in the order they began) and its seconds are
// set when the timer ends, on every path out of the step.
class StepTimer {
 public:
  StepTimer(RunReport& report, std::string title, int level = 1);
  ~StepTimer();
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

 private:
  RunReport& report_;
  size_t index_;
  std::chrono::steady_clock::time_point started_;
};

// Sets outcome and reason (see above) from what the framework kept; called at
// the end of the run, before the counts entry is added to the result.
void SettleOutcome(RunReport& report);

// The report as the JSON text described above.
std::string RunReportJson(const RunReport& report, const std::string& logFile,
                          const std::string& logFolder, bool logFolderFull);

}  // namespace kvl
