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
// - When KVL_RUN_REPORT names a file, the run writes its report there as one
//   JSON object at the end of the run (after the log file was saved):
//     {"mode": "commit"|"preview", "logFile": path or "" (the log file written),
//      "logFolder": path, "logFolderFull": true when the log failed for want of
//      space in its folder,
//      "differencesFile": path or "", "summaryError": text or "",
//      "tables": [{"table": "ACRLB", "before": n, "after": n or null,
//                  "kinds": [{"kind": "1", "removed": n, "added": n, "kept": n}]}]}
//   "after" is null when the unit of work did not complete. The report replaces
//   the file whole (platform/SafeFile.h: never written through a link at the
//   name). A report that cannot be written changes nothing for the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvl {

enum class RunMode { Commit, Preview };

inline constexpr const char* kRunModeVariable = "KVL_RUN_MODE";
inline constexpr const char* kRunReportVariable = "KVL_RUN_REPORT";

// The mode KVL_RUN_MODE asks for; raises Exception for a value it does not know.
RunMode RunModeFromEnvironment();

struct KindChanges {
  std::string kind;
  long long removed = 0;
  long long added = 0;
  long long kept = 0;
};

struct TableChanges {
  std::string table;
  long long before = 0;
  std::optional<long long> after;
  std::vector<KindChanges> kinds;  // preview only, in order of kind
};

struct RunReport {
  RunMode mode = RunMode::Commit;
  std::vector<TableChanges> tables;
  std::string differencesFile;
  std::string summaryError;  // why the counts are missing or incomplete
};

// The report as the JSON text described above.
std::string RunReportJson(const RunReport& report, const std::string& logFile,
                          const std::string& logFolder, bool logFolderFull);

}  // namespace kvl
