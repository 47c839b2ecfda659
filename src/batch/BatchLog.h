// The batch log file of one run: an HTML page of plain lines written to
// LogFolder + QueueID + RunTag + ".htm". (Placeholder: completed with the log file.)
#pragma once

namespace kvl {

class BatchLogFile {
 public:
  BatchLogFile() = default;
};

}  // namespace kvl
