// The run's settings read from environment variables through the environment
// seam: defaults for unset and empty variables, numbers from leading digits and
// kept within their bounds.
#include "platform/RunSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "platform/Env.h"

namespace kvl {
namespace {

class VariablesEnv : public Env {
 public:
  explicit VariablesEnv(std::map<std::string, std::string> variables)
      : variables_(std::move(variables)) {}
  std::string Variable(const std::string& name) override {
    const auto found = variables_.find(name);
    return found == variables_.end() ? "" : found->second;
  }

 private:
  std::map<std::string, std::string> variables_;
};

TEST(RunSettingsTest, DefaultsNumbersAndTexts) {
  struct Case {
    const char* wait;  // KVL_RUN_LOCK_WAIT
    const char* rows;  // KVL_ODBC_ARRAY_SIZE
    long expectedWait;
    size_t expectedRows;
    bool waitRefused;
  };
  // A lock wait is a whole number of seconds up to a day; anything else keeps
  // the default and is named, never read as a part of it or wrapped around.
  const Case cases[] = {
      {"", "", 30, 1000, false},
      {"5", "1", 5, 1, false},
      {" 12 ", "250 rows", 12, 250, false},
      {"0", "5000", 0, 5000, false},
      {"86400", "", 86400, 1000, false},
      {"86401", "", 30, 1000, true},
      {"2147484", "", 30, 1000, true},
      {"9223372036854775808", "", 30, 1000, true},
      {"12s", "", 30, 1000, true},
      {"-3", "0", 30, 1, true},
      {"abc", "-20", 30, 1, true},
      {"1.5", "", 30, 1000, true},
  };
  for (const Case& c : cases) {
    VariablesEnv env({{"KVL_RUN_LOCK_WAIT", c.wait}, {"KVL_ODBC_ARRAY_SIZE", c.rows}});
    const RunSettings settings = ReadRunSettings(env);
    EXPECT_EQ(settings.runLockWaitSeconds, c.expectedWait) << c.wait;
    EXPECT_EQ(settings.odbcArraySize, c.expectedRows) << c.rows;
    EXPECT_EQ(!settings.runLockWaitProblem.empty(), c.waitRefused) << c.wait;
    if (c.waitRefused) {
      EXPECT_EQ(settings.runLockWaitProblem, std::string("KVL_RUN_LOCK_WAIT='") + c.wait +
                                                 "' is no whole number of seconds from 0 to "
                                                 "86400");
    }
  }
  VariablesEnv none({});
  EXPECT_EQ(ReadRunSettings(none).odbcDriver, "FreeTDS");
  VariablesEnv texts({{"KVL_ODBC_DRIVER", "ODBC Driver 18 for SQL Server"},
                      {"KVL_SQL_PROFILE", "/tmp/profile.txt"},
                      {"KVL_RUN_MODE", "preview"},
                      {"KVL_RUN_REPORT", "/tmp/report.json"}});
  const RunSettings settings = ReadRunSettings(texts);
  EXPECT_EQ(settings.odbcDriver, "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(settings.sqlProfileFile, "/tmp/profile.txt");
  EXPECT_EQ(settings.runMode, "preview");
  EXPECT_EQ(settings.runReportFile, "/tmp/report.json");
}

}  // namespace
}  // namespace kvl
