// The commands of rqx-host. main.cpp parses the command line (CLI11) into the
// option structures below; each command returns the process exit status.
#pragma once

#include <cstddef>
#include <string>

#include "config/VelmoraINI.h"

namespace kvl::host {

inline constexpr int kUsageError = 2;

struct RunOptions {
  std::string library;
  std::string queueId;
  std::string company;
  std::string user;
  std::string connection;
  std::string runTag;
  std::string jobParams;  // required: a JSON array
  bool preview = false;   // roll back instead of committing; list the differences
  bool json = false;      // one JSON object on standard output instead of two lines
  bool report = false;    // write the run report page (RunReportPage.h)
};

struct CheckOptions {
  std::string connection;  // the company database to test; "" leaves it out
};

struct HistoryOptions {
  std::string company;  // only this company's runs; "" for all
  std::size_t last = 20;
  bool json = false;  // one JSON array on standard output
};

// The log folder a run of this configuration writes to: BATCHPath of
// [BATCH Setting], as the batch framework reads it; "" when none is set.
std::string ConfiguredLogFolder(const TVelmoraIniS& ini);

// rqx-host run LIBRARY --job-params JSON [options]: loads a job library and runs it once.
int RunJobCommand(const RunOptions& options);
// rqx-host history [--company C] [--last N] [--json]: the newest runs, newest first.
int HistoryCommand(const HistoryOptions& options);
// rqx-host encode-password: reads a password on standard input, prints its scrambled form.
int EncodePasswordCommand();
// rqx-host show-config: prints what the server configuration loads.
int ShowConfigCommand();
// rqx-host check: tests every part of the configuration a run relies on.
int CheckCommand(const CheckOptions& options);

}  // namespace kvl::host
