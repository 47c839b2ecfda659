// One compiled statement of the ODBC engine; see OdbcStatement.h.
#include "data/OdbcStatement.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "data/OdbcConnection.h"

namespace kvl {

namespace {

// Process-wide totals read by OdbcExecutionCounters; relaxed increments suffice as nothing else is
// ordered by them.
std::atomic<int64_t> executions{0};
std::atomic<int64_t> insertExecutions{0};
std::atomic<int64_t> insertRows{0};
std::atomic<int64_t> updateExecutions{0};
std::atomic<int64_t> updateRows{0};

// The first row of an array execution that the driver marks as failed.
std::optional<size_t> FirstFailedRow(std::span<const SQLUSMALLINT> statuses) {
  const auto failed = std::find(statuses.begin(), statuses.end(), SQL_PARAM_ERROR);
  if (failed == statuses.end()) return std::nullopt;
  return static_cast<size_t>(failed - statuses.begin());
}

// The row of a failed array execution that failed: the one marked failed;
// where the driver marks none (the SQLite driver), the one after the rows it
// reports processed, which it stopped at.
size_t FailingRow(std::span<const SQLUSMALLINT> statuses, SQLULEN processed) {
  const auto failed = std::find(statuses.begin(), statuses.end(), SQL_PARAM_ERROR);
  if (failed != statuses.end()) return static_cast<size_t>(failed - statuses.begin());
  // Used where no status says failed: 5 rows with 2 processed give row 2 (0-based); a count past
  // the end is clamped to the last row, and no statuses give 0.
  return std::min(static_cast<size_t>(processed), statuses.empty() ? 0 : statuses.size() - 1);
}

}  // namespace

OdbcCounters OdbcExecutionCounters() {
  // Each counter is loaded on its own, so the returned set may mix values from before and after a
  // concurrent execution.
  return {executions.load(), insertExecutions.load(), insertRows.load(), updateExecutions.load(),
          updateRows.load()};
}

OdbcStatement::OdbcStatement(OdbcConnection& connection, std::string tsql,
                             std::vector<std::string> paramNames, StatementHints hints)
    : connection_(connection),
      tsql_(std::move(tsql)),
      paramNames_(std::move(paramNames)),
      hints_(hints),
      bound_(paramNames_.size()) {
  // Errors are read from the connection's handle, as there is no statement handle yet.
  SQLHANDLE raw = nullptr;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, connection_.Handle(), &raw), SQL_HANDLE_DBC,
        connection_.Handle(), "Allocating a statement");
  stmt_ = StmtHandle(raw);
  // With no text only the handle exists; nothing is prepared.
  if (tsql_.empty()) return;
  // The dialect's text is computed before the shape, and its markerParams maps each "?" to the
  // index of a named parameter.
  PositionalStatement positional = connection_.InDialect(tsql_, paramNames_, hints_);
  shape_ = ShapeOf(tsql_, paramNames_);
  queueable_ = shape_.IsQueueable();
  // Only a text column compares as text: '03' may equal '3' in a number
  // column. An insert's values meet the other side's text columns only.
  if (shape_.kind != StatementShape::Kind::QueueableInsert) {
    const std::string database = shape_.database, table = shape_.table;
    shape_ = KeepTextColumns(std::move(shape_), [&](const std::string& column) {
      return connection_.IsTextColumn(database, table, column);
    });
  }
  // Preparing comes last, after the shape that Execute relies on has been settled.
  Prepare(positional.text, std::move(positional.markerParams));
}

OdbcStatement::~OdbcStatement() {
  // The connection is told this statement is going, so it keeps no reference to it.
  connection_.Forget(this);
}

void OdbcStatement::Bind(int index, TFieldType type, const Variant& value) {
  if (index < 0 || static_cast<size_t>(index) >= bound_.size()) {
    throw EDatabaseError("Parameter index " + std::to_string(index) + " out of range");
  }
  bound_[static_cast<size_t>(index)] = {type, value};
}

void OdbcStatement::Prepare(const std::string& text, std::vector<int> markers) {
  markers_ = std::move(markers);
  Check(SQLPrepare(stmt_.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                   static_cast<SQLINTEGER>(text.size())),
        SQL_HANDLE_STMT, stmt_.get(), "Preparing a statement");
}

bool OdbcStatement::Execute() {
  // The connection runs first so it can send other statements' queued rows this statement could
  // see or change; then any open cursor of this statement is closed.
  connection_.BeforeStatement(this);
  CloseCursor();
  // The number identifies this call, so an array failing later can report which execution its
  // failing row came from.
  const int64_t execution = connection_.StartExecution();
  const bool insert = shape_.kind == StatementShape::Kind::QueueableInsert;
  if (queueable_ && connection_.ArrayRows() > 1) {
    // The bound values are copied, so later Bind calls do not change the queued row.
    queue_.push_back(bound_);
    queuedExecutions_.push_back(execution);
    connection_.Queued(this);
    // An insert adds its row; what an update changes is known once it is sent.
    rowsAffected_ = insert ? 1 : -1;
    // A full queue is sent at once: with 1000 rows per array, the 1000th queued execution flushes.
    if (queue_.size() >= connection_.ArrayRows()) Flush();
    // A queued write has no result rows.
    return false;
  }
  const BoundRow* row = &bound_;
  const int64_t changed = SendRows({&row, 1}, {&execution, 1});
  if (queueable_) {
    // An insert reports 1 whatever the driver counts; an update reports the rows it changed.
    rowsAffected_ = insert ? 1 : changed;
    return false;
  }
  return FetchIntoRow();
}

void OdbcStatement::Flush() {
  if (queue_.empty()) return;
  // The queue is emptied before sending, so if SendRows throws, those rows are not sent again by a
  // later flush.
  const std::vector<BoundRow> rows = std::exchange(queue_, {});
  const std::vector<int64_t> numbers = std::exchange(queuedExecutions_, {});
  // One array binds one C type per marker.
  size_t first = 0;
  // Ends 3 and 5 send rows 0 to 2, then rows 3 and 4, each run with its matching slice of
  // execution numbers.
  for (const size_t end : SameKindRunEnds(rows, markers_)) {
    std::vector<const BoundRow*> run;
    for (size_t r = first; r < end; ++r) run.push_back(&rows[r]);
    SendRows(run, std::span(numbers).subspan(first, end - first));
    first = end;
  }
}

int64_t OdbcStatement::SendRows(std::span<const BoundRow* const> rows,
                                std::span<const int64_t> executionNumbers) {
  // One buffer set serves every chunk; each Bind refills it before its SQLExecute.
  OdbcParameterArray buffers;
  int64_t changed = 0;
  const bool datesAsText = connection_.DialectOf() == Dialect::Sqlite;
  size_t sent = 0;
  while (sent < rows.size()) {
    std::span<const BoundRow* const> part = rows.subspan(sent);
    // Chunks are at most ArrayRows rows: 2500 rows at 1000 go as 1000, 1000 and 500 unless the
    // driver takes fewer.
    size_t size = std::min(part.size(), connection_.ArrayRows());
    SQLULEN processed = 0;
    // Rows the driver never touches stay UNUSED, so they do not read as failed.
    std::vector<SQLUSMALLINT> statuses(size, SQL_PARAM_UNUSED);
    if (size > 1) {
      const SQLRETURN rc = SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE,
                                          reinterpret_cast<SQLPOINTER>(size), SQL_IS_UINTEGER);
      // A driver that substitutes another size answers with success with information; that is
      // taken as refusing arrays too.
      if (!SQL_SUCCEEDED(rc) || rc == SQL_SUCCESS_WITH_INFO) {
        connection_.RefuseArrays();
        size = 1;
      }
    }
    // An earlier chunk may have left a larger size on this handle, so size 1 is set explicitly.
    if (size == 1) {
      SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1),
                     SQL_IS_UINTEGER);
    }
    // These point at locals of this pass; they are cleared again before the pass ends, so the
    // driver never keeps a dangling pointer.
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
    buffers.Bind(stmt_.get(), markers_, part.first(size), datesAsText);
    // Counted before executing, so failed executions count as well.
    executions.fetch_add(1, std::memory_order_relaxed);
    if (shape_.kind == StatementShape::Kind::QueueableInsert) {
      insertExecutions.fetch_add(1, std::memory_order_relaxed);
      insertRows.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    } else if (shape_.kind == StatementShape::Kind::QueueableUpdate) {
      updateExecutions.fetch_add(1, std::memory_order_relaxed);
      updateRows.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    }
    const SQLRETURN rc = SQLExecute(stmt_.get());
    // A driver may run the rows of an array after a failing one and report
    // the whole as a success with information: the statuses tell. The error
    // is the first failing row's, as that row alone would have raised it.
    std::vector<DBErrorEntry> failure;
    // Statuses are only consulted for arrays; a single row's failure shows in rc.
    const std::optional<size_t> failedRow = size > 1 ? FirstFailedRow(statuses) : std::nullopt;
    if (failedRow) {
      failure = DiagnosticsOfRow(stmt_.get(), *failedRow);
    } else if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      failure = Diagnostics(SQL_HANDLE_STMT, stmt_.get());
    }
    // A failure always carries at least one entry.
    if ((failedRow || (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)) && failure.empty()) {
      failure.push_back({-1, "Executing a statement failed", "HY000"});
    }
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt_.get(), SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    if (!failure.empty()) {
      // The handle is closed so the statement can run again after the error.
      SQLFreeStmt(stmt_.get(), SQL_CLOSE);
      EDBEngineError error(std::move(failure));
      // The index is into all of `rows`: a failure at row 3 of a chunk that starts after 1000 rows
      // is row 1003, whose execution number is reported when there is one.
      const size_t failed = sent + (size > 1 ? FailingRow(statuses, processed) : 0);
      if (failed < executionNumbers.size()) error.SetFailedExecution(executionNumbers[failed]);
      throw error;
    }
    if (size > 1 && processed < size) {
      // The driver took fewer rows than it was given: the rest go one by one.
      connection_.RefuseArrays();
      // With 1000 given and 400 processed, `sent` advances by 400 and the next pass starts at the
      // first row not taken.
      size = std::max<size_t>(processed, 1);
    }
    if (!queueable_) {
      StartResult(rc);
    } else {
      SQLLEN count = 0;
      // A count of zero or below, or no count, adds nothing.
      if (rc != SQL_NO_DATA && SQL_SUCCEEDED(SQLRowCount(stmt_.get(), &count)) && count > 0) {
        changed += count;
      }
      SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    }
    sent += size;
  }
  return changed;
}

// After an execution: positions before the first row of the first result, or
// sums the row counts of a batch that returns none. Every result is read, so
// that an error of a later statement of a batch is not lost.
bool OdbcStatement::StartResult(SQLRETURN rc) {
  // Everything of the previous result is reset before this one is read.
  columns_.clear();
  row_.clear();
  drained_.clear();
  rowsFetched_ = 0;
  rowsAffected_ = 0;
  while (true) {
    SQLSMALLINT columnCount = 0;
    // SQL_NO_DATA from the execution means there is nothing to describe.
    if (rc != SQL_NO_DATA) {
      Check(SQLNumResultCols(stmt_.get(), &columnCount), SQL_HANDLE_STMT, stmt_.get(),
            "Reading a result");
    }
    // The first result with columns is kept open for fetching; the row counts of the results
    // before it are summed into rowsAffected_.
    if (columnCount > 0) {
      for (SQLSMALLINT c = 1; c <= columnCount; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        Check(SQLDescribeCol(stmt_.get(), static_cast<SQLUSMALLINT>(c), name, sizeof name,
                             &nameLength, &type, &size, &digits, &nullable),
              SQL_HANDLE_STMT, stmt_.get(), "Describing a column");
        columns_.push_back({reinterpret_cast<const char*>(name), type});
      }
      cursorOpen_ = true;
      connection_.CursorOpened(this);
      return true;
    }
    if (rc != SQL_NO_DATA) {
      SQLLEN count = 0;
      if (SQL_SUCCEEDED(SQLRowCount(stmt_.get(), &count)) && count > 0) rowsAffected_ += count;
    }
    // A later statement's error is raised here through Check; SQL_NO_DATA means the batch has no
    // more results.
    rc = SQLMoreResults(stmt_.get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Reading the next result");
  }
  SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  return false;
}

bool OdbcStatement::FetchIntoRow() {
  // Rows read ahead by Drain are served first, in their order.
  if (!drained_.empty()) {
    row_ = std::move(drained_.front());
    drained_.pop_front();
    return true;
  }
  if (!cursorOpen_) return false;
  SQLRETURN rc = SQLFetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    // The end of the rows closes the cursor and tells the connection.
    CloseCursor();
    return false;
  }
  Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Fetching a row");
  ++rowsFetched_;
  row_.clear();
  for (size_t c = 0; c < columns_.size(); ++c) {
    // Columns are read in increasing order, as SQLGetData generally requires.
    row_.push_back(ReadColumn(static_cast<SQLUSMALLINT>(c + 1), columns_[c].type));
  }
  return true;
}

bool OdbcStatement::Next() {
  if (!cursorOpen_ && drained_.empty()) return false;
  return FetchIntoRow();
}

Variant OdbcStatement::ReadColumn(SQLUSMALLINT number, SQLSMALLINT type) {
  SQLLEN indicator = 0;
  auto readFixed = [&](SQLSMALLINT cType, auto value) {
    Check(SQLGetData(stmt_.get(), number, cType, &value, 0, &indicator), SQL_HANDLE_STMT,
          stmt_.get(), "Reading a column");
    // `value` is a copy, so each call reads into its own temporary.
    return indicator == SQL_NULL_DATA ? Variant::Null() : Variant(value);
  };
  switch (type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT:
      // The SQLite driver describes a computed column by its first row's
      // value: an integer there may be followed by fractions (a sum over
      // decimal columns, which keep whole values as integers).
      if (connection_.DialectOf() == Dialect::Sqlite) {
        char text[64] = {};
        Check(SQLGetData(stmt_.get(), number, SQL_C_CHAR, text, sizeof text, &indicator),
              SQL_HANDLE_STMT, stmt_.get(), "Reading a column");
        if (indicator == SQL_NULL_DATA) return Variant::Null();
        const std::string_view digits(text);
        int64_t whole = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), whole);
        // The whole text must parse: "42" gives 42; "42.5" stops at '.', and a value out of int64
        // range fails, so both go through strtod.
        if (error == std::errc() && end == digits.data() + digits.size()) return Variant(whole);
        return Variant(std::strtod(text, nullptr));
      }
      return readFixed(SQL_C_SBIGINT, int64_t{0});
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Numeric and decimal values come back as doubles.
      return readFixed(SQL_C_DOUBLE, 0.0);
    default:
      break;
  }
  std::string text;
  char buffer[4096];
  while (true) {
    SQLRETURN rc = SQLGetData(stmt_.get(), number, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Reading a column");
    if (indicator == SQL_NULL_DATA) return Variant::Null();
    // A truncated piece holds sizeof buffer - 1 characters and a terminator: a 5000-character
    // value arrives as 4095, then 905.
    if (rc == SQL_SUCCESS_WITH_INFO &&
        (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer))) {
      text.append(buffer, sizeof buffer - 1);
      continue;
    }
    text.append(buffer, static_cast<size_t>(indicator));
    break;
  }
  return Variant(std::move(text));
}

void OdbcStatement::CloseCursor() {
  // Rows read ahead are dropped along with the cursor.
  drained_.clear();
  if (cursorOpen_) {
    SQLFreeStmt(stmt_.get(), SQL_CLOSE);
    cursorOpen_ = false;
  }
  // The connection is told even when no cursor was open.
  connection_.CursorClosed(this);
}

void OdbcStatement::Drain() {
  if (!cursorOpen_) return;
  // The current row is kept and the rows still unread go after any read earlier, so Next sees the
  // same order as without draining.
  std::vector<Variant> current = row_;
  std::deque<std::vector<Variant>> rest = std::move(drained_);
  drained_.clear();
  while (true) {
    SQLRETURN rc = SQLFetch(stmt_.get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Fetching a row");
    ++rowsFetched_;
    std::vector<Variant> values;
    for (size_t c = 0; c < columns_.size(); ++c) {
      values.push_back(ReadColumn(static_cast<SQLUSMALLINT>(c + 1), columns_[c].type));
    }
    rest.push_back(std::move(values));
  }
  // The cursor is freed so another statement can run on a connection that allows one active
  // statement.
  SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  cursorOpen_ = false;
  row_ = std::move(current);
  drained_ = std::move(rest);
}

int64_t OdbcStatement::CountRows() {
  if (connection_.SingleActive() && cursorOpen_) {
    // One active statement at a time: the rows are read anyway, so count them.
    Drain();
    return rowsFetched_;
  }
  // All rows have been read, so the count is already exact.
  if (!cursorOpen_ && drained_.empty() && rowsFetched_ > 0) return rowsFetched_;
  if (!count_) {
    // The counting statement is built once, over the statement as a subquery, and reused with the
    // same parameter names.
    const std::string counted = StatementForCounting(tsql_);
    count_ = std::make_unique<OdbcStatement>(
        connection_, "SELECT COUNT(*) FROM (" + counted + "\r\n) kvl_counted", paramNames_, hints_);
  }
  // The count sees the same parameter values as the statement.
  count_->bound_ = bound_;
  // Queued writes are sent first, so the count includes them.
  connection_.BeforeStatement(this);
  const BoundRow* row = &bound_;
  const int64_t execution = connection_.StartExecution();
  count_->SendRows({&row, 1}, {&execution, 1});
  count_->FetchIntoRow();
  // No row gives 0.
  int64_t count = count_->row_.empty() ? 0 : count_->row_[0].ToInt64();
  count_->CloseCursor();
  return count;
}

std::vector<std::vector<Variant>> OdbcStatement::DirectRows(const std::string& sql,
                                                            bool catalogOnly) {
  // A catalog-only query skips this, so it sends no queued rows.
  if (!catalogOnly) connection_.BeforeStatement(this);
  executions.fetch_add(1, std::memory_order_relaxed);
  SQLRETURN rc =
      SQLExecDirect(stmt_.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                    static_cast<SQLINTEGER>(sql.size()));
  Check(rc, SQL_HANDLE_STMT, stmt_.get(), "Running a statement");
  std::vector<std::vector<Variant>> rows;
  // Without a result set the list stays empty.
  if (!StartResult(rc)) return rows;
  while (FetchIntoRow()) rows.push_back(row_);
  return rows;
}

}  // namespace kvl
