// The ODBC engine: SQL Server (through the FreeTDS driver, or any SQL Server
// DSN) and the SQLite ODBC driver, behind the engine interface of DbEngine.h.
//
// Contract:
// - "Data Source=odbc:<DSN>" opens a data source of the driver manager; any
//   other Data Source other than "sqlite:" is a SQL Server reached DSN-less
//   through the driver named by KVL_ODBC_DRIVER (default "FreeTDS"): "host",
//   "host\instance" or "host,port" (1433 when none).
// - The dialect follows the DBMS the driver reports: SQL Server runs the
//   statements as written (":NAME" parameters become "?" markers); SQLite gets
//   the embedded engine's translation, its database file is the main database
//   and a company database X is X.db beside it; any other DBMS is refused with
//   an error naming it.
// - A connection attempt ends within a bounded login time (15 s, or the
//   connection string's shorter Connect Timeout); its error names the server or
//   DSN and carries the driver's SQLSTATE.
// - Executions of a prepared "INSERT ... VALUES" are queued and sent as one
//   parameter array of up to KVL_ODBC_ARRAY_SIZE rows (default 1000; 1 sends
//   each row alone). A queue is sent before a statement runs that could see or
//   change its rows: any statement other than a SELECT or a queued insert, and
//   a SELECT or queued insert that names the queue's table (a SELECT of that
//   table alone whose WHERE tests columns for equality only when a queued row
//   may pass those tests: values that differ as numbers, or as ASCII texts
//   beyond letter case and trailing blanks, cannot); and before commit
//   and on FlushPendingWrites. A rollback discards the queues. A driver that
//   refuses arrays gets one row at a time. A marker that gets whole numbers in
//   some rows and fractions in others takes them all as floating-point numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "data/DbEngine.h"

namespace kvl {

// What the ODBC engines of this process have sent since it started: every
// execution is one round trip to the server.
struct OdbcCounters {
  int64_t executions = 0;        // statements executed, arrays counted once
  int64_t insertExecutions = 0;  // of these, executions of queued inserts
  int64_t insertRows = 0;        // rows sent by them
};
OdbcCounters OdbcExecutionCounters();

// How the ODBC engine sends its work.
struct OdbcOptions {
  size_t arraySize = 1000;         // rows per parameter array; 1 sends each row alone
  std::string driver = "FreeTDS";  // the ODBC driver of a DSN-less SQL Server
};

// The driver manager's connection string for the settings (see above).
// `driver` is the ODBC driver of the DSN-less forms.
std::string OdbcConnectionString(const ConnectionSettings& settings, const std::string& driver);

// The ODBC driver of a DSN-less SQL Server connection: KVL_ODBC_DRIVER when set,
// else "FreeTDS".
std::string SqlServerDriverName();

// Connects; raises EDBEngineError naming the server or DSN when it cannot.
std::unique_ptr<DbEngine> OpenOdbcEngine(const ConnectionSettings& settings);

}  // namespace kvl
