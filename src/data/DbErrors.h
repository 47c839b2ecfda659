// The errors of the data-access layer and the kinds of field and parameter
// values. Engines and the data-access components share these and nothing else.
//
// Contract:
// - EDatabaseError is a failure of the data-access layer itself (a field that
//   does not exist, a query without a connection, a malformed connection string).
// - EDBEngineError is a failure reported by a database engine; it carries the
//   engine's entries (message, native code and, on ODBC, the SQLSTATE). what()
//   is the first entry's message. An engine that holds executions back says
//   which one failed (FailedExecution, as DbEngine::ExecutionsStarted counts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvl/Exception.h"

namespace kvl {

// One entry of a database error: the engine's code, its message, and the
// SQLSTATE where the engine has one.
struct DBErrorEntry {
  int code = 0;
  std::string message;
  std::string sqlState;
};

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

class EDBEngineError : public EDatabaseError {
 public:
  explicit EDBEngineError(std::vector<DBErrorEntry> entries);
  EDBEngineError(const std::string& message, int code, std::string sqlState = "");
  const char* ClassName() const noexcept override { return "EDBEngineError"; }
  const std::vector<DBErrorEntry>& Entries() const { return entries_; }
  std::optional<int64_t> FailedExecution() const { return failedExecution_; }
  void SetFailedExecution(int64_t execution) { failedExecution_ = execution; }

 private:
  std::vector<DBErrorEntry> entries_;
  std::optional<int64_t> failedExecution_;
};

// The kind of a parameter's or a field's value.
enum class TFieldType { Unknown, String, Integer, Float, DateTime };

}  // namespace kvl
