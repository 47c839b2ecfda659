// The run's settings from the environment; see RunSettings.h.
#include "platform/RunSettings.h"

#include <algorithm>
#include <utility>

#include "platform/Env.h"
#include "platform/Numbers.h"

namespace kvl {

RunSettings ReadRunSettings(Env& env) {
  RunSettings settings;
  if (const std::string wait = env.Variable(kRunLockWaitVariable); !wait.empty()) {
    settings.runLockWaitSeconds = static_cast<long>(std::max(0LL, IntegerPrefix(wait).value));
  }
  if (const std::string size = env.Variable(kOdbcArraySizeVariable); !size.empty()) {
    settings.odbcArraySize = static_cast<size_t>(std::max(1LL, IntegerPrefix(size).value));
  }
  if (std::string driver = env.Variable(kOdbcDriverVariable); !driver.empty()) {
    settings.odbcDriver = std::move(driver);
  }
  settings.sqlProfileFile = env.Variable(kSqlProfileVariable);
  settings.runMode = env.Variable(kRunModeVariableName);
  settings.runReportFile = env.Variable(kRunReportVariableName);
  settings.collation = env.Variable(kCollationVariable);
  return settings;
}

}  // namespace kvl
