// The run history: one record per run of rqx-host run (a preview too), kept in
// a small SQLite database in the log folder, so an administrator can see what
// ran when and how it ended after the terminal is gone.
//
// Contract:
// - HistoryFile: kHistoryFileName in the log folder (BATCHPath, as the run
//   writes its log); "" when no log folder is configured.
// - AppendRun: adds one record in a transaction of its own; several runs (of
//   different companies, or the same) may append at the same time: a writer
//   waits up to kHistoryBusyMs for another. Keeps the newest `keep` records and
//   deletes older ones in the same transaction; when the pages so freed are
//   more than half of a file of at least kCompactFromPages pages, the file is
//   compacted (VACUUM) after, so it keeps the size of the records it keeps.
//   Creates the file and its table when missing; refuses a symbolic link in
//   the file's place, and anything but a regular file (a FIFO, a folder)
//   without opening it. Raises std::runtime_error naming the file and the
//   database's reason; the caller decides what a failure means (a run only
//   warns).
// - ReadRuns: the newest `last` records, newest first, only those of `company`
//   when it is not empty. A missing file is an empty history (the file is not
//   created). Raises std::runtime_error naming the file.
// - HistoryJson: one record as a JSON object: {"time", "company",
//   "connection", "queue", "tag", "user", "library", "edition", "mode",
//   "parameters" (the job parameters as given, parsed; their text when they
//   do not parse), "status", "exitStatus", "reason" (null when none),
//   "rowsBefore", "rowsAfter" (null when unknown or nothing was committed),
//   "seconds", "lockWaitSeconds", "logFile", "differencesFile" (a preview's CSV),
//   "reportFile" (the run report page), each null when none}.
// - HistoryText: a record as lines for a person: the time, company,
//   connection, queue and tag, mode, status and exit status, rows, seconds and
//   the wait; then, indented, the reason and the files written.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kvl::host {

inline constexpr const char* kHistoryFileName = "rqx-history.db";
inline constexpr std::size_t kHistoryKeep = 10000;
inline constexpr int kHistoryBusyMs = 10000;
inline constexpr long long kCompactFromPages = 64;

struct HistoryRecord {
  std::string time;  // the run's start, UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string company;
  std::string connection;
  std::string queue;
  std::string tag;
  std::string user;
  std::string library;
  std::string edition;     // "9.0" or "7.0"; "" when the run wrote no report
  std::string mode;        // "commit" or "preview"
  std::string parameters;  // the job parameters as given (JSON text)
  std::string status;      // the run's status (RunSummary.h)
  int exitStatus = 0;
  std::string reason;  // why not committed; "" otherwise
  std::optional<long long> rowsBefore;
  std::optional<long long> rowsAfter;
  double seconds = 0;
  double lockWaitSeconds = 0;
  std::string logFile;          // "" when none was written
  std::string differencesFile;  // a preview's file of differences; "" when none
  std::string reportFile;       // the run report page (--report); "" when none
};

std::string HistoryFile(const std::string& logFolder);
void AppendRun(const std::string& file, const HistoryRecord& record,
               std::size_t keep = kHistoryKeep);
std::vector<HistoryRecord> ReadRuns(const std::string& file, const std::string& company,
                                    std::size_t last);
nlohmann::json HistoryJson(const HistoryRecord& record);
std::string HistoryText(const HistoryRecord& record);

}  // namespace kvl::host
