// The run's settings from the environment; see RunSettings.h.
#include "platform/RunSettings.h"

#include <algorithm>
#include <utility>

#include "platform/Env.h"
#include "platform/Numbers.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace kvl {

RunSettings ReadRunSettings(Env& env) {
  RunSettings settings;
  if (const std::string wait = env.Variable(kRunLockWaitVariable); !wait.empty()) {
    const std::string digits = Trim(wait);
    const NumberPrefix<long long> seconds = IntegerPrefix(digits);
    // Every character must be a digit, so "30s" or "-5" is refused whatever IntegerPrefix reads
    // from its leading part.
    const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    // outOfRange refuses digit strings too long for a long long; the upper bound refuses e.g.
    // 86401 and accepts 86400 and 0.
    if (whole && !seconds.outOfRange && seconds.value <= kMaxRunLockWaitSeconds) {
      settings.runLockWaitSeconds = static_cast<long>(seconds.value);
    } else {
      // At most the first 40 bytes of the raw text go into the message, and ShownName escapes any
      // control characters among them.
      settings.runLockWaitProblem = std::string(kRunLockWaitVariable) + "='" +
                                    ShownName(std::string_view(wait).substr(0, 40)) +
                                    "' is no whole number of seconds from 0 to " +
                                    std::to_string(kMaxRunLockWaitSeconds);
    }
  }
  if (const std::string size = env.Variable(kOdbcArraySizeVariable); !size.empty()) {
    // A prefix value below 1 becomes 1, e.g. "0" gives one row per parameter array, and the cast
    // then works on a positive number only.
    settings.odbcArraySize = static_cast<size_t>(std::max(1LL, IntegerPrefix(size).value));
  }
  if (std::string driver = env.Variable(kOdbcDriverVariable); !driver.empty()) {
    settings.odbcDriver = std::move(driver);
  }
  // These texts are kept as given; an unset variable gives "".
  settings.sqlProfileFile = env.Variable(kSqlProfileVariable);
  settings.runMode = env.Variable(kRunModeVariableName);
  settings.runReportFile = env.Variable(kRunReportVariableName);
  settings.collation = env.Variable(kCollationVariable);
  return settings;
}

}  // namespace kvl
