// TdmRQX40: the data module of the job RQX40, the rebuild of the
// accounts-receivable ledger of one company from a start year-month onward.
//
// Step 1 deletes the ledger rows ($$ACRLB), write-off rows ($$ACRLC) and the
// payable rows of offset documents ($$ACPLB, $$ACPLC) dated on or after the start
// date; step 2 writes them again from the posted source documents in eight
// sub-steps; both run in one transaction, committed only when every step
// succeeded. Step 3 has the sibling job RQX20 recompute the monthly statistics.
//
// The operations are implemented by unit:
//   RQX40SD.cpp             construction, hooks, schedule, step 1, the sub-step pattern
//   RQX40SD_Sales.cpp       2-1 sales invoices, 2-2 other receivables, 2-3 advance receipts
//   RQX40SD_Receipts.cpp    2-4 receipts, 2-5 refunds
//   SettledSums.cpp         the write-off state of receipt lines (SettledSums.h)
//   BlockReads.cpp          what a block of source rows reads, in one statement (BlockReads.h)
//   RQX40SD_Offsets.cpp     2-6 offset documents, 2-7 bad-debt losses, 2-8 exchange adjustments
//   RQX40SD_Statistics.cpp  step 3, monthly statistics
//   LedgerRows.cpp          the row formats (LedgerRows.h)
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/BaseBatchSD.h"
#include "data/StoredNumbers.h"
#include "rebuild/LedgerRows.h"
#include "rebuild/RQX40SD_Preview.h"

namespace kvl {

struct BlockKey;
struct LedgerScopeRows;
struct LedgerScopeRowsTable;

// The texts of one regeneration sub-step.
struct SubStepText {
  std::string banner;         // logged after a line of three blanks
  std::string progressLabel;  // e.g. "2-1."
  std::string completion;     // ends in "完成！"
  std::string failure;        // ends in "失败！"; the error text follows it
};

// The title of a step's log banner, the name its progress phase shows: the
// banner without its frame of asterisks and blanks.
std::string StepTitle(const std::string& banner);

class TdmRQX40 : public TdmBatch {
 public:
  explicit TdmRQX40(Edition edition = Edition::V90);
  ~TdmRQX40() override;
  const char* ClassName() const override { return "TdmRQX40"; }

  // ---- Query components, owned, bound to dbBatch, in declaration order. ----
  TKvADOQuery* InsertACRLB = nullptr;
  TKvADOQuery* InsertACRLC = nullptr;
  TKvADOQuery* InsertACPLB = nullptr;
  TKvADOQuery* QryACRTL_1 = nullptr;  // receipt-line sum, kinds 6/7/8
  TKvADOQuery* QryACRTL_2 = nullptr;  // receipt-line sum, kinds 1/2/4
  TKvADOQuery* InsertACPLC = nullptr;
  TKvADOQuery* qryACRLC = nullptr;       // RQX24 write-off look-up; none in edition 7.0
  TKvADOQuery* qrySettledSum = nullptr;  // figures of a settled document (2-4)

  // ---- Run state, in order. ----
  Variant StartYearMonth;  // job parameter 1, as passed
  Variant CustomerFilter;  // job parameter 2, as passed
  std::string StartDate;   // StartYearMonth + "01"
  std::vector<Variant> TempParams;
  std::vector<Variant> MainParams;  // always empty
  std::vector<Variant> UpdateParams;
  std::vector<Variant> ACRLBParams;
  std::vector<Variant> ACPLBParams;
  std::vector<Variant> ACRLCParams;
  std::vector<Variant> ACPLCParams;
  std::vector<Variant> ACRTL1Params;
  std::vector<Variant> ACRTL2Params;
  std::vector<Variant> ACRLCLookupParams;  // the invoice's TA001, TA002
  std::string LoggedText;                  // the last statement LogStatement composed
  // Where each parameter's ":<name>" stands in the text of a statement that
  // LogStatement wrote (npos where it stands nowhere): found once per text.
  struct LoggedPlaceholders {
    const TKvADOQuery* query = nullptr;
    std::string sql;
    std::vector<size_t> at;
  };
  std::vector<LoggedPlaceholders> PlaceholdersLogged;
  // Checks only: decide every receipt line's write-off state with the sum
  // statement itself instead of the settled documents' running figures.
  bool WriteOffStateByStatement = false;
  // Checks only: read the figures of the documents most lines settle in one
  // pass at the first line whose state is decided, however little loading
  // them one by one would cost.
  bool HoldSettledFiguresAtOnce = false;
  // The keys one block read answers for (see BlockReads.h): 0 chooses by the
  // engine, 256 where every execution is a round trip (ODBC) and 1 in the
  // process, where a second run of the source statement to look ahead would
  // cost more than the statements it saves; checks set it to cross blocks in a
  // small company.
  size_t KeysPerBlockRead = 0;
  size_t KeysPerBlock();

  // ---- Hooks. ----
  void InitRun() override;         // batch id "RQX40"
  bool CheckJobParams() override;  // start year-month, customer filter, StartDate
  void PrepareBatch() override;    // single-pass mode, the insert/sum/update statements
  void DoBatch() override;         // BatchBody in one transaction; FailureFlag when rolled back
  void BatchBody() override;       // step 1, then step 2
  void AfterBatch() override;      // step 3 when no step failed and no preview

  // ---- The host's view (RQX40SD_Preview.cpp). ----
  void BeforeChanges() override;            // the rows of the rebuilt scope before step 1
  void AfterChanges() override;             // after step 2; a preview's differences in a CSV file
  int ProgressPhaseCount() const override;  // step 1, the eight sub-steps and step 3

  // The run lock of the company database for the run's transaction, so that
  // one rebuild of a company runs at a time. Waits up to KVL_RUN_LOCK_WAIT
  // seconds (default 30); when another run still holds it, logs and reports
  // that and returns false.
  bool TakeRunLock();
  // The run settings' lock wait: KVL_RUN_LOCK_WAIT, or 30 when it is not set.
  long RunLockWaitSeconds() const;
  bool RunLocked = false;  // taken by BeforeChanges for the run's transaction

  // ---- Steps, in slot order; true when the step completed (step 3 always false). ----
  virtual bool ClearFromStartPeriod();
  virtual bool RegenerateLedger();
  virtual bool RebuildSalesInvoices();
  virtual bool RebuildOtherReceivables();
  virtual bool RebuildAdvanceReceipts();
  virtual bool RebuildReceipts();
  virtual bool RebuildRefunds();
  virtual bool RebuildOffsetDocuments();
  virtual bool RebuildBadDebtLosses();
  virtual bool RebuildExchangeAdjustments();
  virtual bool RecomputeMonthlyStatistics();

  // What a read of company table `table`, column `column` gives after
  // `written` was stored there, by the column's storage in the catalog
  // (StoredNumbers.h); nothing where that cannot be told, and the caller reads
  // it back. Every figure a step holds in place of a read follows this rule.
  std::optional<double> AsStored(const std::string& table, const std::string& column,
                                 double written);
  // The significant digits the engine's reads give of a computed number.
  int NumberReadDigits();
  // Whether the company database compares texts without regard to case: the
  // keys a step holds answers for are then compared so.
  bool KeysWithoutCase();
  // Whether the held answers of a key of these texts are kept exactly by the
  // rule KeysWithoutCase gives: not where the database also ignores the case
  // of letters beyond ASCII and a text holds such characters. A step that
  // writes for a key not kept exactly drops the answers it holds.
  bool KeyKeptExactly(const std::vector<std::string>& texts);

  // Writes the query's current statement to the log with the values substituted
  // for its parameters (text values quoted, inner quotes doubled).
  void LogStatement(TKvADOQuery* query, const std::vector<Variant>& values);
  const LoggedPlaceholders& PlaceholdersOf(TKvADOQuery& query);

 protected:
  // ---- The sub-step pattern (2-1 .. 2-8). ----
  //
  // The condition of a source statement:
  //   dateHead + StartDate + "' " + tail + customer condition for customerColumn
  // e.g. SourceCondition(" WHERE TA003 >='", " AND TA025='Y' ", "TA004"). The
  // customer condition comes from CustomerFilter with quoted values and is
  // appended with " and " (nothing when the filter is empty).
  std::string SourceCondition(const std::string& dateHead, const std::string& tail,
                              const std::string& customerColumn) const;
  // base + SourceCondition(...) + "\n" + ordering: the usual source statement.
  std::string SourceStatement(const std::string& base, const std::string& dateHead,
                              const std::string& tail, const std::string& customerColumn,
                              const std::string& ordering) const;
  // `condition` followed by " and " + the customer condition for `column`
  // (unchanged when the filter is empty). Used by step 1 as well.
  std::string WithCustomerCondition(const std::string& condition, const std::string& column) const;

  // Runs one sub-step over the source statement `sourceSql`:
  //   logs "   " and the banner; sets sourceSql on qryMain (SetQuerySQL, prefix
  //   resolved, MainParams empty); steps the progress, logs and opens it;
  //   restarts the progress ("B", label, 0..row count); calls beforeFirstRow
  //   (if given) once; then for every source row steps the progress, calls
  //   writeRowsOfCurrentRow (which reads qryMain's current row and writes its
  //   rows, e.g. with WriteACRLB) and moves on; finally logs the completion text.
  // Any error raised on the way is reported with ReportStepFailure (the failure
  // text followed by the error's message on one line) and gives false.
  // The row count, needed only when the progress is drawn, is that of the
  // source statement, or the first column of `rowCountSql` when given (a
  // cheaper statement known to give the same count).
  bool RunSubStep(const SubStepText& texts, const std::string& sourceSql,
                  const std::function<void()>& writeRowsOfCurrentRow,
                  const std::function<void()>& beforeFirstRow = {},
                  const std::string& rowCountSql = "");
  int CountSourceRows(const std::string& rowCountSql);
  // Opens `sql` (its table prefix resolved) on the module's query component
  // `name`, created on first use.
  TKvADOQuery* OpenOwnQuery(const char* name, const std::string& sql);
  // Sets `sql` (its table prefix resolved) on the module's query component
  // `name`, created on first use, without running it.
  TKvADOQuery* OwnQuery(const char* name, const std::string& sql);
  // The source statement `sourceSql` run a second time on "qryLookAhead", with
  // qryMain's join order kept as it is there: the rows ahead of qryMain's.
  TKvADOQuery* OpenLookAhead(const std::string& sourceSql);
  // Runs a block statement (BlockReads.h) for `keys` on "qryBlockRead":
  // `statement` gives its text for a number of slots; it is compiled at the
  // first block of a sub-step (`compiled` null), kept in `compiled` for the
  // next ones. Calls `eachRow` with the key's slot for every row it gives.
  void ReadBlock(TKvADOQuery*& compiled, const std::function<std::string(size_t)>& statement,
                 const std::vector<BlockKey>& keys,
                 const std::function<void(size_t, TKvADOQuery&)>& eachRow);

  // A step that failed with `errorText`: logs "    RollBack !!", then the failure
  // line followed by the error text (on the same line, or on the next one when
  // not errorOnFailureLine), adds the failure line (trimmed) with the error text
  // to the result and sets FailureFlag, which rolls the transaction back.
  void ReportStepFailure(const std::string& failureLine, const std::string& errorText,
                         bool errorOnFailureLine);

  // Inserts one row: fills the statement's value array from the row, logs the
  // statement and executes it. Errors propagate (RunSubStep catches them).
  void WriteACRLB(const LedgerRow& row);
  void WriteACPLB(const LedgerRow& row);
  void WriteACRLC(const WriteOffRow& row);
  void WriteACPLC(const WriteOffRow& row);
  // Logs and executes a ledger table's insert with its value array.
  void WriteLedgerRow(TKvADOQuery* insert, const std::vector<Variant>& values);

  // Executes a statement through ExecQuery and raises when it was not executed
  // (ExecQuery returned false), so that no step counts a skipped statement.
  void Execute(TKvADOQuery* query, const std::vector<Variant>& values);

  // Advances the progress form by one, when there is one.
  void StepProgress();

  // The rebuilt scope of a ledger table (the rows step 1 clears), read or
  // counted through the query component "qryLedgerScope"; nothing is logged.
  std::string LedgerScopeStatement(const std::string& table, const std::string& selection) const;
  TKvADOQuery* LedgerScopeQuery(const std::string& table, const std::string& selection);
  long long CountLedgerScope(const std::string& table);
  // A preview's comparison after its changes: Report filled, the CSV written.
  void ComparePreview();
  // QueueID + RunTag + "-preview.csv": the name of a preview's CSV file.
  std::string PreviewFileName() const;
  std::shared_ptr<LedgerScopeRows> ScopeBefore;  // a preview's scope before its changes
  // The preview's work in the database: the compared columns of a table, the
  // scope copied into temporary tables, the statements that compare one table,
  // its differing rows streamed into the file.
  std::vector<std::string> ComparedColumns(const std::string& table);
  // The fingerprint of a row's compared values, in the engine's statements.
  std::string RowPrintOf(const LedgerScopeRowsTable& table) const;
  void CopyScopeBefore(LedgerScopeRows& scope);
  static std::vector<std::string> PreviewKey(const LedgerScopeRowsTable& table);
  // Whether the engine gathers fingerprints into buckets (else it groups them).
  bool PrintsInBuckets() const;
  // Where the engine gathers fingerprints into buckets: the fingerprint and
  // location of each row of the scope after the changes, in a temporary table.
  std::string AfterPrintsStatement(const LedgerScopeRowsTable& table) const;
  std::string DifferingPrintsStatement(const LedgerScopeRowsTable& table) const;
  std::string PreviewComparisonStatement(const LedgerScopeRowsTable& table,
                                         bool onlyDiffering) const;
  // Where the engine gathers fingerprints into buckets: the rows of one side
  // (before or after the changes), ordered by key and fingerprint.
  std::string SortedRowsStatement(const LedgerScopeRowsTable& table, bool before,
                                  bool onlyDiffering) const;
  long long CountDifferingPrints(const LedgerScopeRowsTable& table);
  // Each distinct row whose counts before and after differ, with those counts,
  // in the order of its key; `differing` may take the row's values.
  void ReadDifferingRows(
      const LedgerScopeRowsTable& table,
      const std::function<void(LedgerTableRow&, long long, long long)>& differing);
  // The same, where the engine gathers fingerprints into buckets: each side's
  // rows sorted on their own and merged.
  void MergeSortedRows(const LedgerScopeRowsTable& table, bool onlyDiffering,
                       const std::function<void(LedgerTableRow&, long long, long long)>& differing);
  TableChanges CompareTable(const LedgerScopeRowsTable& table, size_t index, DifferencesFile& file);
  void ExecutePreviewStatement(const std::string& sql);

 public:
  // For checks: the preview's statements run, and the most differing rows its
  // comparison held in memory at once.
  long long PreviewStatements = 0;
  long long PreviewRowsHeld = 0;

 protected:
  // An ordinary run's counts before its changes: step 1 reports the rows each
  // deletion removed (table in the order of Report.tables); after the unit of
  // work, the tables it did not clear are counted.
  void ScopeCleared(size_t table, long long rows);
  void CountScopeNotCleared();
  bool ScopeCountedByClearing = false;
  size_t ScopeBeforeCounted = 0;

  std::map<std::string, NumberStorage> StoredNumberColumns;  // by table and column

  // Text quoted for a statement: between single quotes, inner quotes doubled.
  static std::string Quoted(const std::string& text);
};

}  // namespace kvl
