// rqx-host history [--company C] [--last N] [--json]
//
// Lists the newest runs of the run history (RunHistory.h) in the log folder of
// the server configuration, newest first: as lines for a person, or with --json
// as one JSON array of records. Exit status 0 (an empty history too: it says so
// on standard error), 1 when there is no log folder or the history cannot be
// read.
#include <iostream>
#include <nlohmann/json.hpp>

#include "HostCommands.h"
#include "RunHistory.h"
#include "TerminalText.h"
#include "config/VelmoraINI.h"

namespace kvl::host {

int HistoryCommand(const HistoryOptions& options) {
  try {
    const TVelmoraIniS ini;
    const std::string file = HistoryFile(ConfiguredLogFolder(ini));
    if (file.empty()) {
      std::cerr << "rqx-host history: no log folder: "
                << (ini.IniFileName.empty()
                        ? std::string("the server configuration was not found")
                        : "no BATCHPath in [BATCH Setting] of '" + ini.IniFileName + "'")
                << "\n";
      return 1;
    }
    const std::vector<HistoryRecord> records = ReadRuns(file, options.company, options.last);
    if (options.json) {
      nlohmann::json array = nlohmann::json::array();
      for (const HistoryRecord& record : records) array.push_back(HistoryJson(record));
      std::cout << array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                << std::endl;
    } else {
      for (const HistoryRecord& record : records) std::cout << HistoryText(record);
    }
    if (records.empty()) {
      std::cerr << "rqx-host history: no runs"
                << (options.company.empty() ? "" : " of company " + Shown(options.company))
                << " recorded in " << Shown(file) << "\n";
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "rqx-host history: " << ShownLine(error.what()) << "\n";
    return 1;
  }
}

}  // namespace kvl::host
