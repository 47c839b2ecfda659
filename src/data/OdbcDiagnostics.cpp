// ODBC diagnostics as engine errors; see OdbcDiagnostics.h.
#include "data/OdbcDiagnostics.h"

#include <optional>

namespace kvl {

namespace {

// One diagnostic record, or nothing past the last; `row` is its parameter row
// (1-based) when the driver tells it, else 0.
std::optional<DBErrorEntry> Record(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                   SQLLEN* row) {
  // The SQLSTATE is five characters and a terminator; the zero fill keeps it a terminated string
  // even when the driver writes nothing.
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  // A longer message comes back cut to this buffer with SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED
  // accepts, so the record keeps its first part.
  SQLCHAR message[2048] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, message,
                                     static_cast<SQLSMALLINT>(sizeof message), &length);
  // SQL_NO_DATA past the last record, or any failure to read one, yields nothing, which ends the
  // callers' loops.
  if (!SQL_SUCCEEDED(rc)) return std::nullopt;
  if (row) {
    *row = 0;
    // A failed read may have left something in `row`, so it is reset to 0, which means the driver
    // numbered no row.
    if (!SQL_SUCCEEDED(SQLGetDiagField(type, handle, record, SQL_DIAG_ROW_NUMBER, row,
                                       SQL_IS_INTEGER, nullptr))) {
      *row = 0;
    }
  }
  std::string text = WithoutComponentPrefixes(reinterpret_cast<const char*>(message));
  // The SQLite driver appends the native code, which the entry carries anyway.
  const std::string code = " (" + std::to_string(native) + ")";
  // Example: native 5 and "[x][y]abc (5)" give "abc"; the size test keeps a message that is
  // nothing but " (5)".
  if (text.size() > code.size() && text.ends_with(code)) text.resize(text.size() - code.size());
  return DBErrorEntry{static_cast<int>(native), std::move(text),
                      reinterpret_cast<const char*>(state)};
}

}  // namespace

std::string WithoutComponentPrefixes(std::string text) {
  // Only leading bracketed parts go: "[a][b]msg [c]" becomes "msg [c]"; a '[' with no ']' anywhere
  // stays as it is.
  while (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) break;
    text.erase(0, close + 1);
  }
  return text;
}

std::vector<DBErrorEntry> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DBErrorEntry> entries;
  // Records are numbered from 1, and the loop stops at the first one that cannot be read.
  for (SQLSMALLINT record = 1;; ++record) {
    std::optional<DBErrorEntry> entry = Record(type, handle, record, nullptr);
    if (!entry) break;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<DBErrorEntry> DiagnosticsOfRow(SQLHANDLE statement, size_t row) {
  std::vector<DBErrorEntry> all, ofRow;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLLEN number = 0;
    std::optional<DBErrorEntry> entry = Record(SQL_HANDLE_STMT, statement, record, &number);
    if (!entry) break;
    // The driver's row numbers are 1-based: parameter row 2 matches number 3; records numbered 0
    // go only into `all`.
    if (number == static_cast<SQLLEN>(row + 1)) ofRow.push_back(*entry);
    all.push_back(std::move(*entry));
  }
  // When no record names the row, every record is returned, so a failure never comes back with
  // fewer messages than the driver gave.
  return ofRow.empty() ? all : ofRow;
}

void Raise(SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  std::vector<DBErrorEntry> entries = Diagnostics(type, handle);
  // The thrown error always carries at least one entry.
  if (entries.empty()) entries.push_back({-1, what + " failed without a diagnostic", "HY000"});
  throw EDBEngineError(std::move(entries));
}

}  // namespace kvl
