// TdmRQX40: construction, hooks, the step schedule, step 1 (clearing the rows
// from the start period) and the pattern every regeneration sub-step follows.
#include "rebuild/RQX40SD.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "batch/StatusForm.h"
#include "config/ConditionHelpers.h"
#include "data/QuotedSQL.h"
#include "kvl/Exception.h"
#include "platform/Numbers.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"
#include "rebuild/BlockReads.h"

namespace kvl {

namespace {

// The column order and the 27 placeholders match AssignACRLBValues for edition 9.0, with LB033
// last. PrepareBatch sizes ACRLBParams to this count.
const char* const kInsertACRLB90 =
    " INSERT INTO $$ACRLB(LB001,LB002,LB003,LB004,LB005, \r"
    "                     LB006,LB007,LB008,LB009,LB010, \r"
    "                     LB011,LB012,LB013,LB014,LB015,LB016, \r"
    "                     LB017,LB018,LB019,LB020,LB021, \r"
    "                     LB022,LB023,LB024,LB025,LB026,LB033) \r"
    "         VALUES(:LB001,:LB002,:LB003,:LB004,:LB005, \r"
    "                :LB006,:LB007,:LB008,:LB009,:LB010, \r"
    "                :LB011,:LB012,:LB013,:LB014,:LB015,:LB016, \r"
    "                :LB017,:LB018,:LB019,:LB020,:LB021, \r"
    "                :LB022,:LB023,:LB024,:LB025,:LB026,:LB033)    ";

// The same insert without LB033: 26 parameters, matching AssignACRLBValues for edition 7.0.
const char* const kInsertACRLB70 =
    " INSERT INTO $$ACRLB(LB001,LB002,LB003,LB004,LB005, \r"
    "                     LB006,LB007,LB008,LB009,LB010, \r"
    "                     LB011,LB012,LB013,LB014,LB015,LB016, \r"
    "                     LB017,LB018,LB019,LB020,LB021, \r"
    "                     LB022,LB023,LB024,LB025,LB026) \r"
    "         VALUES(:LB001,:LB002,:LB003,:LB004,:LB005, \r"
    "                :LB006,:LB007,:LB008,:LB009,:LB010, \r"
    "                :LB011,:LB012,:LB013,:LB014,:LB015,:LB016, \r"
    "                :LB017,:LB018,:LB019,:LB020,:LB021, \r"
    "                :LB022,:LB023,:LB024,:LB025,:LB026)    ";

// 32 parameters in the order AssignACRLCValues fills them (no LC025..LC027).
const char* const kInsertACRLC =
    " INSERT INTO $$ACRLC(LC001,LC002,LC003,LC004,LC005, \r LC006,LC007,LC008,LC009,LC010, \r"
    " LC011,LC012,LC013,LC014,LC015, \r LC016,LC017,LC018,LC019,LC020, \r"
    " LC021,LC022,LC023,LC024,LC028, \r LC029,LC030,LC031,LC032,LC033, \r LC034,LC035) \r"
    " VALUES(:LC001,:LC002,:LC003,:LC004,:LC005, \r :LC006,:LC007,:LC008,:LC009,:LC010, \r"
    " :LC011,:LC012,:LC013,:LC014,:LC015, \r :LC016,:LC017,:LC018,:LC019,:LC020, \r"
    " :LC021,:LC022,:LC023,:LC024,:LC028, \r :LC029,:LC030,:LC031,:LC032,:LC033, \r"
    " :LC034,:LC035) \r";

// 28 parameters, ending with LB027 and LB028, as AssignACPLBValues fills them.
const char* const kInsertACPLB =
    " INSERT INTO $$ACPLB(LB001,LB002,LB003,LB004,LB005, \r"
    "                     LB006,LB007,LB008,LB009,LB010, \r"
    "                     LB011,LB012,LB013,LB014,LB015,LB016, \r"
    "                     LB017,LB018,LB019,LB020,LB021, \r"
    "                     LB022,LB023,LB024,LB025,LB026,LB027,LB028) \r"
    "         VALUES(:LB001,:LB002,:LB003,:LB004,:LB005, \r"
    "                :LB006,:LB007,:LB008,:LB009,:LB010, \r"
    "                :LB011,:LB012,:LB013,:LB014,:LB015,:LB016, \r"
    "                :LB017,:LB018,:LB019,:LB020,:LB021, \r"
    "                :LB022,:LB023,:LB024,:LB025,:LB026,:LB027,:LB028)    ";

// 34 parameters, ending with LC036 and LC037, as AssignACPLCValues fills them.
const char* const kInsertACPLC =
    " INSERT INTO $$ACPLC(LC001,LC002,LC003,LC004,LC005, \r LC006,LC007,LC008,LC009,LC010, \r"
    " LC011,LC012,LC013,LC014,LC015, \r LC016,LC017,LC018,LC019,LC020, \r"
    " LC021,LC022,LC023,LC024,LC028, \r LC029,LC030,LC031,LC032,LC033, \r"
    " LC034,LC035,LC036,LC037) \r"
    " VALUES(:LC001,:LC002,:LC003,:LC004,:LC005, \r :LC006,:LC007,:LC008,:LC009,:LC010, \r"
    " :LC011,:LC012,:LC013,:LC014,:LC015, \r :LC016,:LC017,:LC018,:LC019,:LC020, \r"
    " :LC021,:LC022,:LC023,:LC024,:LC028, \r :LC029,:LC030,:LC031,:LC032,:LC033, \r"
    " :LC034,:LC035,:LC036,:LC037) \r";

// Net line sums for one document (TL001, TL002) over line kinds 6, 7 and 8. The two parameters are
// bound from ACRTL1Params.
const char* const kReceiptLineSum678_90 =
    " SELECT SUM(TL019-TL021) AS TL019S,SUM(TL020-TL022) AS TL020S \n FROM $$ACRTL ACRTL \n"
    " WHERE ( TL004='6' OR TL004='7' OR TL004='8' )  \n AND TL001=:TL001 AND TL002=:TL002 ";
const char* const kReceiptLineSum678_70 =
    " SELECT SUM(TL019-TL021) AS TL019S,SUM(TL020-TL022) AS TL020S \n FROM $$ACRTL ACRTL \n"
    " WHERE ( TL004='6' OR TL004='7' OR TL004='8' ) \n AND TL001=:TL001 AND TL002=:TL002 ";
// The same net sums over line kinds 1, 2 and 4, bound from ACRTL2Params.
const char* const kReceiptLineSum124 =
    " SELECT SUM(TL019-TL021) AS TL019S,SUM(TL020-TL022) AS TL020S \n FROM $$ACRTL ACRTL \n"
    " WHERE ( TL004='1' OR TL004='2' OR TL004='4' )  \n AND TL001=:TL001 AND TL002=:TL002 ";

// Eleven placeholders: five set columns and six key columns. PrepareBatch sizes UpdateParams to
// 11, and only for edition 9.0.
const char* const kUpdateACRLB =
    " UPDATE $$ACRLB SET LB019=:LB019,LB011=:LB011,LB008=:LB008,\n"
    "                    LB025=:LB025, LB026=:LB026 \n"
    " WHERE LB001=:LB001 AND LB002=:LB002 AND LB003=:LB003 \n"
    "       AND LB004=:LB004 AND LB009=:LB009 AND LB010=:LB010";

const char* const kRollBackLine = "    RollBack !!";
const char* const kBlankLine = "   ";

// A start year-month as the job accepts it: empty, or six digits that form a
// year and a month 01..12.
bool IsStartYearMonth(const std::string& text) {
  // An empty start is accepted. Otherwise the text needs six digits; any year passes and only the
  // month is checked, so "202413" is rejected and "202401" is accepted.
  if (text.empty()) return true;
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int month = (text[4] - '0') * 10 + (text[5] - '0');
  return month >= 1 && month <= 12;
}

// The value ExecQuery binds as text: anything that is neither an integer kind,
// a floating kind nor a date.
bool BindsAsText(const Variant& value) {
  // Currency is excluded here as well, so a currency value is logged by its text form without
  // quotes.
  return !value.IsOrdinal() && !value.IsFloat() && value.Type() != VarType::Date &&
         value.Type() != VarType::Currency;
}

// Where ":<name>" first stands in `sql` at or after `from`; npos when nowhere.
size_t FindPlaceholder(const std::string& sql, const std::string& name, size_t from) {
  // The search starts one past `from`, so `at` is at least 1 and sql[at - 1] is always in range.
  // The result is the position of the colon, not of the name.
  for (size_t at = sql.find(name, from + 1); at != std::string::npos; at = sql.find(name, at + 1)) {
    if (sql[at - 1] == ':') return at - 1;
  }
  return std::string::npos;
}

// A value as a logged statement shows it: nothing as '', a text quoted with its
// quotes doubled, an integer in decimal digits, any other number or a date in
// its text form.
void AppendLoggedValue(std::string& text, const Variant& value) {
  // Empty or null is tested first, so a null text is logged as '' rather than through its text
  // form.
  if (value.IsEmptyOrNull()) {
    text += "''";
  } else if (value.IsText()) {
    AppendQuotedSQL(text, value.TextRef());
  } else if (BindsAsText(value)) {
    AppendQuotedSQL(text, value.ToString());
  } else if (value.IsOrdinal()) {
    // 24 characters are enough for any 64-bit integer, which needs at most 20 including the sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value.ToInt64()).ptr;
    text.append(digits, end);
  } else {
    text += value.ToString();
  }
}

// The static_assert in ClearFromStartPeriod ties this count to the deletion table, so the gauge's
// range cannot drift from the statements that step it.
constexpr int kClearingStatements = 4;  // the deletions of step 1
const char* const kClearingBanner =
    "****************** 1.删除>=起始年月的应收账款异动明细档、核销记录档(ACRLB,ACRLC)信息。 "
    "*******";

}  // namespace

std::string StepTitle(const std::string& banner) {
  // Leading and trailing stars and blanks are cut: "*** 1.X ***" gives "1.X". A banner made only
  // of them gives "".
  const size_t first = banner.find_first_not_of("* ");
  if (first == std::string::npos) return "";
  return banner.substr(first, banner.find_last_not_of("* ") - first + 1);
}

TdmRQX40::TdmRQX40(Edition edition) : TdmBatch(edition) {
  InsertACRLB = CreateQuery("InsertACRLB");
  InsertACRLC = CreateQuery("InsertACRLC");
  InsertACPLB = CreateQuery("InsertACPLB");
  QryACRTL_1 = CreateQuery("QryACRTL_1");
  QryACRTL_2 = CreateQuery("QryACRTL_2");
  InsertACPLC = CreateQuery("InsertACPLC");
  // qryACRLC exists only for edition 9.0; code that uses it must check the edition first.
  if (edition == Edition::V90) qryACRLC = CreateQuery("qryACRLC");
  qrySettledSum = CreateQuery("qrySettledSum");
}

TdmRQX40::~TdmRQX40() {
  DestroyComponents();
}

void TdmRQX40::InitRun() {
  TdmBatch::InitRun();
  SetBatchID("RQX40");
}

bool TdmRQX40::CheckJobParams() {
  if (!TdmBatch::CheckJobParams()) return false;
  Variant startYearMonth;
  try {
    // Parameter 1 is the start year-month and parameter 2 the customer filter. Any exception while
    // reading them rejects the job without a message.
    startYearMonth = GetParamValue(JobParams, 1);
    CustomerFilter = GetParamValue(JobParams, 2);
  } catch (const std::exception&) {
    return false;
  }
  // The start year-month is text YYYYMM; an integer is taken as its decimal text.
  std::string text;
  bool accepted = false;
  if (startYearMonth.IsText()) {
    text = startYearMonth.ToString();
    accepted = IsStartYearMonth(text);
  } else if (startYearMonth.IsOrdinal() && startYearMonth.Type() != VarType::Boolean) {
    text = std::to_string(startYearMonth.ToInt64());
    accepted = IsStartYearMonth(text) && !text.empty();
  } else if (startYearMonth.IsEmptyOrNull()) {
    accepted = true;
  }
  if (!accepted) {
    const std::string message = "Invalid start year-month '" + startYearMonth.DebugText() +
                                "': start year-month must be YYYYMM";
    AddResultMessage(message);
    WriteLog(message);
    return false;
  }
  StartYearMonth = Variant(text);
  // StartDate is the first day of the month as text: "202403" gives "20240301". The date
  // conditions compare against it.
  StartDate = text + "01";
  return true;
}

void TdmRQX40::PrepareBatch() {
  TdmBatch::PrepareBatch();
  RecordLoopMode = false;
  const bool v90 = GetEdition() == Edition::V90;
  SetQuerySQL(InsertACRLB, v90 ? kInsertACRLB90 : kInsertACRLB70);
  // Each parameter array is sized to its statement's placeholder count. Execute reports a mismatch
  // in its message when ExecQuery fails.
  ACRLBParams.assign(v90 ? 27 : 26, Variant());
  SetQuerySQL(InsertACRLC, kInsertACRLC);
  ACRLCParams.assign(32, Variant());
  SetQuerySQL(InsertACPLB, kInsertACPLB);
  ACPLBParams.assign(28, Variant());
  SetQuerySQL(InsertACPLC, kInsertACPLC);
  ACPLCParams.assign(34, Variant());
  SetQuerySQL(QryACRTL_1, v90 ? kReceiptLineSum678_90 : kReceiptLineSum678_70);
  ACRTL1Params.assign(2, Variant());
  SetQuerySQL(QryACRTL_2, kReceiptLineSum124);
  ACRTL2Params.assign(2, Variant());
  if (v90) {
    // The ledger update runs on qryOther and exists only for edition 9.0, as do its 11 parameters.
    SetQuerySQL(qryOther, kUpdateACRLB);
    UpdateParams.assign(11, Variant());
  }
}

void TdmRQX40::DoBatch() {
  TdmBatch::DoBatch();
  // The company database is attached before the transaction, and a rebuild of
  // the same company that holds it locked (while it writes) is waited for as
  // long as for the run lock.
  CompanyDatabaseWait = std::chrono::seconds(RunLockWaitSeconds());
  // A rollback forced by an error (the commit itself failing among them) leaves
  // the ledger as it was: step 3 must not recompute statistics then either, or
  // the company would change while the run reports it unchanged.
  if (!RunInTransaction()) FailureFlag = true;
}

void TdmRQX40::BatchBody() {
  TdmBatch::BatchBody();
  // The flag is reset at the start of each body; every later failure sets it again.
  FailureFlag = false;
  if (!RunLocked) {  // another rebuild of the company holds it (BeforeChanges)
    FailureFlag = true;
    return;
  }
  // Step 2 runs only after all four deletions of step 1 have succeeded.
  if (ClearFromStartPeriod()) RegenerateLedger();
}

long TdmRQX40::RunLockWaitSeconds() const {
  return Settings.runLockWaitSeconds;
}

bool TdmRQX40::TakeRunLock() {
  const long seconds = RunLockWaitSeconds();
  // A blank connection name locks the database "main".
  const std::string database = Trim(Connection).empty() ? "main" : Connection;
  std::string message;
  const auto started = std::chrono::steady_clock::now();
  // The host tells the administrator how long the run waited, whether it got
  // the lock in the end or not (added to the wait for reaching the database).
  const auto recordWait = [this, started] {
    Report.lockWaitSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  try {
    // The wait is recorded before either outcome is handled, so a failed or throwing lock attempt
    // is counted too.
    const bool locked = dbBatch->LockForRun(database, std::chrono::seconds(seconds));
    recordWait();
    if (locked) return true;
    message = LockedMessage(database, seconds, true);
  } catch (const std::exception& error) {
    recordWait();
    message = "Company database " + database + " cannot be locked for the rebuild: " + error.what();
  }
  WriteLog(message);
  AddResultMessage(message);
  return false;
}

void TdmRQX40::AfterBatch() {
  TdmBatch::AfterBatch();
  // The counts of rows not cleared are taken before the choice below, whatever that choice is.
  CountScopeNotCleared();
  // A preview rolled the ledger back: statistics of it would be those of the
  // old ledger, and writing them would be a change.
  if (FailureFlag) {
    Report.skipped.push_back(
        {"3", "the rebuild was not committed, so the statistics of the old ledger stand"});
  } else if (Mode == RunMode::Preview) {
    Report.skipped.push_back({"3", "a preview writes nothing"});
  } else {
    RecomputeMonthlyStatistics();
  }
}

bool TdmRQX40::ClearFromStartPeriod() {
  // The gauge counts the four deletions, statements rather than rows; its
  // range is their number, so it is full only when the last one has run.
  if (ProgressForm) {
    ProgressForm->Describe(StepTitle(kClearingBanner), ProgressUnit::Statements);
    ProgressForm->Start("B", "1.", 0, kClearingStatements);
  }
  WriteLog(kClearingBanner);
  const StepTimer timer(Report, StepTitle(kClearingBanner));
  const bool v90 = GetEdition() == Edition::V90;
  // The date goes into the statements as a quoted literal rather than a parameter, which is why
  // TempParams stays empty.
  const std::string startDate = Quoted(StartDate);
  // The distinct "type-number" keys of the qualifying documents whose MQ003 is '63', dated from
  // the start, with the customer filter applied on TK004. They use the same shape as WriteOffKey,
  // for the two $$ACP deletions.
  const std::string offsetKeys = WithCustomerCondition(
      " SELECT DISTINCT RTRIM(TK001)+'-'+TK002 AS TK001C  FROM $$ACRTK   \n"
      "          LEFT JOIN $$CMSMQ ON TK001=MQ001  \n"
      " WHERE MQ003='63' AND TK003>=" +
          startDate + "  AND TK020='Y' AND TK025<>''  ",
      "TK004");
  struct Deletion {
    std::string statement;
    const char* completion;
    const char* failure;
  };
  // The order is fixed: $$ACRLB by LB020, $$ACRLC by LC029 except keys beginning RQX24 or RQX31,
  // then $$ACPLB and $$ACPLC. The last two take no date or customer test of their own and are
  // bounded only through offsetKeys.
  const Deletion deletions[] = {
      {WithCustomerCondition(" DELETE $$ACRLB FROM $$ACRLB \n WHERE LB020 >=" + startDate + " ",
                             "LB005"),
       "    1-1.>>删除应付账款异动明细档(ACRLB)完成！",
       "    1-1.>>删除应付账款异动明细档(ACRLB)失败！"},
      {WithCustomerCondition(
           " DELETE $$ACRLC FROM $$ACRLC \n WHERE LC029 >=" + startDate + " " +
               (v90 ? " AND LC002 NOT LIKE 'RQX24%'  AND (LC002 NOT LIKE 'RQX31%' )  "
                    : " AND (LC002 NOT LIKE 'RQX24%') AND (LC002 NOT LIKE 'RQX31%' ) "),
           "LC006"),
       "    1-2.删除核销记录档(ACRLC)完成！", "    1-2.删除核销记录档(ACRLC)失败！"},
      {" DELETE FROM $$ACPLB \n  WHERE  RTRIM(LB002)+'-'+LB003  IN  \n ( " + offsetKeys + " ) ",
       "    1-3.1.>>删除应收冲应付生成付款单的对应ACP部分的LB完成！",
       "    1-3.1.>>删除应收冲应付生成付款单的对应ACP部分的LB失败！"},
      {" DELETE FROM $$ACPLC \n  WHERE  RTRIM( REPLACE( SUBSTRING(LC002,1, CHARINDEX('-', LC002) "
       "),'-' "
       ",''))+  '-'+  SUBSTRING(LC002, CHARINDEX('-', LC002)+1,LEN(LC002) )  IN  \n ( " +
           offsetKeys + " ) ",
       "    1-3.2.>>删除应收冲应付生成付款单的对应ACP部分的LC完成！",
       "    1-3.2.>>删除应收冲应付生成付款单的对应ACP部分的LC失败！"},
  };
  static_assert(sizeof deletions / sizeof deletions[0] == kClearingStatements);
  for (size_t table = 0; table < std::size(deletions); ++table) {
    const Deletion& deletion = deletions[table];
    SetQuerySQL(qryTemp, deletion.statement);
    ResolveTablePrefix("qryTemp");
    TempParams.clear();
    try {
      StepProgress();
      LogStatement(qryTemp, TempParams);
      Execute(qryTemp, TempParams);
      // `table` is the index into `deletions`, so ScopeCleared sees the deletions in this order.
      ScopeCleared(table, qryTemp->RowsAffected());
      WriteLog(deletion.completion);
    } catch (const std::exception& error) {
      // The failing statement is already in the log, written before it ran.
      CutHeldLog(std::current_exception());
      // With false, the failure line and the error text go to the log as two lines.
      ReportStepFailure(deletion.failure, error.what(), false);
      return false;
    }
  }
  WriteLog(kBlankLine);
  return true;
}

bool TdmRQX40::RegenerateLedger() {
  WriteLog(kBlankLine);
  const char* const banner =
      "****************** 2.重新生成应付账款异动明细档，核销记录档(ACRLB,ACRLC)信息 *******";
  WriteLog(banner);
  const StepTimer timer(Report, StepTitle(banner));
  try {
    // The chain stops at the first sub-step that returns false. That sub-step has already set
    // FailureFlag through ReportStepFailure, so the chain's value is not needed and this function
    // still returns true.
    RebuildSalesInvoices() && RebuildOtherReceivables() && RebuildAdvanceReceipts() &&
        RebuildReceipts() && RebuildRefunds() && RebuildOffsetDocuments() &&
        RebuildBadDebtLosses() && RebuildExchangeAdjustments();
  } catch (const std::exception& error) {
    // An error outside a sub-step's own handling must not let the partial
    // rebuild be committed.
    CutHeldLog(std::current_exception());
    // An empty failure line makes the log and the result show the error text alone.
    ReportStepFailure("", error.what(), true);
    return false;
  }
  return true;
}

void TdmRQX40::LogStatement(TKvADOQuery* query, const std::vector<Variant>& values) {
  // Composing the text costs more than running the statement: skip it when
  // nothing is logged.
  if (!LogEnabled) return;
  // Where each placeholder stands is computed once per statement text, not once per logged row.
  const LoggedPlaceholders& places = PlaceholdersOf(*query);
  const std::string& sql = places.sql;
  std::string& text = LoggedText;  // its room is kept from one statement to the next
  text.clear();
  // Placeholders beyond the values given, or values beyond the placeholders, are left out: ":A,:B"
  // with only 'x' logs as "'x',:B".
  const size_t count = std::min(places.at.size(), values.size());
  size_t copied = 0;  // the statement text before this is in `text`
  for (size_t i = 0; i < count; ++i) {
    const size_t at = places.at[i];
    // A placeholder never found leaves the statement text as it stands, and the value is not
    // shown.
    if (at == std::string::npos) continue;
    text.append(sql, copied, at - copied);
    AppendLoggedValue(text, values[i]);
    // The copy resumes just past the colon and the name: for ":LB001" that is six characters after
    // `at`.
    copied = at + 1 + query->Params(static_cast<int>(i)).Name().size();
  }
  text.append(sql, copied);
  WriteLog(text);
}

// The cache is keyed by the query's address and found by a linear search. An entry is rebuilt when
// the statement text or the parameter count has changed.
const TdmRQX40::LoggedPlaceholders& TdmRQX40::PlaceholdersOf(TKvADOQuery& query) {
  auto places = std::find_if(PlaceholdersLogged.begin(), PlaceholdersLogged.end(),
                             [&](const LoggedPlaceholders& p) { return p.query == &query; });
  if (places == PlaceholdersLogged.end()) {
    places = PlaceholdersLogged.insert(PlaceholdersLogged.end(), {&query, {}, {}});
  } else if (places->sql == query.SQLText() &&
             places->at.size() == static_cast<size_t>(query.ParamCount())) {
    return *places;
  }
  places->sql = query.SQLText();
  places->at.clear();
  // Parameters are numbered in order of first appearance, so each one is looked
  // for after the one before: a value put in for one is never taken for a later
  // placeholder, and where each stands does not depend on the values.
  size_t from = 0;
  for (int i = 0; i < query.ParamCount(); ++i) {
    const std::string& name = query.Params(i).Name();
    const size_t at = FindPlaceholder(places->sql, name, from);
    places->at.push_back(at);
    if (at != std::string::npos) from = at + 1 + name.size();
  }
  return *places;
}

std::string TdmRQX40::WithCustomerCondition(const std::string& condition,
                                            const std::string& column) const {
  std::string where = condition;
  std::string added;
  // AddCondition appends the customer filter on `column` to `where`; what it reports in `added` is
  // not used.
  AddCondition(where, column, CustomerFilter, added, kConditionText);
  return where;
}

std::string TdmRQX40::SourceCondition(const std::string& dateHead, const std::string& tail,
                                      const std::string& customerColumn) const {
  // `dateHead` must end with the opening quote: " WHERE TK003>='" gives " WHERE TK003>='20240301'
  // " followed by `tail`.
  return WithCustomerCondition(dateHead + StartDate + "' " + tail, customerColumn);
}

std::string TdmRQX40::SourceStatement(const std::string& base, const std::string& dateHead,
                                      const std::string& tail, const std::string& customerColumn,
                                      const std::string& ordering) const {
  return base + SourceCondition(dateHead, tail, customerColumn) + "\n" + ordering;
}

TKvADOQuery* TdmRQX40::OwnQuery(const char* name, const std::string& sql) {
  // One query per name, created on first use and kept after that. Closing it before the text is
  // replaced lets a query that is still open take a new statement.
  TKvADOQuery* query = dynamic_cast<TKvADOQuery*>(FindComponent(name));
  if (query == nullptr) query = CreateQuery(name);
  query->Close();
  query->SetSQLText(sql);
  ResolveTablePrefix(name);
  return query;
}

TKvADOQuery* TdmRQX40::OpenOwnQuery(const char* name, const std::string& sql) {
  TKvADOQuery* query = OwnQuery(name, sql);
  query->Open();
  return query;
}

std::optional<double> TdmRQX40::AsStored(const std::string& table, const std::string& column,
                                         double written) {
  const std::string key = table + '.' + column;
  auto found = StoredNumberColumns.find(key);
  if (found == StoredNumberColumns.end()) {
    // The engine is asked once per table and column for how it stores numbers; later calls reuse
    // the cached storage.
    found = StoredNumberColumns
                .emplace(key, dbBatch->Engine().NumberStorageOf(Connection, table, column))
                .first;
  }
  return AsStoredAndRead(found->second, written);
}

int TdmRQX40::NumberReadDigits() {
  return dbBatch->Engine().NumberReadDigits();
}

bool TdmRQX40::KeysWithoutCase() {
  return dbBatch->Engine().ComparesWithoutCase(Connection);
}

bool TdmRQX40::KeyKeptExactly(const std::vector<std::string>& texts) {
  // Keys are kept exactly when every text is ASCII, when the database compares with case, or when
  // it ignores case only for ASCII letters. These are the cases where BlockKey::Normal, which
  // lowers only ASCII letters, matches the database's comparison.
  const auto ascii = [](const std::string& text) { return FirstNonAscii(text) == text.size(); };
  if (std::all_of(texts.begin(), texts.end(), ascii)) return true;
  return !KeysWithoutCase() || dbBatch->Engine().IgnoresCaseOfAsciiOnly();
}

size_t TdmRQX40::KeysPerBlock() {
  // A configured count wins. Otherwise 256 keys per block when each execution is a round trip, and
  // 1 otherwise, which reads one key at a time. BlockSlots then clamps the count to 1..400.
  if (KeysPerBlockRead != 0) return KeysPerBlockRead;
  return dbBatch->Engine().ExecutionsAreRoundTrips() ? 256 : 1;
}

void TdmRQX40::ReadBlock(TKvADOQuery*& compiled,
                         const std::function<std::string(size_t)>& statement,
                         const std::vector<BlockKey>& keys,
                         const std::function<void(size_t, TKvADOQuery&)>& eachRow) {
  const size_t slots = BlockSlots(KeysPerBlock());
  // The statement is built once, with the slot count of that moment, and reused through
  // `compiled`. Every later block binds that many slots.
  if (compiled == nullptr) compiled = OwnQuery("qryBlockRead", statement(slots));
  TKvADOQuery* query = compiled;
  // The parts of the first key set the number of columns. With no keys there are no columns, and
  // every slot gets nulls.
  Execute(query, KeyBlockValues(keys, slots, keys.empty() ? 0 : keys.front().parts.size()));
  // The query is closed however the loop ends, including when eachRow throws.
  const ScopeExit closed([query] { query->Close(); });
  for (; !query->Eof(); query->Next()) {
    const auto slot = static_cast<size_t>(query->FieldByName("I").AsInteger());
    // Slots past the last key hold nulls and match nothing; this test also skips any row numbered
    // beyond the keys given.
    if (slot < keys.size()) eachRow(slot, *query);
  }
}

TKvADOQuery* TdmRQX40::OpenLookAhead(const std::string& sourceSql) {
  TKvADOQuery* query = OwnQuery("qryLookAhead", sourceSql);
  // The look-ahead takes the main query's join-order setting, so its second run is planned like
  // the first.
  query->SetKeepJoinOrder(qryMain->KeepJoinOrder());
  query->Open();
  return query;
}

int TdmRQX40::CountSourceRows(const std::string& rowCountSql) {
  // Without a counting statement, the main query's record count gives the gauge's range.
  if (rowCountSql.empty()) return qryMain->RecordCount();
  TKvADOQuery* query = OpenOwnQuery("qryRowCount", rowCountSql);
  const int count = static_cast<int>(query->Fields(0).AsInteger());
  query->Close();
  return count;
}

bool TdmRQX40::RunSubStep(const SubStepText& texts, const std::string& sourceSql,
                          const std::function<void()>& writeRowsOfCurrentRow,
                          const std::function<void()>& beforeFirstRow,
                          const std::string& rowCountSql) {
  WriteLog(kBlankLine);
  WriteLog(texts.banner);
  const StepTimer timer(Report, StepTitle(texts.banner), 2);
  // The source statement has no parameters: its conditions carry the start date as a literal.
  SetQuerySQL(qryMain, sourceSql);
  MainParams.clear();
  ResolveTablePrefix("qryMain");
  try {
    StepProgress();
    LogStatement(qryMain, MainParams);
    Execute(qryMain, MainParams);
    if (ProgressForm) {
      ProgressForm->Describe(StepTitle(texts.banner));
      // The row count is passed as a function, so it is computed only when the form asks for it.
      ProgressForm->Start("B", texts.progressLabel, 0,
                          [&] { return CountSourceRows(rowCountSql); });
    }
    // The hook runs after the source is open and before the first row is handled.
    if (beforeFirstRow) beforeFirstRow();
    while (!qryMain->Eof()) {
      StepProgress();
      writeRowsOfCurrentRow();
      qryMain->Next();
    }
    // Rows queued for sending in arrays fail here, inside the sub-step.
    dbBatch->FlushPendingWrites();
    WriteLog(texts.completion);
  } catch (const std::exception& error) {
    // The log ends at the statement that failed, also where it was held back.
    CutHeldLog(std::current_exception());
    ReportStepFailure(texts.failure, error.what(), true);
    return false;
  }
  return true;
}

void TdmRQX40::ReportStepFailure(const std::string& failureLine, const std::string& errorText,
                                 bool errorOnFailureLine) {
  WriteLog(kRollBackLine);
  // With true, the failure line and the error share one log line; with false they are written as
  // two.
  if (errorOnFailureLine) {
    WriteLog(failureLine + errorText);
  } else {
    WriteLog(failureLine);
    WriteLog(errorText);
  }
  // The counts entry alone cannot tell a failed rebuild from one that found
  // nothing to do: the result says which step failed and why.
  AddResultMessage(Trim(failureLine) + errorText);
  FailureFlag = true;
}

void TdmRQX40::WriteACRLB(const LedgerRow& row) {
  // The edition is read at each write, so the values always match the insert text PrepareBatch
  // chose for it.
  AssignACRLBValues(ACRLBParams, row, GetEdition());
  WriteLedgerRow(InsertACRLB, ACRLBParams);
}

void TdmRQX40::WriteACPLB(const LedgerRow& row) {
  AssignACPLBValues(ACPLBParams, row);
  WriteLedgerRow(InsertACPLB, ACPLBParams);
}

void TdmRQX40::WriteACRLC(const WriteOffRow& row) {
  AssignACRLCValues(ACRLCParams, row);
  WriteLedgerRow(InsertACRLC, ACRLCParams);
}

void TdmRQX40::WriteACPLC(const WriteOffRow& row) {
  AssignACPLCValues(ACPLCParams, row);
  WriteLedgerRow(InsertACPLC, ACPLCParams);
}

void TdmRQX40::WriteLedgerRow(TKvADOQuery* insert, const std::vector<Variant>& values) {
  // The statement is logged before it runs, so a failing insert is already the last statement in
  // the log.
  LogStatement(insert, values);
  Execute(insert, values);
}

void TdmRQX40::Execute(TKvADOQuery* query, const std::vector<Variant>& values) {
  // A false from ExecQuery becomes an exception, which the handlers of step 1, the sub-steps and
  // step 2 turn into a rollback report.
  if (!ExecQuery(query, values)) {
    throw Exception("Statement of " + query->Name() +
                    " not executed: " + std::to_string(values.size()) + " values for " +
                    std::to_string(query->ParamCount()) + " parameters");
  }
}

void TdmRQX40::StepProgress() {
  if (ProgressForm) ProgressForm->Step();
}

std::string TdmRQX40::Quoted(const std::string& text) {
  return QuotedSQL(text);
}

}  // namespace kvl
