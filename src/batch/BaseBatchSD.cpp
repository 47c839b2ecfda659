// TdmBatch: construction, the run driver, the record loop, the default hooks,
// the transaction wrappers and the result texts.
#include "batch/BaseBatchSD.h"

#include <chrono>
#include <exception>

#include "batch/BatchLog.h"
#include "batch/StatusForm.h"
#include "data/DatabaseName.h"
#include "data/TransactionGuard.h"
#include "kvl/Exception.h"
#include "platform/DateTime.h"
#include "platform/Env.h"
#include "platform/Interruption.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// The fields of the run parameter array, by index.
constexpr const char* kRunParamNames[] = {"QueueID",   "CompanyID",  "UserID",
                                          "JobParams", "Connection", "RunTag"};
constexpr int kRunParamCount = 6;

// Element `index` of the run parameter array converted to text; a value that
// cannot be converted raises the variant error naming the element and the value.
std::string RunParamText(const Variant& runParams, int index) {
  const Variant& element = runParams[index];
  try {
    return element.ToString();
  } catch (const EVariantTypeCastError& error) {
    throw EVariantTypeCastError("Run parameter " + std::to_string(index) + " (" +
                                kRunParamNames[index] + "): " + error.what());
  }
}

// Checks that the run parameter array can be read at all, before anything of
// the run is touched.
void CheckRunParamShape(const Variant& runParams) {
  if (!runParams.IsArray() || runParams.DimCount() != 1) {
    throw EVariantBoundsError("Run parameters must be a one-dimensional array of " +
                              std::to_string(kRunParamCount) + " elements, not " +
                              runParams.DebugText());
  }
  const int low = runParams.LowBound();
  const int high = runParams.HighBound();
  if (low > 0 || high < kRunParamCount - 1) {
    const int missing = low > 0 ? 0 : high + 1;
    throw EVariantBoundsError("Run parameter array [" + std::to_string(low) + ".." +
                              std::to_string(high) + "] has no element " + std::to_string(missing) +
                              " (" + kRunParamNames[missing] + ")");
  }
}

const char* const kPreviewLine = "Preview: RollBack, nothing written !!";
const char* const kRollBackLine = "RollBack !!";

// The text of an error that ended a unit of work.
std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an error that is no exception of the system";
  }
}

// A text for the result and the log with control characters shown as "?".
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

const char* const kUDFQueryError =
    "(Error in Query User Define Data\xEF\xBC\x8Ctry to Update BrevanS.exe)\r\n";
const char* const kUDFUpdateError = "(Error in Deal With User Define Data)\r\n";

}  // namespace

// ---- Construction ----

TdmBatch::TdmBatch(Edition edition) : TComponent("dmBatch"), edition_(edition) {
  dbBatch = CreateOwned<TKvADOConnection>("dbBatch");
  dbBatch->SetIsolationLevel(TIsolationLevel::ReadUncommitted);
  dbBatch->SetLoginPrompt(false);
  qryMain = CreateQuery("qryMain");
  qryOther = CreateQuery("qryOther");
  qryTemp = CreateQuery("qryTemp");
  qryMsg = CreateQuery("qryMsg");
  qryGetDay = CreateQuery("qryGetDay");
  qryGetDay->SetSQLText("Select TODAY=getdate()");
}

TKvADOQuery* TdmBatch::CreateQuery(const char* name) {
  TKvADOQuery* query = CreateOwned<TKvADOQuery>(name);
  query->SetConnection(dbBatch);
  return query;
}

TdmBatch::~TdmBatch() {
  MarkDestroying();
  dmBatchDestroy();
  ProgressForm = nullptr;
  LogLines.reset();
  DestroyComponents();
}

void TdmBatch::dmBatchDestroy() {
  SysInfo.reset();
  DLLPaths.Clear();
  DocTypeCache.reset();
  BrevanObject = Variant();
  OstrelObject = Variant();
  QuilletObject = Variant();
}

// ---- Run values ----

void TdmBatch::SetQueueID(const std::string& text) {
  QueueID = Trim(text);
}

void TdmBatch::SetCompanyID(const std::string& text) {
  CompanyID = text;
  DLLPaths.Clear();
  OpenDatabaseConnection();
}

void TdmBatch::SetBatchID(const std::string& text) {
  BatchID = Trim(text);
}

// ---- The run driver ----

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Reaches the company database, first without waiting: only a database that
// another connection holds is waited for (up to CompanyDatabaseWait), and only
// that wait is the run's (the cost of opening the file is no wait).
void TdmBatch::ReachCompanyDatabase() {
  try {
    dbBatch->UseDatabase(Connection, std::chrono::milliseconds(0));
    return;
  } catch (const std::exception& error) {
    if (!IsLockError(error)) throw;
  }
  const auto reaching = std::chrono::steady_clock::now();
  try {
    dbBatch->UseDatabase(Connection, CompanyDatabaseWait);
  } catch (...) {
    Report.lockWaitSeconds = SecondsSince(reaching);
    throw;
  }
  Report.lockWaitSeconds = SecondsSince(reaching);
}

// A run reads its parameters, lets the job prepare itself through the hooks,
// runs the job and always finishes with the result and the log file; an error
// of the run phase is raised again after the finish step.
void TdmBatch::RunBatch(const Variant& runParams) {
  bool checked = false;
  try {
    ReadRunParams(runParams);
    InitRun();
    StartServices();
    checked = CheckRunParams() && CheckJobParams();
    if (checked) {
      StartCustomTxnManager();
      OpenLog();
      if (!ConfigurationWarning.empty()) WriteLog(ConfigurationWarning);
      PrepareBatch();
      ResolveTablePrefix("All");
    }
  } catch (const std::exception& error) {
    // A database that another process held locked all the while the run
    // waited is an outcome of the run, not a failure of the program: it ends
    // not committed, saying who held it. (No statement runs before the run's
    // state is reset, so the report is this run's.)
    if (!IsLockError(error)) throw;
    const std::string message = LockedMessage(Trim(Connection).empty() ? "main" : Connection,
                                              Settings.runLockWaitSeconds, false);
    WriteLog(message);
    AddResultMessage(message);
    dbBatch->Close();
    FinishRun("");
    return;
  }

  std::string udfError;
  // The finish step runs however the run phase ends; an error of the run phase
  // leaves after it (and an error of the finish step then goes unreported).
  const ScopeExit finish([this, &udfError] { FinishRun(udfError); });
  if (checked) {
    RunJob(udfError);
  } else {
    // A failed check ends the run phase here: whatever statement qryMain
    // still holds is not the job's and is not run.
    dbBatch->Close();
  }
}

void TdmBatch::ReadRunParams(const Variant& runParams) {
  LanguageCode = "CHT";
  AutoAudit = true;
  CountCommits = false;
  Commits = 0;
  Rollbacks = 0;
  ParamsParsed = false;
  AddResultMessage("");
  RecordLoopMode = true;
  KeyFields.clear();
  StampText = FormatDateTime("yyyymmdd", Now());
  LogFolder.clear();
  Settings = ReadRunSettings(Env::Default());
  dbBatch->SetRunSettings(Settings);
  Mode = RunModeOf(Settings.runMode);
  if (!Settings.runLockWaitProblem.empty()) throw Exception(Settings.runLockWaitProblem);
  Report = RunReport{};
  Report.mode = Mode;
  Report.edition = GetEdition();

  CheckRunParamShape(runParams);
  SetQueueID(RunParamText(runParams, 0));
  SetCompanyID(RunParamText(runParams, 1));
  UserID = RunParamText(runParams, 2);
  JobParams = runParams[3];
  Connection = RunParamText(runParams, 4);
  RunTag = RunParamText(runParams, 5);

  AuditCompany.clear();
  AuditUser.clear();
  AuditGroup.clear();
  MessagePrefix.clear();
  // The connection is the table prefix of every statement: a name that is not
  // a plain database name never reaches one, and CheckRunParams refuses the run.
  if (IsPlainDatabaseName(Connection)) {
    // The company database is reached first, waiting for another connection
    // that holds it as long as for the run lock; that wait is the run's too.
    CompanyDatabaseWait = std::chrono::seconds(Settings.runLockWaitSeconds);
    try {
      if (dbBatch->Connected()) ReachCompanyDatabase();
    } catch (const std::exception& error) {
      // Any other failure is reported by the first statement on the database.
      if (IsLockError(error)) throw;
    }
    UserGroup = GetUserGroup();
  } else {
    UserGroup = "";
  }
  FailureFlag = false;
  AdvanceRecord = true;
  CustomModuleKey.clear();
  CustomProgID.clear();
  SQLVersion.clear();
}

void TdmBatch::RunJob(std::string& udfError) {
  // Edition 7.0 has no user-defined field steps.
  const bool hasUDFSteps = GetEdition() == Edition::V90;
  if (hasUDFSteps) {
    try {
      const Variant times =
          CallBrevanFunction("GetUDFTimes", Variant::ArrayOf({Variant(UpperCase(BatchID))}));
      UDFTimes = times.IsEmptyOrNull() ? std::string() : times.ToString();
    } catch (const std::exception&) {
      udfError = kUDFQueryError;
    }
  }
  ProgressForm = CreateOwned<TfrmStatus>();
  ProgressForm->SetPhaseCount(ProgressPhaseCount());
  if (RecordLoopMode) {
    ProcessRecords(KeyFields, ProgressForm);
  } else {
    const ScopeExit closeConnection([this] { dbBatch->Close(); });
    BeforeBatch();
    DoBatch();
    AfterBatch();
  }
  if (hasUDFSteps && !UDFTimes.empty()) {
    bool updated = false;
    try {
      updated = UpdateUDFFields();
    } catch (const std::exception&) {
      updated = false;
    }
    udfError = updated ? "" : kUDFUpdateError;
  }
}

void TdmBatch::FinishRun(const std::string& udfError) {
  if (ProgressForm) {
    FreeComponent(ProgressForm);
    ProgressForm = nullptr;
  }
  SettleOutcome(Report);
  Report.commits = Commits;
  Report.rollbacks = Rollbacks;
  const std::string counts = "Commits: " + std::to_string(Commits) +
                             " Records, RollBacks: " + std::to_string(Rollbacks) + " Records";
  if (GetEdition() != Edition::V90) {
    AddResultMessage(counts);
  } else if (ParamsParsed) {
    AddResultMessage(counts + "\r\n" + udfError);
  }
  WriteLog(std::string(69, '='));
  WriteLog(ResultMessage);
  // A run refused by its checks opened no log: the file of that name, if any,
  // is an earlier run's and not reported as this one's.
  const bool logOpened = LogEnabled && LogLines != nullptr;
  const bool logSaved = CloseLog();
  if (!logSaved) AddResultMessage("Write To LogFile Error!! ");
  WriteRunReport(logOpened && logSaved ? LogFilePath() : "");
}

void TdmBatch::ProcessRecords(const std::string& keyFields, TfrmStatus* progressForm) {
  if (qryMain->SQLLineCount() == 0) {
    AddRecordLoopMessage("100016", GetBatchText("sNoAssignSQL", "未指定SQL命令"));
    WriteLog(ResultMessage);
    return;
  }
  const ScopeExit closeAll([this] {
    qryMain->Close();
    dbBatch->Close();
  });
  qryMain->Open();  // positioned on the first record
  BeforeBatch();
  if (qryMain->Eof()) {
    AddRecordLoopMessage("100017", GetBatchText("sNoValidInfo", "无符合的信息!!"));
    WriteLog(ResultMessage);
  } else {
    progressForm->Start("B", QueueID, 0, [this] { return qryMain->RecordCount(); });
    while (!qryMain->Eof()) {
      progressForm->Step();
      if (IsKeyFieldEmpty(qryMain, keyFields)) {
        qryMain->Next();
        continue;
      }
      try {
        if (BeforeOneBatch()) {
          DoOneBatch();
          AfterOneBatch();
        }
      } catch (...) {
        WriteLog("BeforeOneBatch or AfterOneBatch Error!!");
        WriteLog(ErrorText(std::current_exception()));
      }
      if (AdvanceRecord) qryMain->Next();
    }
    AfterBatch();
  }
}

void TdmBatch::AddRecordLoopMessage(const std::string& code, const std::string& text) {
  if (GetEdition() == Edition::V90) {
    AddResultMessage(text);
    return;
  }
  // Edition 7.0 asks the message table first. An empty answer means the look-up
  // failed and already left its error in the result; an empty entry would clear it.
  const std::string message = GetDBMessage("B", code, text);
  if (!message.empty()) AddResultMessage(message);
}

bool TdmBatch::IsKeyFieldEmpty(TKvADOQuery* query, const std::string& keyFields) {
  if (keyFields.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t comma = keyFields.find(',', start);
    const std::string name = keyFields.substr(start, comma - start);
    const TField& field = query->FieldByName(name);
    if (field.IsNull() || Trim(field.AsString()).empty()) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// ---- Default hooks ----

void TdmBatch::BeforeBatch() {}
void TdmBatch::AfterBatch() {}
void TdmBatch::PrepareBatch() {}

bool TdmBatch::BeforeOneBatch() {
  CountCommits = true;
  AdvanceRecord = true;
  return true;
}

void TdmBatch::AfterOneBatch() {}
void TdmBatch::OneBatchBody() {}
void TdmBatch::BatchBody() {}
void TdmBatch::DoBatch() {}
bool TdmBatch::CheckJobParams() {
  return true;
}
void TdmBatch::BeforeChanges() {}
void TdmBatch::AfterChanges() {}
int TdmBatch::ProgressPhaseCount() const {
  return 0;
}

void TdmBatch::InitRun() {
  try {
    JobParamHigh = JobParams.HighBound();
    LastJobValue = Trim(JobParams[JobParamHigh].ToString());
    LogEnabled = Trim(JobParams[JobParamHigh - 1].ToString()) != "N";
  } catch (const std::exception&) {
    LastJobValue.clear();
    LogEnabled = false;
  }
  Services = 0;
  if (GetEdition() == Edition::V90) ParamsParsed = true;
}

bool TdmBatch::CheckRunParams() {
  const struct {
    const std::string& value;
    const char* resultText;
    const char* logText;
  } required[] = {
      {UserID, "No UserID !! ", "No UserID !!"},
      {Connection, "No Connection !!", "No Connection !!"},
      {CompanyID, "No CompanyID !!", "No CompanyID !!"},
      {BatchID, "No BatchID !!", "No BatchID !!"},
      {QueueID, "No QueueID !!", "No QueueID !!"},
  };
  for (const auto& check : required) {
    if (check.value.empty()) {
      AddResultMessage(check.resultText);
      WriteLog(check.logText);
    }
  }
  if (!Connection.empty() && !IsPlainDatabaseName(Connection)) {
    const std::string text = "Connection '" + Printable(Connection) +
                             "' is no plain database name: " + DatabaseNameProblem(Connection) +
                             " !!";
    AddResultMessage(text);
    WriteLog(text);
  }
  if (DBKind == kDBKindSqlServer) DetectServerVersion();
  return ResultMessage.empty();
}

// ---- Transactions and the result ----

void TdmBatch::DoOneBatch() {
  // A record that asked for a rollback does not ask for the next one.
  if (RunUnitOfWork(&TdmBatch::OneBatchBody, CountCommits) == UnitEnd::RollbackRequested) {
    FailureFlag = false;
  }
}

bool TdmBatch::RunInTransaction() {
  // FailureFlag stays as the body left it, for AfterBatch to see.
  return RunUnitOfWork(&TdmBatch::BatchBody, true) != UnitEnd::RolledBack;
}

TdmBatch::UnitEnd TdmBatch::RunUnitOfWork(void (TdmBatch::*body)(), bool countCommit) {
  UseCompanyDatabase();
  TransactionGuard transaction(*dbBatch);
  bool committing = false;
  try {
    if (InterruptionSignal() != 0) throw Exception(InterruptionText());
    BeforeChanges();
    (this->*body)();
    if (FailureFlag) {
      ++Report.unitsRolledBack;
      return UnitEnd::RollbackRequested;  // rolled back by the guard, not counted
    }
    AfterChanges();
    if (Mode == RunMode::Preview) {
      transaction.Rollback();
      ++Report.unitsPreviewed;
      WriteLog(kPreviewLine);
      return UnitEnd::Previewed;
    }
    committing = true;
    transaction.Commit();
    ++Report.unitsCommitted;
    if (countCommit) {
      ++Commits;
      WriteLog("Commit !!");
    }
    return UnitEnd::Committed;
  } catch (...) {
    CutHeldLog(std::current_exception());
    transaction.Rollback();
    UnitRolledBack(ErrorText(std::current_exception()), committing);
    return UnitEnd::RolledBack;
  }
}

void TdmBatch::UnitRolledBack(const std::string& error, bool committing) {
  ++Rollbacks;
  ++Report.unitsRolledBack;
  const std::string reason = committing ? "Commit failed: " + error : error;
  WriteLog(kRollBackLine);
  WriteLog(reason);
  // Nothing of the unit was written: counts taken after its changes are void.
  for (TableChanges& table : Report.tables) table.after.reset();
  // The first such error goes to the result; a record loop's further ones
  // are in the log.
  if (Report.failure.empty()) {
    Report.failure = reason;
    AddResultMessage(std::string(kRollBackLine) + " " + reason);
  }
}

void TdmBatch::AddResultMessage(const std::string& text) {
  const std::string entry = Trim(text);
  if (entry.empty()) {
    ResultCode.clear();
    ResultMessage.clear();
    Report.entries.clear();
    return;
  }
  ResultCode += "E;-1; ";
  Report.entries.push_back(entry);
  if (ResultMessage.find(entry) == std::string::npos) ResultMessage += entry + "; ";
}

}  // namespace kvl
