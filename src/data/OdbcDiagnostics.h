// ODBC handles and the failures they report: each handle is freed by its owner,
// and every failing call becomes an EDBEngineError that carries the driver's
// messages with their SQLSTATE and native code.
//
// Contract:
// - An OdbcHandle owns one handle of its type and frees it when it goes; it
//   moves, never copies.
// - Diagnostics reads every record the driver holds for a handle, in order; the
//   messages lose their "[vendor][component]" prefixes and a trailing
//   " (<native code>)", so that a failure reads the same as on the embedded
//   engine.
// - Check raises for any result but success, success with information and no
//   data; the error names `what` only when the driver left no diagnostic.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>
#include <vector>

#include "data/DbErrors.h"

namespace kvl {

template <SQLSMALLINT Type>
class OdbcHandle {
 public:
  OdbcHandle() = default;
  explicit OdbcHandle(SQLHANDLE handle) : handle_(handle) {}
  OdbcHandle(OdbcHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  ~OdbcHandle() {
    if (handle_) SQLFreeHandle(Type, handle_);
  }
  SQLHANDLE get() const { return handle_; }

 private:
  SQLHANDLE handle_ = nullptr;
};
using EnvHandle = OdbcHandle<SQL_HANDLE_ENV>;
using DbcHandle = OdbcHandle<SQL_HANDLE_DBC>;
using StmtHandle = OdbcHandle<SQL_HANDLE_STMT>;

// A driver's message without its leading "[vendor][component]" parts.
std::string WithoutComponentPrefixes(std::string text);

// Every diagnostic record of the handle, first to last.
std::vector<DBErrorEntry> Diagnostics(SQLSMALLINT type, SQLHANDLE handle);

// The diagnostic records of the handle that belong to parameter row `row`
// (0-based) of an array execution; every record when the driver numbers none.
std::vector<DBErrorEntry> DiagnosticsOfRow(SQLHANDLE statement, size_t row);

// Raises the handle's diagnostics as an EDBEngineError.
[[noreturn]] void Raise(SQLSMALLINT type, SQLHANDLE handle, const std::string& what);

inline void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Raise(type, handle, what);
}

}  // namespace kvl
