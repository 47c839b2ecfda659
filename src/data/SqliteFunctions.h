// The SQL Server functions that statements translated for SQLite call (getdate,
// LEN, CHARINDEX, SUBSTRING, the conversions), the row fingerprint and its
// buckets. They are registered on every SQLite connection that runs translated
// statements: the embedded engine's own and the one the SQLite ODBC driver
// opens in this process.
#pragma once

struct sqlite3;

namespace kvl {

// Raises EDBEngineError when SQLite refuses a function.
void RegisterSqlServerFunctions(sqlite3* db);

}  // namespace kvl
