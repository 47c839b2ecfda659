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
// - The comparison runs in the database: before step 1 the scope's rows of
//   each table are copied into a temporary table (##RQX40_PREVIEW_<table>_<hash
//   of the company database>; SQLite keeps it in the connection's temporary
//   schema, never in the company file), each row with a fingerprint of its
//   compared values. After step 2, per table:
//   - on SQLite (an engine that gathers fingerprints into buckets, see
//     data/PrintBuckets.h), the scope's rows are fingerprinted once more, into
//     a temporary table of fingerprints and rowids
//     (##RQX40_PREVIEWAFTER_<table>_<hash>); one pass over both sets of
//     fingerprints, with no sort, finds the buckets where they differ
//     (##RQX40_PREVIEWFP_<table>_<hash>), and the rows of those buckets are read,
//     each side sorted on its own and the two merged;
//   - elsewhere (SQL Server, and any ODBC connection), one statement keeps the
//     fingerprints whose counts before and after differ
//     (##RQX40_PREVIEWFP_<table>_<hash>), and the rows that have them are read.
//   Where nothing differs no row is read; where most rows differ every row is
//   read. The rows come ordered by key and fingerprint, are counted by their
//   fingerprints and written to the CSV file as they arrive: nothing held in
//   memory grows with the ledger. The temporary tables are made inside the
//   run's transaction, which a preview always rolls back: they go with it.
// - Per table and kind (LB001 / LC001) the rows that only the old ledger has
//   are removed, those only the new one has added, those both have kept.
// - A changed row: where the differing rows of a key (see LedgerRowKey; the
//   rows kept under it set aside) are exactly one removed and one added row,
//   those two are one row that changed. It is still one removed and one added
//   row in the counts, and is also counted as changed; the file shows it as
//   two lines, "changed-from" (the old values) followed by "changed-to" (the
//   new ones). A key under which more than one row is removed or added keeps
//   them as plain removed and added rows: nothing is paired by guess.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/RunReport.h"
#include "platform/SafeFile.h"

namespace kvl {

// One row of a ledger table: the compared columns' values; a null is nullopt.
struct LedgerTableRow {
  std::vector<std::optional<std::string>> values;
};

// The change texts of the file.
inline constexpr const char* kChangeRemoved = "removed";
inline constexpr const char* kChangeAdded = "added";
inline constexpr const char* kChangedFrom = "changed-from";
inline constexpr const char* kChangedTo = "changed-to";

// The columns that identify one row of a ledger table for a changed row, the
// kind first: ACRLB and ACPLB the kind, the document (LB002, LB003) and the
// document it moves (LB009, LB010: a receipt writes one row per settled
// invoice); ACRLC and ACPLC the kind, the settling document (LC002) and the
// settled document and line (LC003, LC004, LC005). Empty for another table.
std::vector<std::string> LedgerRowKey(const std::string& table);

// Whether a ledger column holds text, compared without trailing blanks: every
// LBnnn / LCnnn column but the rates, directions and amounts. Other columns
// are compared as stored.
bool IsLedgerTextColumn(const std::string& column);

// A changed row, one line of the file.
struct LedgerChange {
  std::string change;
  LedgerTableRow row;
};

// The removed and added rows of one table.
struct TableDifferences {
  std::string table;
  std::vector<std::string> columns;
  std::vector<LedgerChange> changes;
};

// The CSV file of the differences, written as the rows arrive: a UTF-8
// byte-order mark, a header "table,change," + every column of the tables (in
// order of first appearance), then one line per row, its table's columns
// filled. The file is written as a new temporary file in the folder (created
// when missing) and renamed over the name by Commit (platform/SafeFile.h): a
// link at the name is replaced, never followed, and an interrupted write
// leaves an earlier file whole. Raises Exception (a name that would leave the
// folder: PreviewFileNameProblem's text) or EInOutError naming the file, the
// folder and the reason.
class DifferencesFile {
 public:
  struct Table {
    std::string table;
    std::vector<std::string> columns;
  };
  DifferencesFile(const std::string& folder, const std::string& name,
                  const std::vector<Table>& tables);
  // One line for the row of tables[table].
  void Add(size_t table, const std::string& change, const LedgerTableRow& row);
  // Returns the file's path.
  std::string Commit();

 private:
  void Flush();

  std::string name_;
  std::vector<std::string> header_;
  std::vector<Table> tables_;
  std::vector<std::vector<int>> columnAt_;  // per table: the column at each header position, or -1
  TemporaryFile file_;
  std::string buffer_;
};

// Writes the differences through DifferencesFile to folder + name; returns the
// file's path.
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
