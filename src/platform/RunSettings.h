// The settings a run takes from the process environment, read once through the
// environment seam (Env.h) and handed down: the batch framework keeps its run's
// settings and gives the database connection theirs, so nothing below reads the
// environment itself and a test sets them without touching it.
//
// Contract:
// - Each setting comes from one environment variable (the names below); an
//   unset or empty variable gives the default.
// - KVL_RUN_LOCK_WAIT: a whole number of seconds from 0 to
//   kMaxRunLockWaitSeconds (one day), digits only, blanks around them allowed
//   (default 30). Any other text leaves the default and is named in
//   runLockWaitProblem, which a run refuses (the framework raises it before it
//   touches anything, the host refuses it as a usage error). KVL_ODBC_ARRAY_SIZE:
//   rows, the leading digits, at least 1 (default 1000). The texts are kept as
//   they are: KVL_ODBC_DRIVER (default "FreeTDS"), KVL_SQL_PROFILE, KVL_RUN_MODE
//   (the framework checks it), KVL_RUN_REPORT and KVL_COLLATION (the engine
//   checks it).
#pragma once

#include <cstddef>
#include <string>

namespace kvl {

class Env;

inline constexpr const char* kRunLockWaitVariable = "KVL_RUN_LOCK_WAIT";
inline constexpr long kMaxRunLockWaitSeconds = 86400;
inline constexpr const char* kOdbcArraySizeVariable = "KVL_ODBC_ARRAY_SIZE";
inline constexpr const char* kOdbcDriverVariable = "KVL_ODBC_DRIVER";
inline constexpr const char* kSqlProfileVariable = "KVL_SQL_PROFILE";
inline constexpr const char* kRunModeVariableName = "KVL_RUN_MODE";
inline constexpr const char* kRunReportVariableName = "KVL_RUN_REPORT";
inline constexpr const char* kCollationVariable = "KVL_COLLATION";

struct RunSettings {
  long runLockWaitSeconds = 30;        // the longest a run waits for its run lock
  std::string runLockWaitProblem;      // why KVL_RUN_LOCK_WAIT is refused; "" when it is not
  size_t odbcArraySize = 1000;         // rows per ODBC parameter array; 1: each row alone
  std::string odbcDriver = "FreeTDS";  // the ODBC driver of a DSN-less SQL Server
  std::string sqlProfileFile;          // where the embedded engine writes its profile; "": none
  std::string runMode;                 // "", "commit" or "preview" (anything else is refused)
  std::string runReportFile;           // where the run writes its JSON report; "": none
  // The installation's collation on SQLite: "" or "binary" (texts compare byte
  // for byte), "case-insensitive" (letters compare without regard to case).
  std::string collation;
};

// The settings that `env`'s variables give.
RunSettings ReadRunSettings(Env& env);

}  // namespace kvl
