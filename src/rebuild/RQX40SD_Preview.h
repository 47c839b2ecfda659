// What a rebuild changes in the four ledger tables, for the host: the rows of
// the rebuilt scope before and after, and in a preview the differences.
//
// Contract:
// - The rebuilt scope of a table is what step 1 clears: ACRLB and ACRLC from the
//   start date on (ACRLC without the write-offs of RQX24 and RQX31), ACPLB and
//   ACPLC of the offset documents from the start date on, each for the
//   customers of the filter.
// - Rows are compared on every column but the audit columns (COMPANY, CREATOR,
//   USR_GROUP, CREATE_DATE, MODIFIER, MODI_DATE, FLAG), texts without trailing
//   blanks, as multisets: the tables have no key, so two equal rows are two rows.
// - LedgerDifference counts, per table and kind (LB001 / LC001), the rows that
//   only the old ledger has (removed), only the new one has (added) and both
//   have (kept), and lists the removed and added rows.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/RunReport.h"

namespace kvl {

// One row of a ledger table: the compared columns' values; a null is nullopt.
struct LedgerTableRow {
  std::vector<std::optional<std::string>> values;
};

// The compared rows of one table, counted by their values.
class LedgerRowSet {
 public:
  LedgerRowSet() = default;
  LedgerRowSet(std::string table, std::vector<std::string> columns, std::string kindColumn);

  const std::string& Table() const { return table_; }
  const std::vector<std::string>& Columns() const { return columns_; }
  long long Size() const { return size_; }
  void Add(const LedgerTableRow& row);

  // A changed row: "removed" or "added", with its values.
  struct Change {
    std::string change;
    LedgerTableRow row;
  };
  // Compares this (the rows before) with `after` (the same table's columns).
  // `changes` receives every removed and added row, each as often as it differs.
  TableChanges Compare(const LedgerRowSet& after, std::vector<Change>& changes) const;

 private:
  std::string KindOf(const LedgerTableRow& row) const;
  static std::string Key(const LedgerTableRow& row);
  static LedgerTableRow RowOfKey(const std::string& key);

  std::string table_;
  std::vector<std::string> columns_;
  int kindIndex_ = -1;
  std::unordered_map<std::string, long long> counts_;
  long long size_ = 0;
};

// The removed and added rows of one table.
struct TableDifferences {
  std::string table;
  std::vector<std::string> columns;
  std::vector<LedgerRowSet::Change> changes;
};

// Writes the differences as CSV to folder + name, folder created when missing:
// a UTF-8 byte-order mark, a header "table,change," + every column of the
// tables (in order of first appearance), then one line per removed or added
// row, its table's columns filled. The file is written as a new temporary file
// in the folder and renamed over the name when complete (platform/SafeFile.h):
// a link at the name is replaced, never followed, and an interrupted write
// leaves an earlier file whole. Returns the file's path; raises Exception (a
// name that would leave the folder: PreviewFileNameProblem's text) or
// EInOutError naming the file, the folder and the reason.
std::string WriteDifferences(const std::string& folder, const std::string& name,
                             const std::vector<TableDifferences>& differences);

// Why the preview file name cannot be used in `folder` ("" when it can; an
// empty folder stands for the temporary folder): it is made of the queue id and
// run tag the host passes through, and must name a file in its folder.
std::string PreviewFileNameProblem(const std::string& folder, const std::string& name);

// The audit columns, left out of every comparison.
bool IsAuditColumn(const std::string& column);

// One CSV line: fields separated by commas; a field holding a comma, a quote,
// a line break or blanks at either end is quoted with inner quotes doubled;
// a null is an empty field, an empty text "". No field can run anything in a
// spreadsheet: a text that starts with "=", "+", "-", "@", a tab or a CR and is
// no plain number gets a leading "'" ("-2.5" stays a number). Bytes that are
// no valid UTF-8 become U+FFFD, one for each.
std::string CsvLine(const std::vector<std::optional<std::string>>& fields);

}  // namespace kvl
