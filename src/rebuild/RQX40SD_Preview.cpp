// The host's view of a rebuild (RQX40SD_Preview.h): the rows of the rebuilt
// scope counted before step 1 and after step 2 of every run, and in a preview
// the rows that would be removed, added and kept, written to a CSV file beside
// the log before the run rolls back.
#include "rebuild/RQX40SD_Preview.h"

#include <algorithm>
#include <array>
#include <exception>

#include "kvl/Exception.h"
#include "platform/Numbers.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"
#include "rebuild/RQX40SD.h"

namespace kvl {

// ---- Rows compared as multisets ----

bool IsAuditColumn(const std::string& column) {
  static const std::array<const char*, 7> kAudit = {
      "COMPANY", "CREATOR", "USR_GROUP", "CREATE_DATE", "MODIFIER", "MODI_DATE", "FLAG"};
  return std::any_of(kAudit.begin(), kAudit.end(),
                     [&](const char* name) { return SameText(column, name); });
}

LedgerRowSet::LedgerRowSet(std::string table, std::vector<std::string> columns,
                           std::string kindColumn)
    : table_(std::move(table)), columns_(std::move(columns)) {
  const auto kind = std::find(columns_.begin(), columns_.end(), kindColumn);
  if (kind != columns_.end()) kindIndex_ = static_cast<int>(kind - columns_.begin());
}

// Each value as "N" (null) or "S" + its length + ":" + its bytes: any text,
// separators included, keeps its row apart from every other.
std::string LedgerRowSet::Key(const LedgerTableRow& row) {
  std::string key;
  for (const auto& value : row.values) {
    if (!value) {
      key += 'N';
    } else {
      key += 'S' + std::to_string(value->size()) + ':' + *value;
    }
  }
  return key;
}

LedgerTableRow LedgerRowSet::RowOfKey(const std::string& key) {
  LedgerTableRow row;
  for (size_t pos = 0; pos < key.size();) {
    if (key[pos] == 'N') {
      row.values.emplace_back();
      ++pos;
      continue;
    }
    const size_t colon = key.find(':', pos);
    const size_t length =
        static_cast<size_t>(IntegerOf(key.substr(pos + 1, colon - pos - 1), "text length"));
    row.values.emplace_back(key.substr(colon + 1, length));
    pos = colon + 1 + length;
  }
  return row;
}

void LedgerRowSet::Add(const LedgerTableRow& row) {
  ++counts_[Key(row)];
  ++size_;
}

std::string LedgerRowSet::KindOf(const LedgerTableRow& row) const {
  if (kindIndex_ < 0 || static_cast<size_t>(kindIndex_) >= row.values.size()) return "";
  return row.values[kindIndex_].value_or("");
}

TableChanges LedgerRowSet::Compare(const LedgerRowSet& after, std::vector<Change>& changes) const {
  if (after.columns_ != columns_) {
    throw Exception("The columns of " + table_ + " changed during the run");
  }
  std::map<std::string, KindChanges> kinds;
  const auto kindEntry = [&kinds](const std::string& kind) -> KindChanges& {
    KindChanges& entry = kinds[kind];
    entry.kind = kind;
    return entry;
  };
  std::unordered_map<std::string, long long> left = counts_;
  for (const auto& [key, count] : after.counts_) {
    const LedgerTableRow row = RowOfKey(key);
    KindChanges& entry = kindEntry(KindOf(row));
    long long& before = left[key];
    const long long kept = std::min(before, count);
    entry.kept += kept;
    before -= kept;
    entry.added += count - kept;
    for (long long i = kept; i < count; ++i) changes.push_back({"added", row});
  }
  for (const auto& [key, count] : left) {
    if (count == 0) continue;
    const LedgerTableRow row = RowOfKey(key);
    kindEntry(KindOf(row)).removed += count;
    for (long long i = 0; i < count; ++i) changes.push_back({"removed", row});
  }
  // Removed rows first, then added ones, each in the order of their values.
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    if (a.change != b.change) return a.change > b.change;
    return a.row.values < b.row.values;
  });

  TableChanges table;
  table.table = table_;
  table.before = size_;
  table.after = after.size_;
  for (auto& [kind, entry] : kinds) table.kinds.push_back(entry);
  return table;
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

std::string CsvLine(const std::vector<std::optional<std::string>>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    if (!fields[i]) continue;
    std::string text = ValidUtf8(*fields[i]);
    if (StartsFormula(text)) text.insert(0, 1, '\'');
    const bool quote = text.empty() || text.find_first_of(",\"\r\n") != std::string::npos ||
                       text.front() == ' ' || text.back() == ' ';
    if (!quote) {
      line += text;
      continue;
    }
    line += '"';
    for (char c : text) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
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

}  // namespace

// The rows of the ledger before the run's changes, kept from BeforeChanges to
// AfterChanges of a preview.
struct LedgerScopeRows {
  std::vector<LedgerRowSet> tables;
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

LedgerRowSet TdmRQX40::ReadLedgerScope(const std::string& table, const std::string& kindColumn) {
  TKvADOQuery* query = LedgerScopeQuery(table, "*");
  std::vector<int> compared;
  std::vector<std::string> columns;
  for (int i = 0; i < query->FieldCount(); ++i) {
    if (IsAuditColumn(query->Fields(i).FieldName())) continue;
    compared.push_back(i);
    columns.push_back(UpperCase(query->Fields(i).FieldName()));
  }
  LedgerRowSet rows(table, columns, kindColumn);
  LedgerTableRow row;
  for (; !query->Eof(); query->Next()) {
    row.values.clear();
    for (int i : compared) {
      const TField& field = query->Fields(i);
      if (field.IsNull()) {
        row.values.emplace_back();
      } else {
        row.values.emplace_back(TrimRight(field.AsString()));
      }
    }
    rows.Add(row);
  }
  query->Close();
  return rows;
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
  ScopeCountedByClearing = false;
  if (Mode == RunMode::Preview) {
    // A preview that cannot read the ledger, or has no usable name for its
    // file, has nothing to show: its error fails the run before it works.
    auto before = std::make_shared<LedgerScopeRows>();
    try {
      const std::string problem = PreviewFileNameProblem(LogFolder, PreviewFileName());
      if (!problem.empty()) throw Exception(problem);
      for (const ScopeTable& scope : kScopeTables) {
        before->tables.push_back(ReadLedgerScope(scope.table, scope.kindColumn));
        Report.tables.push_back({scope.table, before->tables.back().Size(), {}, {}});
      }
    } catch (const std::exception& error) {
      Report.summaryError = error.what();
      throw;
    }
    ScopeBefore = before;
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
    ComparePreview();
  } catch (const std::exception& error) {
    // The preview fails (its transaction is rolled back like any other); the
    // host shows why.
    Report.summaryError = error.what();
    throw;
  }
}

void TdmRQX40::ComparePreview() {
  std::vector<TableDifferences> differences;
  for (size_t i = 0; i < ScopeBefore->tables.size(); ++i) {
    const LedgerRowSet& before = ScopeBefore->tables[i];
    const LedgerRowSet after = ReadLedgerScope(before.Table(), kScopeTables[i].kindColumn);
    TableDifferences table{before.Table(), before.Columns(), {}};
    Report.tables[i] = before.Compare(after, table.changes);
    differences.push_back(std::move(table));
  }
  ScopeBefore.reset();
  const std::string name = PreviewFileName();
  // With no log folder here (none configured, or one of Windows form) the file
  // goes to a new folder of this user's own under the temporary folder; the
  // run report names the file for the host.
  const bool ownFolder =
      !LogFolder.empty() && !IsWindowsAbsolute(LogFolder) && LogFolder.rfind("//", 0) != 0;
  const std::string folder = ownFolder ? IncludeTrailingPathDelimiter(LogFolder)
                                       : CreatePrivateFolder(TempFolder(), "rqx40-preview-");
  Report.differencesFile = WriteDifferences(folder, name, differences);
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

std::string WriteDifferences(const std::string& folder, const std::string& name,
                             const std::vector<TableDifferences>& differences) {
  const std::string problem = PreviewFileNameProblem(folder, name);
  if (!problem.empty()) throw Exception(problem);
  std::vector<std::string> header{"table", "change"};
  for (const TableDifferences& table : differences) {
    for (const std::string& column : table.columns) {
      if (std::find(header.begin(), header.end(), column) == header.end()) header.push_back(column);
    }
  }
  if (!ForceDirectories(folder)) throw Exception("Cannot create the folder '" + folder + "'");
  // A new file beside the final one, moved over it when complete: a file or a
  // link of that name is replaced whole, never written through.
  TemporaryFile file = TemporaryFile::Create(folder);
  std::string buffer = kUtf8ByteOrderMark;
  const auto append = [&](const std::vector<std::optional<std::string>>& fields) {
    buffer += CsvLine(fields);
    if (buffer.size() >= 64 * 1024) {
      file.Write(buffer);
      buffer.clear();
    }
  };
  append(std::vector<std::optional<std::string>>(header.begin(), header.end()));
  for (const TableDifferences& table : differences) {
    std::vector<size_t> at;  // header position of each of the table's columns
    for (const std::string& column : table.columns) {
      at.push_back(std::find(header.begin(), header.end(), column) - header.begin());
    }
    for (const LedgerRowSet::Change& change : table.changes) {
      std::vector<std::optional<std::string>> fields(header.size());
      fields[0] = table.table;
      fields[1] = change.change;
      for (size_t c = 0; c < at.size() && c < change.row.values.size(); ++c) {
        fields[at[c]] = change.row.values[c];
      }
      append(fields);
    }
  }
  file.Write(buffer);
  return file.CommitAs(name);
}

}  // namespace kvl
