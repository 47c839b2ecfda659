// The host's view of a rebuild (RQX40SD_Preview.h): the rows of the rebuilt
// scope counted before step 1 and after step 2 of every run, and in a preview
// the rows that would be removed, added, changed and kept, compared in the
// database and streamed to a CSV file beside the log before the run rolls back.
#include "rebuild/RQX40SD_Preview.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>

#include "data/PrintBuckets.h"
#include "kvl/Exception.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"
#include "rebuild/ChangedRowPairing.h"
#include "rebuild/RQX40SD.h"

namespace kvl {

// ---- The compared columns ----

bool IsAuditColumn(const std::string& column) {
  static const std::array<const char*, 7> kAudit = {
      "COMPANY", "CREATOR", "USR_GROUP", "CREATE_DATE", "MODIFIER", "MODI_DATE", "FLAG"};
  return std::any_of(kAudit.begin(), kAudit.end(),
                     [&](const char* name) { return SameText(column, name); });
}

std::vector<std::string> LedgerRowKey(const std::string& table) {
  if (SameText(table, "ACRLB") || SameText(table, "ACPLB")) {
    return {"LB001", "LB002", "LB003", "LB009", "LB010"};
  }
  if (SameText(table, "ACRLC") || SameText(table, "ACPLC")) {
    return {"LC001", "LC002", "LC003", "LC004", "LC005"};
  }
  return {};
}

bool IsLedgerTextColumn(const std::string& column) {
  // Rates, directions and amounts: LB008, LB011, LB013..LB019; LC009, LC013..LC019.
  static const std::array<const char*, 17> kNumbers = {
      "LB008", "LB011", "LB013", "LB014", "LB015", "LB016", "LB017", "LB018", "LB019",
      "LC009", "LC013", "LC014", "LC015", "LC016", "LC017", "LC018", "LC019"};
  const std::string name = UpperCase(column);
  const bool ledgerColumn =
      name.size() == 5 && (name.rfind("LB", 0) == 0 || name.rfind("LC", 0) == 0) &&
      std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
  return ledgerColumn && std::none_of(kNumbers.begin(), kNumbers.end(),
                                      [&](const char* number) { return name == number; });
}

namespace {

// Spreadsheets take a CSV file for UTF-8 only when it starts with this mark.
constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// The text as valid UTF-8: every byte that starts no valid sequence becomes
// U+FFFD, so a spreadsheet reading the file as UTF-8 never meets a stray byte.
std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (NextCodePoint(text, pos) == kInvalidCodePoint) {
      valid += "\xEF\xBF\xBD";
    } else {
      valid.append(text.substr(start, pos - start));
    }
  }
  return valid;
}

// A text a spreadsheet would take for a formula (or, after a tab or a CR, for
// the start of one); a number such as "-2.5" is a number and stays one.
bool StartsFormula(const std::string& text) {
  if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) {
    return false;
  }
  return !ParsePlainNumber(text).has_value();
}

}  // namespace

namespace {

// A text that goes into the file as it is: printable ASCII with no comma or
// quote, no blank at either end, and no start a spreadsheet could take for a
// formula. Most of a ledger's values are such.
bool IsPlainCsvText(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ' ||
      std::string_view("=+-@").find(text.front()) != std::string_view::npos) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && c != ',' && c != '"';
  });
}

void AppendCsvField(std::string& line, const std::optional<std::string>& field) {
  if (!field) return;
  if (IsPlainCsvText(*field)) {
    line += *field;
    return;
  }
  std::string text = ValidUtf8(*field);
  if (StartsFormula(text)) text.insert(0, 1, '\'');
  const bool quote = text.empty() || text.find_first_of(",\"\r\n") != std::string::npos ||
                     text.front() == ' ' || text.back() == ' ';
  if (!quote) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace

std::string CsvLine(const std::vector<std::optional<std::string>>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    AppendCsvField(line, fields[i]);
  }
  return line + "\r\n";
}

// ---- The scope of the rebuild, read through the job's connection ----

namespace {

struct ScopeTable {
  const char* table;
  const char* kindColumn;
};
constexpr ScopeTable kScopeTables[] = {
    {"ACRLB", "LB001"}, {"ACRLC", "LC001"}, {"ACPLB", "LB001"}, {"ACPLC", "LC001"}};

// The temporary table that holds a table's scope before the run's changes,
// for the company database `database`. A global one ("##"): SQL Server drops a
// local temporary table made by a prepared statement when that statement ends,
// and a driver may run every statement prepared. Its name is the company's
// own (a hash of the database name keeps it short), and the run lock keeps
// two previews of one company apart; on SQLite it lives in the connection's
// temporary schema all the same.
std::string PreviewTableName(const std::string& table, const std::string& database,
                             const std::string& part = "PREVIEW") {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char c : UpperCase(database)) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return "##RQX40_" + part + "_" + table + "_" + hex;
}

// The fingerprints whose rows differ before and after, for one table.
std::string DifferingPrintsTableName(const std::string& table, const std::string& database) {
  return PreviewTableName(table, database, "PREVIEWFP");
}

// The fingerprints of a table's scope after the run's changes, with where each
// row is stored (SQLite's rowid), where the engine gathers fingerprints into
// buckets.
std::string AfterPrintsTableName(const std::string& table, const std::string& database) {
  return PreviewTableName(table, database, "PREVIEWAFTER");
}

// The column of the fingerprint of a row's compared values.
constexpr const char* kRowPrint = "PREVIEW_ROW_FP";
// The column of the buckets of the fingerprints that differ, where the engine
// gathers them so.
constexpr const char* kPrintBucketsColumn = "PREVIEW_BUCKETS";
// The column of where a row of the scope after the changes is stored.
constexpr const char* kRowLocation = "PREVIEW_ROW_LOC";

// The compared value of a column as the statements select it: a text without
// trailing blanks (a null stays null), anything else as stored.
std::string ComparedValue(const std::string& column) {
  return IsLedgerTextColumn(column) ? "RTRIM(" + column + ")" : column;
}

// The columns as the comparison reads them: the key's texts without trailing
// blanks, since rows are ordered by them; every other value as stored (the
// file shows texts without trailing blanks all the same, and equal rows are
// told by their fingerprints).
std::vector<std::string> SelectedValues(const std::vector<std::string>& columns,
                                        const std::vector<std::string>& key) {
  std::vector<std::string> values;
  for (const std::string& column : columns) {
    const bool ordered = std::find(key.begin(), key.end(), column) != key.end();
    values.push_back((ordered ? ComparedValue(column) : column) + " AS " + column);
  }
  return values;
}

std::string Joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
  return text;
}

// Sets `into` to `text`, reusing the storage it holds.
void AssignText(std::optional<std::string>& into, std::string_view text) {
  if (into) {
    into->assign(text);
  } else {
    into.emplace(text);
  }
}

// The value of a field as the file shows it (texts without trailing blanks),
// into `shown`: every differing row passes here, column by column, so the
// value is read in place and the storage of `shown` reused.
void ReadShownValue(const TField& field, std::optional<std::string>& shown) {
  const ColumnView value = field.View();
  switch (value.kind) {
    case ColumnView::Kind::Null:
      shown.reset();
      return;
    case ColumnView::Kind::Integer:
      shown = std::to_string(value.integer);
      return;
    case ColumnView::Kind::Real:
      shown = FloatToStr(value.real);
      return;
    case ColumnView::Kind::Text: {
      std::string_view text = value.text;
      while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
        text.remove_suffix(1);
      }
      AssignText(shown, text);
      return;
    }
  }
}

std::optional<std::string> ShownValue(const TField& field) {
  std::optional<std::string> shown;
  ReadShownValue(field, shown);
  return shown;
}

}  // namespace

// A preview's state from BeforeChanges to AfterChanges: the compared columns
// of each table, its rows per kind before the run's changes, and which
// temporary tables exist.
struct LedgerScopeRowsTable {
  std::string table;
  std::string kindColumn;
  std::vector<std::string> columns;
  std::map<std::string, long long> before;  // rows per kind
  long long total = 0;
};
struct LedgerScopeRows {
  std::vector<LedgerScopeRowsTable> tables;
};

int TdmRQX40::ProgressPhaseCount() const {
  return 10;  // step 1, the sub-steps 2-1 to 2-8 and step 3
}

std::string TdmRQX40::LedgerScopeStatement(const std::string& table,
                                           const std::string& selection) const {
  const std::string startDate = Quoted(StartDate);
  // The offset documents as step 1 finds them (its LEFT JOIN keeps only rows of
  // a type with MQ003 '63'), read from those types first: CROSS JOIN keeps that
  // order where the engine plans without statistics.
  const std::string offsetKeys = WithCustomerCondition(
      " SELECT DISTINCT RTRIM(TK001)+'-'+TK002 AS TK001C FROM $$CMSMQ CROSS JOIN $$ACRTK "
      "WHERE MQ003='63' AND TK001=MQ001 AND TK003>=" +
          startDate + " AND TK020='Y' AND TK025<>'' ",
      "TK004");
  const std::string from = " SELECT " + selection + " FROM $$" + table + " WHERE ";
  if (table == "ACRLB") return WithCustomerCondition(from + "LB020 >=" + startDate, "LB005");
  if (table == "ACRLC") {
    return WithCustomerCondition(
        from + "LC029 >=" + startDate + " AND LC002 NOT LIKE 'RQX24%' AND LC002 NOT LIKE 'RQX31%' ",
        "LC006");
  }
  if (table == "ACPLB") return from + "RTRIM(LB002)+'-'+LB003 IN (" + offsetKeys + ") ";
  return from +
         "RTRIM(REPLACE(SUBSTRING(LC002,1,CHARINDEX('-',LC002)),'-',''))+'-'+"
         "SUBSTRING(LC002,CHARINDEX('-',LC002)+1,LEN(LC002)) IN (" +
         offsetKeys + ") ";
}

TKvADOQuery* TdmRQX40::LedgerScopeQuery(const std::string& table, const std::string& selection) {
  return OpenOwnQuery("qryLedgerScope", LedgerScopeStatement(table, selection));
}

long long TdmRQX40::CountLedgerScope(const std::string& table) {
  TKvADOQuery* query = LedgerScopeQuery(table, "COUNT(*) AS ROWS_IN_SCOPE");
  const long long count = query->FieldByName("ROWS_IN_SCOPE").AsInteger();
  query->Close();
  return count;
}

void TdmRQX40::ExecutePreviewStatement(const std::string& sql) {
  TKvADOQuery* query = dynamic_cast<TKvADOQuery*>(FindComponent("qryPreview"));
  if (query == nullptr) query = CreateQuery("qryPreview");
  // The scope is most of a ledger more often than not.
  query->SetReadInStorageOrder(true);
  query->SetSQLText(sql);
  ResolveTablePrefix("qryPreview");
  query->ExecSQL();
  ++PreviewStatements;
}

std::vector<std::string> TdmRQX40::ComparedColumns(const std::string& table) {
  TKvADOQuery* query = OpenOwnQuery("qryLedgerScope", "SELECT * FROM $$" + table + " WHERE 1=0");
  ++PreviewStatements;
  std::vector<std::string> columns;
  for (int i = 0; i < query->FieldCount(); ++i) {
    const std::string name = UpperCase(query->Fields(i).FieldName());
    if (!IsAuditColumn(name)) columns.push_back(name);
  }
  query->Close();
  return columns;
}

std::string TdmRQX40::RowPrintOf(const LedgerScopeRowsTable& table) const {
  std::vector<FingerprintedValue> values;
  for (const std::string& column : table.columns) {
    values.push_back({column, IsLedgerTextColumn(column)});
  }
  return dbBatch->Engine().RowFingerprint(values);
}

void TdmRQX40::CopyScopeBefore(LedgerScopeRows& scope) {
  for (const ScopeTable& entry : kScopeTables) {
    scope.tables.push_back({entry.table, entry.kindColumn, ComparedColumns(entry.table), {}, 0});
    LedgerScopeRowsTable& table = scope.tables.back();
    // The rows as stored, and the fingerprint of their compared values: the
    // comparison reads whole rows only where the fingerprints disagree.
    const std::string copy = PreviewTableName(table.table, Connection);
    ExecutePreviewStatement(LedgerScopeStatement(table.table, Joined(table.columns, ",") + "," +
                                                                  RowPrintOf(table) + " AS " +
                                                                  kRowPrint + " INTO " + copy));
    TKvADOQuery* counts =
        OpenOwnQuery("qryLedgerScope", "SELECT " + table.kindColumn +
                                           " AS LEDGER_KIND, COUNT(*) AS ROWS_IN_KIND FROM " +
                                           copy + " GROUP BY " + table.kindColumn);
    ++PreviewStatements;
    for (; !counts->Eof(); counts->Next()) {
      // A null kind is counted with the empty one, as its rows are shown.
      const long long rows = counts->FieldByName("ROWS_IN_KIND").AsInteger();
      table.before[ShownValue(counts->FieldByName("LEDGER_KIND")).value_or("")] += rows;
      table.total += rows;
    }
    counts->Close();
  }
}

void TdmRQX40::BeforeChanges() {
  TdmBatch::BeforeChanges();
  // The run lock comes before anything of the transaction reads: a transaction
  // that has read can no longer wait for the write lock.
  RunLocked = TakeRunLock();
  if (!RunLocked) return;
  Report.tables.clear();
  Report.summaryError.clear();
  ScopeBefore.reset();
  PreviewStatements = 0;
  PreviewRowsHeld = 0;
  ScopeCountedByClearing = false;
  if (Mode == RunMode::Preview) {
    // A preview that cannot read the ledger, or has no usable name for its
    // file, has nothing to show: its error fails the run before it works.
    try {
      const std::string problem = PreviewFileNameProblem(LogFolder, PreviewFileName());
      if (!problem.empty()) throw Exception(problem);
      ScopeBefore = std::make_shared<LedgerScopeRows>();
      CopyScopeBefore(*ScopeBefore);
      for (const LedgerScopeRowsTable& table : ScopeBefore->tables) {
        Report.tables.push_back({table.table, table.total, {}, {}});
      }
    } catch (const std::exception& error) {
      Report.summaryError = error.what();
      throw;
    }
    return;
  }
  // The counts of an ordinary run are for the host's summary. The rows of the
  // scope before the run are the rows step 1 deletes: step 1 counts them as it
  // deletes them, and what it did not reach is counted after the rollback.
  for (const ScopeTable& scope : kScopeTables) Report.tables.push_back({scope.table, 0, {}, {}});
  ScopeBeforeCounted = 0;
  ScopeCountedByClearing = true;
}

void TdmRQX40::ScopeCleared(size_t table, long long rows) {
  if (!ScopeCountedByClearing || table != ScopeBeforeCounted || table >= Report.tables.size()) {
    return;
  }
  Report.tables[table].before = rows;
  ++ScopeBeforeCounted;
}

void TdmRQX40::CountScopeNotCleared() {
  // The temporary tables of a preview that failed before its comparison were
  // made inside the run's transaction: its rollback took them (a drop here,
  // outside the run lock, could meet another run's tables of the company).
  ScopeBefore.reset();
  if (!ScopeCountedByClearing) return;
  ScopeCountedByClearing = false;
  // A failure to read them never fails the run.
  try {
    for (; ScopeBeforeCounted < Report.tables.size(); ++ScopeBeforeCounted) {
      TableChanges& table = Report.tables[ScopeBeforeCounted];
      table.before = CountLedgerScope(table.table);
    }
  } catch (const std::exception& error) {
    Report.tables.clear();
    Report.summaryError = error.what();
  }
}

void TdmRQX40::AfterChanges() {
  TdmBatch::AfterChanges();
  if (Mode != RunMode::Preview) {
    try {
      for (TableChanges& table : Report.tables) table.after = CountLedgerScope(table.table);
    } catch (const std::exception& error) {
      Report.summaryError = error.what();
    }
    return;
  }
  if (!ScopeBefore) return;
  try {
    // The temporary tables go with the preview's rollback, as they were made
    // inside its transaction: dropping them first would only write more.
    ComparePreview();
    ScopeBefore.reset();
  } catch (const std::exception& error) {
    // The preview fails (its transaction is rolled back like any other, the
    // temporary tables with it); the host shows why.
    Report.summaryError = error.what();
    ScopeBefore.reset();
    throw;
  }
}

std::vector<std::string> TdmRQX40::PreviewKey(const LedgerScopeRowsTable& table) {
  std::vector<std::string> key;
  for (const std::string& column : LedgerRowKey(table.table)) {
    if (std::find(table.columns.begin(), table.columns.end(), column) != table.columns.end()) {
      key.push_back(column);
    }
  }
  if (key.empty()) key.push_back(table.kindColumn);
  return key;
}

bool TdmRQX40::PrintsInBuckets() const {
  return dbBatch->Engine().GathersPrintBuckets();
}

std::string TdmRQX40::AfterPrintsStatement(const LedgerScopeRowsTable& table) const {
  return LedgerScopeStatement(table.table, RowPrintOf(table) + " AS " + kRowPrint + ",rowid AS " +
                                               kRowLocation + " INTO " +
                                               AfterPrintsTableName(table.table, Connection));
}

std::string TdmRQX40::DifferingPrintsStatement(const LedgerScopeRowsTable& table) const {
  const std::string print = kRowPrint;
  const std::string differing = DifferingPrintsTableName(table.table, Connection);
  const std::string before = PreviewTableName(table.table, Connection);
  if (PrintsInBuckets()) {
    // The fingerprints before and after gathered into buckets: one pass over
    // the rows, none sorted.
    return "SELECT kvl_print_buckets(" + print + ",N_BEFORE) AS " + kPrintBucketsColumn + " INTO " +
           differing + " FROM (SELECT " + print + ",1 AS N_BEFORE FROM " + before +
           " UNION ALL SELECT " + print + ",0 AS N_BEFORE FROM " +
           AfterPrintsTableName(table.table, Connection) + ") PREVIEW_PRINTS";
  }
  // The fingerprints whose counts before and after differ: one short value
  // per row grouped, where grouping whole rows would sort every column.
  return "SELECT " + print + " INTO " + differing + " FROM (SELECT " + print +
         ",1 AS N_BEFORE,0 AS N_AFTER FROM " + before + " UNION ALL " +
         LedgerScopeStatement(table.table,
                              RowPrintOf(table) + " AS " + print + ",0 AS N_BEFORE,1 AS N_AFTER") +
         ") PREVIEW_PRINTS GROUP BY " + print + " HAVING SUM(N_BEFORE)<>SUM(N_AFTER)";
}

std::string TdmRQX40::PreviewComparisonStatement(const LedgerScopeRowsTable& table,
                                                 bool onlyDiffering) const {
  const std::string columns = Joined(table.columns, ",");
  const std::vector<std::string> key = PreviewKey(table);
  const std::string compared = Joined(SelectedValues(table.columns, key), ",");
  const std::string print = std::string(kRowPrint);
  const std::string differingPrints = DifferingPrintsTableName(table.table, Connection);
  const std::string differing =
      onlyDiffering ? " WHERE " + print + " IN (SELECT " + print + " FROM " + differingPrints + ")"
                    : "";
  // The rows of the differing fingerprints (or all rows), before and after,
  // ordered by key and then by fingerprint: the rows of one key come together,
  // and equal rows (equal fingerprints) one after the other, to be counted as
  // they are read.
  return "SELECT " + columns + ",N_BEFORE," + print + " FROM (SELECT " + compared + "," + print +
         ",1 AS N_BEFORE FROM " + PreviewTableName(table.table, Connection) + differing +
         " UNION ALL SELECT " + columns + "," + print + ",0 AS N_BEFORE FROM (" +
         LedgerScopeStatement(table.table, compared + "," + RowPrintOf(table) + " AS " + print) +
         ") PREVIEW_AFTER" + differing + ") PREVIEW_ROWS ORDER BY " + Joined(key, ",") + "," +
         print;
}

std::string TdmRQX40::SortedRowsStatement(const LedgerScopeRowsTable& table, bool before,
                                          bool onlyDiffering) const {
  const std::string compared = Joined(SelectedValues(table.columns, PreviewKey(table)), ",");
  const std::string print = kRowPrint;
  const std::string from = before ? PreviewTableName(table.table, Connection) + " PREVIEW_PRINTS"
                                  : AfterPrintsTableName(table.table, Connection) +
                                        " PREVIEW_PRINTS INNER JOIN $$" + table.table + " " +
                                        table.table + " ON " + table.table +
                                        ".rowid=PREVIEW_PRINTS." + kRowLocation;
  const std::string differing = onlyDiffering
                                    ? " WHERE kvl_print_in_buckets(PREVIEW_PRINTS." + print +
                                          ",(SELECT " + kPrintBucketsColumn + " FROM " +
                                          DifferingPrintsTableName(table.table, Connection) + "))=1"
                                    : "";
  // The rows of one side (before from the copy, after where each is stored),
  // ordered by key and then by fingerprint.
  return "SELECT " + compared + ",PREVIEW_PRINTS." + print + " AS " + print + " FROM " + from +
         differing + " ORDER BY " + Joined(PreviewKey(table), ",") + "," + print;
}

long long TdmRQX40::CountDifferingPrints(const LedgerScopeRowsTable& table) {
  const std::string differing = DifferingPrintsTableName(table.table, Connection);
  TKvADOQuery* query = OpenOwnQuery(
      "qryLedgerScope", PrintsInBuckets()
                            ? "SELECT kvl_print_buckets_set(" + std::string(kPrintBucketsColumn) +
                                  ") AS PRINTS FROM " + differing
                            : "SELECT COUNT(*) AS PRINTS FROM " + differing);
  ++PreviewStatements;
  const long long prints = query->FieldByName("PRINTS").AsInteger();
  query->Close();
  return prints;
}

void TdmRQX40::ReadDifferingRows(
    const LedgerScopeRowsTable& table,
    const std::function<void(LedgerTableRow&, long long, long long)>& differing) {
  // The differing fingerprints (or their buckets) first: with none, the table
  // agrees and no row is read.
  if (PrintsInBuckets()) ExecutePreviewStatement(AfterPrintsStatement(table));
  ExecutePreviewStatement(DifferingPrintsStatement(table));
  const long long prints = CountDifferingPrints(table);
  if (prints == 0) return;
  // Where the differing fingerprints are as many as the rows before (or the
  // buckets set are most of them), most rows differ: every row is read, which
  // costs less than looking each one up.
  const bool onlyDiffering = PrintsInBuckets() ? static_cast<size_t>(prints) < kPrintBuckets / 4 * 3
                                               : prints < table.total;
  if (PrintsInBuckets()) return MergeSortedRows(table, onlyDiffering, differing);
  TKvADOQuery* query = OwnQuery("qryPreviewRows", PreviewComparisonStatement(table, onlyDiffering));
  query->SetReadInStorageOrder(true);
  query->Open();
  ++PreviewStatements;
  const int width = static_cast<int>(table.columns.size());
  // The distinct row being counted (by its fingerprint): how often it occurs
  // before and after.
  LedgerTableRow counted;
  std::string countedPrint;
  long long before = 0;
  long long after = 0;
  const auto countedDone = [&] {
    if (before != after) differing(counted, before, after);
  };
  counted.values.resize(static_cast<size_t>(width));
  for (; !query->Eof(); query->Next()) {
    const std::string_view print = query->Fields(width + 1).View().text;
    if (before + after == 0 || print != countedPrint) {
      countedDone();
      countedPrint.assign(print);
      for (int i = 0; i < width; ++i) {
        ReadShownValue(query->Fields(i), counted.values[static_cast<size_t>(i)]);
      }
      before = after = 0;
    }
    (query->Fields(width).AsInteger() == 1 ? before : after) += 1;
  }
  countedDone();
  query->Close();
}

namespace {

// Two key values, or two fingerprints, compared as the statements order them:
// a null first, texts and fingerprints by their bytes.
int CompareOrder(std::string_view left, std::string_view right) {
  const int order = left.compare(right);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int CompareOrder(const ColumnView& left, const ColumnView& right) {
  const bool leftNull = left.kind == ColumnView::Kind::Null;
  const bool rightNull = right.kind == ColumnView::Kind::Null;
  if (leftNull || rightNull) return leftNull == rightNull ? 0 : leftNull ? -1 : 1;
  return CompareOrder(left.text, right.text);
}

// One side's rows, ordered by key and fingerprint: the order of the current
// row against another side's, or against a key and fingerprint kept. The
// current row's key and fingerprint are read once, as it becomes current.
class SortedSide {
 public:
  SortedSide(TKvADOQuery& query, const std::vector<size_t>& keyAt, int printAt)
      : query_(query), keyAt_(keyAt), printAt_(printAt), key_(keyAt.size()) {
    ReadOrder();
  }

  bool AtEnd() const { return query_.Eof(); }
  const TField& Field(int at) const { return query_.Fields(at); }
  std::string_view Print() const { return print_; }
  void Next() {
    query_.Next();
    ReadOrder();
  }

  int Order(const SortedSide& other) const {
    for (size_t i = 0; i < key_.size(); ++i) {
      const int order = CompareOrder(key_[i], other.key_[i]);
      if (order != 0) return order;
    }
    return CompareOrder(print_, other.print_);
  }

  // The current row's key and fingerprint, kept.
  void Keep(std::vector<std::optional<std::string>>& key, std::string& print) const {
    for (size_t i = 0; i < key_.size(); ++i) {
      if (key_[i].kind == ColumnView::Kind::Null) {
        key[i].reset();
      } else {
        AssignText(key[i], key_[i].text);
      }
    }
    print.assign(print_);
  }

  // Whether the current row comes after the kept key and fingerprint.
  bool After(const std::vector<std::optional<std::string>>& key, std::string_view print) const {
    for (size_t i = 0; i < key_.size(); ++i) {
      const bool null = key_[i].kind == ColumnView::Kind::Null;
      const int order = !key[i] ? (null ? 0 : 1) : null ? -1 : CompareOrder(key_[i].text, *key[i]);
      if (order != 0) return order > 0;
    }
    return CompareOrder(print_, print) > 0;
  }

 private:
  void ReadOrder() {
    if (query_.Eof()) return;
    for (size_t i = 0; i < keyAt_.size(); ++i) {
      key_[i] = query_.Fields(static_cast<int>(keyAt_[i])).View();
    }
    print_ = query_.Fields(printAt_).View().text;
  }

  TKvADOQuery& query_;
  const std::vector<size_t>& keyAt_;
  int printAt_;
  std::vector<ColumnView> key_;  // of the current row, valid until it moves
  std::string_view print_;
};

}  // namespace

void TdmRQX40::MergeSortedRows(
    const LedgerScopeRowsTable& table, bool onlyDiffering,
    const std::function<void(LedgerTableRow&, long long, long long)>& differing) {
  // Each side sorted on its own: sorting the two together would sort twice the
  // rows at once, through a union, for no order the merge here does not give.
  TKvADOQuery* beforeQuery =
      OwnQuery("qryPreviewBefore", SortedRowsStatement(table, true, onlyDiffering));
  TKvADOQuery* afterQuery =
      OwnQuery("qryPreviewAfter", SortedRowsStatement(table, false, onlyDiffering));
  beforeQuery->Open();
  afterQuery->Open();
  PreviewStatements += 2;
  const int width = static_cast<int>(table.columns.size());
  std::vector<size_t> keyAt;
  for (const std::string& column : PreviewKey(table)) {
    keyAt.push_back(std::find(table.columns.begin(), table.columns.end(), column) -
                    table.columns.begin());
  }
  SortedSide before(*beforeQuery, keyAt, width);
  SortedSide after(*afterQuery, keyAt, width);
  // The distinct row being counted: its values, its key and fingerprint.
  LedgerTableRow counted;
  counted.values.resize(static_cast<size_t>(width));
  std::vector<std::optional<std::string>> countedKey(keyAt.size());
  std::string countedPrint;
  // The rows of one fingerprint on a side, counted; the next must come after.
  const auto countSide = [&](SortedSide& side) {
    long long rows = 0;
    for (; !side.AtEnd() && side.Print() == countedPrint; side.Next()) ++rows;
    if (!side.AtEnd() && !side.After(countedKey, countedPrint)) {
      throw Exception("The preview's rows of " + table.table +
                      " did not come in the order of their keys");
    }
    return rows;
  };
  while (!before.AtEnd() || !after.AtEnd()) {
    SortedSide& first =
        after.AtEnd() || (!before.AtEnd() && before.Order(after) <= 0) ? before : after;
    first.Keep(countedKey, countedPrint);
    for (int i = 0; i < width; ++i) {
      ReadShownValue(first.Field(i), counted.values[static_cast<size_t>(i)]);
    }
    const long long rowsBefore = countSide(before);
    const long long rowsAfter = countSide(after);
    if (rowsBefore != rowsAfter) differing(counted, rowsBefore, rowsAfter);
  }
  beforeQuery->Close();
  afterQuery->Close();
}

TableChanges TdmRQX40::CompareTable(const LedgerScopeRowsTable& table, size_t index,
                                    DifferencesFile& file) {
  std::map<std::string, KindChanges> kinds;
  const auto kindEntry = [&kinds](const std::string& kind) -> KindChanges& {
    KindChanges& entry = kinds[kind];
    entry.kind = kind;
    return entry;
  };
  for (const auto& [kind, rows] : table.before) kindEntry(kind);
  const size_t kindAt = std::find(table.columns.begin(), table.columns.end(), table.kindColumn) -
                        table.columns.begin();
  static const std::string kNoKind;
  const auto kindOf = [&](const LedgerTableRow& row) -> const std::string& {
    return kindAt < row.values.size() && row.values[kindAt] ? *row.values[kindAt] : kNoKind;
  };

  std::vector<size_t> keyAt;
  for (const std::string& column : PreviewKey(table)) {
    keyAt.push_back(std::find(table.columns.begin(), table.columns.end(), column) -
                    table.columns.begin());
  }
  ChangedRowPairing pairing(std::move(keyAt), [&](const char* change, const LedgerTableRow& row) {
    if (std::string_view(change) == kChangedFrom) ++kindEntry(kindOf(row)).changed;
    file.Add(index, change, row);
  });
  long long removed = 0;
  long long added = 0;
  ReadDifferingRows(table, [&](LedgerTableRow& row, long long before, long long after) {
    KindChanges& entry = kindEntry(kindOf(row));
    entry.removed += std::max(0LL, before - after);
    entry.added += std::max(0LL, after - before);
    removed += std::max(0LL, before - after);
    added += std::max(0LL, after - before);
    pairing.Take(row, before, after);
  });
  pairing.Finish();
  // The row being counted, and what the pairing holds.
  PreviewRowsHeld = std::max(PreviewRowsHeld, 1 + static_cast<long long>(pairing.MostHeld()));

  TableChanges changes;
  changes.table = table.table;
  changes.before = table.total;
  changes.after = table.total - removed + added;
  for (auto& [kind, entry] : kinds) {
    const auto kindBefore = table.before.find(kind);
    entry.kept = (kindBefore == table.before.end() ? 0 : kindBefore->second) - entry.removed;
    changes.kinds.push_back(entry);
  }
  return changes;
}

void TdmRQX40::ComparePreview() {
  const std::string name = PreviewFileName();
  // With no log folder here (none configured, or one of Windows form) the file
  // goes to a new folder of this user's own under the temporary folder; the
  // run report names the file for the host.
  const bool ownFolder =
      !LogFolder.empty() && !IsWindowsAbsolute(LogFolder) && LogFolder.rfind("//", 0) != 0;
  const std::string folder = ownFolder ? IncludeTrailingPathDelimiter(LogFolder)
                                       : CreatePrivateFolder(TempFolder(), "rqx40-preview-");
  std::vector<DifferencesFile::Table> layout;
  for (const LedgerScopeRowsTable& table : ScopeBefore->tables) {
    layout.push_back({table.table, table.columns});
  }
  DifferencesFile file(folder, name, layout);
  for (size_t i = 0; i < ScopeBefore->tables.size(); ++i) {
    Report.tables[i] = CompareTable(ScopeBefore->tables[i], i, file);
  }
  Report.differencesFile = file.Commit();
}

std::string TdmRQX40::PreviewFileName() const {
  return QueueID + RunTag + "-preview.csv";
}

std::string PreviewFileNameProblem(const std::string& folder, const std::string& name) {
  const std::string problem = FileNameProblem(name);
  if (problem.empty()) return "";
  return "No preview file written: its name [" + ShownName(name) +
         "] (queue id and run tag) cannot be used: " + problem + " (folder '" +
         (folder.empty() ? TempFolder() : folder) + "')";
}

namespace {

// The checks that come before the file exists: a usable name, and its folder.
std::string CheckedFolder(const std::string& folder, const std::string& name) {
  const std::string problem = PreviewFileNameProblem(folder, name);
  if (!problem.empty()) throw Exception(problem);
  if (!ForceDirectories(folder)) throw Exception("Cannot create the folder '" + folder + "'");
  return folder;
}

}  // namespace

DifferencesFile::DifferencesFile(const std::string& folder, const std::string& name,
                                 const std::vector<Table>& tables)
    : name_(name),
      tables_(tables),
      // A new file beside the final one, moved over it when complete: a file or
      // a link of that name is replaced whole, never written through.
      file_(TemporaryFile::Create(CheckedFolder(folder, name))) {
  header_ = {"table", "change"};
  for (const Table& table : tables_) {
    for (const std::string& column : table.columns) {
      if (std::find(header_.begin(), header_.end(), column) == header_.end()) {
        header_.push_back(column);
      }
    }
  }
  for (const Table& table : tables_) {
    std::vector<int> column(header_.size(), -1);
    for (size_t c = 0; c < table.columns.size(); ++c) {
      column[std::find(header_.begin(), header_.end(), table.columns[c]) - header_.begin()] =
          static_cast<int>(c);
    }
    columnAt_.push_back(std::move(column));
  }
  buffer_ = kUtf8ByteOrderMark;
  buffer_ += CsvLine(std::vector<std::optional<std::string>>(header_.begin(), header_.end()));
}

void DifferencesFile::Add(size_t table, const std::string& change, const LedgerTableRow& row) {
  // The line CsvLine makes of the header's fields, written in place.
  const std::vector<int>& column = columnAt_.at(table);
  AppendCsvField(buffer_, tables_[table].table);
  buffer_ += ',';
  AppendCsvField(buffer_, change);
  for (size_t h = 2; h < column.size(); ++h) {
    buffer_ += ',';
    const int c = column[h];
    if (c >= 0 && static_cast<size_t>(c) < row.values.size())
      AppendCsvField(buffer_, row.values[c]);
  }
  buffer_ += "\r\n";
  if (buffer_.size() >= 64 * 1024) Flush();
}

void DifferencesFile::Flush() {
  file_.Write(buffer_);
  buffer_.clear();
}

std::string DifferencesFile::Commit() {
  Flush();
  return file_.CommitAs(name_);
}

std::string WriteDifferences(const std::string& folder, const std::string& name,
                             const std::vector<TableDifferences>& differences) {
  std::vector<DifferencesFile::Table> tables;
  for (const TableDifferences& table : differences) tables.push_back({table.table, table.columns});
  DifferencesFile file(folder, name, tables);
  for (size_t i = 0; i < differences.size(); ++i) {
    for (const LedgerChange& change : differences[i].changes)
      file.Add(i, change.change, change.row);
  }
  return file.Commit();
}

}  // namespace kvl
