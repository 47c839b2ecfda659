// The run report (batch/RunReport.h) handed from a job's framework to the host
// that runs the job in its process, in memory: no file is needed, so none can
// be left behind, be read by others or fail to be written. The platform
// library is the process's, shared by the host and every job library.
//
// Contract:
// - HandOverRunReport(json): keeps the report, replacing one handed over
//   before (a sibling job run within the job hands over first, the job last).
// - TakeRunReport(): the report handed over since the last take, and forgets
//   it; nullopt when none was.
#pragma once

#include <optional>
#include <string>

namespace kvl {

void HandOverRunReport(std::string json);
std::optional<std::string> TakeRunReport();

}  // namespace kvl
