// One compiled statement of the ODBC engine: its prepared handle, the values
// bound to it, the executions it holds back as a parameter array (queued
// writes) and the cursor of its result.
//
// Contract:
// - Execute of a queueable write (see QueuedRowVisibility.h) queues the bound
//   values while the connection sends arrays and returns at once; the queue is
//   sent when it reaches the connection's array size, when the connection asks
//   (Flush) and when the statement goes away. Any other execution first lets the
//   connection send every queue it could meet.
// - Every execution takes the connection's next execution number; a failing
//   one, sent at once or from a queue, raises with its number.
// - A queue is sent in runs of rows that bind the same C types; a failing run
//   raises the error of its first failing row, as that row alone would have.
// - Results are read forward; on a driver that allows one active statement, the
//   rest of an open result is read into memory (Drain) before another runs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "data/DbEngine.h"
#include "data/OdbcDiagnostics.h"
#include "data/OdbcParameterArray.h"
#include "data/QueuedRowVisibility.h"

namespace kvl {

class OdbcConnection;

class OdbcStatement : public DbStatement {
 public:
  OdbcStatement(OdbcConnection& connection, std::string tsql, std::vector<std::string> paramNames,
                StatementHints hints);
  ~OdbcStatement() override;

  void Bind(int index, TFieldType type, const Variant& value) override;
  bool Execute() override;
  bool Next() override;
  void Reset() override { CloseCursor(); }

  int ColumnCount() const override { return static_cast<int>(columns_.size()); }
  std::string ColumnName(int index) const override { return columns_.at(index).name; }
  Variant ColumnValue(int index) const override { return row_.at(static_cast<size_t>(index)); }
  ColumnView ViewColumn(int index) const override {
    return ViewOfValue(row_.at(static_cast<size_t>(index)));
  }

  int64_t RowsAffected() const override { return rowsAffected_; }
  int64_t CountRows() override;

  // Sends the queued rows; raises the error of the first row that fails.
  void Flush();
  void DiscardQueue() {
    queue_.clear();
    queuedExecutions_.clear();
  }
  // The number of the first execution queued here; INT64_MAX when none is.
  int64_t FirstHeldBack() const {
    return queuedExecutions_.empty() ? INT64_MAX : queuedExecutions_.front();
  }
  // Whether running this statement could see or change what `queued` holds back.
  bool CouldMeet(const OdbcStatement& queued) const {
    return kvl::CouldMeet(shape_, bound_, queued.shape_, queued.queue_);
  }
  // Reads the rest of the open result into memory and closes the cursor, so
  // that another statement can run on a driver that allows one at a time.
  void Drain();
  // Runs a statement text as it is (no parameters) and returns all its rows;
  // a look-up of the catalog leaves queued rows queued.
  std::vector<std::vector<Variant>> DirectRows(const std::string& sql, bool catalogOnly);

 private:
  struct Column {
    std::string name;
    SQLSMALLINT type = 0;
  };

  void Prepare(const std::string& text, std::vector<int> markers);
  // Sends the rows (in arrays where the driver takes them); the rows the
  // statement changed, for a queueable write.
  // `executionNumbers`: each row's execution number (OdbcConnection).
  int64_t SendRows(std::span<const BoundRow* const> rows,
                   std::span<const int64_t> executionNumbers);
  bool StartResult(SQLRETURN rc);
  bool FetchIntoRow();
  Variant ReadColumn(SQLUSMALLINT number, SQLSMALLINT type);
  void CloseCursor();

  OdbcConnection& connection_;
  std::string tsql_;
  std::vector<std::string> paramNames_;
  StatementHints hints_;
  StmtHandle stmt_;
  std::vector<int> markers_;  // marker i takes parameter markers_[i]
  StatementShape shape_;      // what it can touch, keys on text columns only
  bool queueable_ = false;    // its executions are queued
  BoundRow bound_;
  std::vector<BoundRow> queue_;
  std::vector<int64_t> queuedExecutions_;  // the execution number of each queued row
  std::vector<Column> columns_;
  std::vector<Variant> row_;
  std::deque<std::vector<Variant>> drained_;
  bool cursorOpen_ = false;
  int64_t rowsFetched_ = 0;
  int64_t rowsAffected_ = 0;
  std::unique_ptr<OdbcStatement> count_;
};

}  // namespace kvl
