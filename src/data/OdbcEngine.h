// The ODBC engine: SQL Server (through the FreeTDS driver, or any SQL Server
// DSN) and the SQLite ODBC driver, behind the engine interface of DbEngine.h.
//
// Contract:
// - "Data Source=odbc:<DSN>" opens a data source of the driver manager; any
//   other Data Source other than "sqlite:" is a SQL Server reached DSN-less
//   through OdbcOptions::driver (the run settings' KVL_ODBC_DRIVER, default
//   "FreeTDS"): "host",
//   "host\instance" or "host,port" (1433 when none).
// - The dialect follows the DBMS the driver reports: SQL Server runs the
//   statements as written (":NAME" parameters become "?" markers); SQLite gets
//   the embedded engine's translation, its database file is the main database
//   and a company database X is X.db beside it; any other DBMS is refused with
//   an error naming it.
// - A connection attempt ends within a bounded login time (15 s, or the
//   connection string's shorter Connect Timeout); its error names the server or
//   DSN and carries the driver's SQLSTATE.
// - Executions of a prepared "INSERT ... VALUES" and of a prepared "UPDATE t
//   SET ... [WHERE ...]" that reads no other table are queued and sent as one
//   parameter array of up to OdbcOptions::arraySize rows (the run settings'
//   KVL_ODBC_ARRAY_SIZE, default 1000; 1 sends each row alone). A queue is sent before a statement
//   runs that could see or change its rows or whose rows it could change: any statement other than
//   a SELECT or a queued write, and a SELECT or queued write that names the queue's table, unless
//   both fix a column of it by equality to values that surely differ in every queued row (see
//   QueuedRowVisibility.h); and before commit and on FlushPendingWrites. So the rows reach the
//   database in the order the statements ran. A rollback discards the queues. A driver that refuses
//   arrays gets one row at a time. A marker that gets whole numbers in some rows and fractions in
//   others takes them all as floating-point numbers.
// - A failing array raises the error of its first failing row, as that row
//   sent alone would. A queued insert reports 1 row affected, a queued update
//   -1 (not known until sent).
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
  int64_t updateExecutions = 0;  // executions of queued updates
  int64_t updateRows = 0;        // rows of values sent by them
};
OdbcCounters OdbcExecutionCounters();

// How the ODBC engine sends its work.
struct OdbcOptions {
  size_t arraySize = 1000;         // rows per parameter array; 1 sends each row alone
  std::string driver = "FreeTDS";  // the ODBC driver of a DSN-less SQL Server
  bool caseInsensitive = false;    // the SQLite driver's collation (SQL Server has its own)
};

// The driver manager's connection string for the settings (see above).
// `driver` is the ODBC driver of the DSN-less forms.
std::string OdbcConnectionString(const ConnectionSettings& settings, const std::string& driver);

// Connects; raises EDBEngineError naming the server or DSN when it cannot.
std::unique_ptr<DbEngine> OpenOdbcEngine(const ConnectionSettings& settings,
                                         const OdbcOptions& options);

}  // namespace kvl
