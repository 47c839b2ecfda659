// The run mode from the environment and the JSON form of the run report.
#include "batch/RunReport.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "batch/BaseBatchSD.h"
#include "kvl/Exception.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"

namespace kvl {

RunMode RunModeFromEnvironment() {
  const char* value = std::getenv(kRunModeVariable);
  const std::string mode = value ? value : "";
  if (mode.empty() || mode == "commit") return RunMode::Commit;
  if (mode == "preview") return RunMode::Preview;
  throw Exception(std::string(kRunModeVariable) + "='" + mode +
                  "' is no run mode (\"commit\" or \"preview\")");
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
                       {"kept", kind.kept}});
    }
    tables.push_back({{"table", table.table},
                      {"before", table.before},
                      {"after", table.after ? nlohmann::json(*table.after) : nlohmann::json()},
                      {"kinds", kinds}});
  }
  const nlohmann::json object = {
      {"mode", report.mode == RunMode::Preview ? "preview" : "commit"},
      {"logFile", logFile},
      {"logFolder", logFolder},
      {"logFolderFull", logFolderFull},
      {"differencesFile", report.differencesFile},
      {"summaryError", report.summaryError},
      {"tables", tables},
  };
  // Texts of the database may hold bytes that are no UTF-8: they are replaced.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void TdmBatch::WriteRunReport(const std::string& logFile) {
  const char* path = std::getenv(kRunReportVariable);
  if (path == nullptr || *path == '\0') return;
  try {
    // Replaced whole, never written through a link at the name.
    const std::string file = path;
    WriteFileSafely(ExtractFilePath(file), ExtractFileName(file),
                    RunReportJson(Report, logFile, LogFolder, LogFolderFull));
  } catch (const std::exception&) {
    // the host reads no report; the run's own result is complete
  }
}

}  // namespace kvl
