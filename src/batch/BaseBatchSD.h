// TdmBatch: the data module every batch job of the family derives from, and
// TBTSvr, the wrapper of a sibling job library loaded in-process.
//
// A TdmBatch holds the database connection and the general query components,
// the values that identify the run, the commit and rollback counts, the result
// handed back to the host, and the run's log. Its run driver RunBatch reads the
// run parameter array, opens the connection, lets the job prepare itself through
// a fixed sequence of hooks, runs the job in record-loop or single-pass mode and
// always finishes with the result message and the log file. A job module
// consists of hook overrides; an override calls the base version first.
//
// The operations are implemented by unit:
//   BaseBatchSD.cpp    construction, the run driver, the record loop, the default
//                      hooks, transactions and the result
//   BaseBatchSDU.cpp   connection opening and the statement services
//   BatchLog.cpp       the batch log file
//   BatchMessages.cpp  the framework's texts
//   BatchServices.cpp  back-end service objects and user-defined field updates
//   BatchSiblings.cpp  sibling job libraries (TBTSvr)
//   BatchDocTypes.cpp  document-type look-ups
//
// Everything runs on the thread that calls the controller; nothing is locked.
#pragma once

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/RunReport.h"
#include "config/VelmoraINI.h"
#include "data/KvADO.h"
#include "kvl/SvrController.h"
#include "kvl/Variant.h"
#include "platform/Component.h"
#include "platform/DynamicLibrary.h"
#include "platform/Edition.h"
#include "platform/Guid.h"
#include "platform/StringList.h"

namespace kvl {

class TfrmStatus;
class BatchLogFile;
class TBTSvr;

// The back-end services a job asks for (the set `Services`).
enum ServiceFlag : unsigned {
  kServiceBrevan1 = 1,  // flags 1 and 2 both ask for the Brevan object
  kServiceBrevan2 = 2,
  kServiceOstrel = 4,   // the checker
  kServiceQuillet = 8,  // the transaction manager
};

class TdmBatch : public TComponent {
 public:
  explicit TdmBatch(Edition edition = Edition::V90);
  ~TdmBatch() override;
  const char* ClassName() const override { return "TdmBatch"; }
  Edition GetEdition() const { return edition_; }

  // ---- The hooks, in slot order; every one has a default body. ----
  virtual void BeforeBatch();
  virtual void AfterBatch();
  virtual void PrepareBatch();
  virtual bool BeforeOneBatch();
  virtual void DoOneBatch();
  virtual void AfterOneBatch();
  virtual void OneBatchBody();
  virtual void BatchBody();
  virtual bool RunInTransaction();
  virtual void DoBatch();
  virtual bool CheckJobParams();
  virtual bool SetQuerySQL(TKvADOQuery* query, const std::string& sql);
  virtual bool ExecQuery(TKvADOQuery* query, const std::vector<Variant>& values);
  virtual bool CreateBatchServer(const std::string& jobCode, std::unique_ptr<TBTSvr>& server);
  virtual void GetDocTypeSettings(const std::string& docType, const std::string& subCode,
                                  Variant& values, int kind);
  virtual void InitRun();
  virtual void StartServices();
  virtual void StartCustomTxnManager();
  virtual bool CheckRunParams();
  // Edition 9.0 only: in 7.0 it raises Exception naming itself and the edition,
  // and leaves the values as they were.
  virtual void GetDocTypeNumbering(const std::string& docType, const std::string& subCode,
                                   Variant& values);

  // ---- Hooks for the host's view of a run; the defaults do nothing. ----
  // Called inside every transaction of RunInTransaction and DoOneBatch: before
  // the body, and after a body that completed without FailureFlag, before the
  // commit (or, in a preview, the rollback). A job describes its changes in
  // Report; what they raise fails the unit of work like the body would.
  virtual void BeforeChanges();
  virtual void AfterChanges();
  // How many times the job restarts its progress window in one run (its steps),
  // so a renderer can show "step k of n"; 0 when the job does not know.
  virtual int ProgressPhaseCount() const;

  // ---- The run driver and the record loop. ----
  void RunBatch(const Variant& runParams);
  void ProcessRecords(const std::string& keyFields, TfrmStatus* progressForm);
  bool IsKeyFieldEmpty(TKvADOQuery* query, const std::string& keyFields);
  // A record-loop text for the result; edition 7.0 takes it from the message
  // table (type "B", the code) with `text` as the built-in text.
  void AddRecordLoopMessage(const std::string& code, const std::string& text);

  void SetQueueID(const std::string& text);
  void SetCompanyID(const std::string& text);  // also opens the database connection
  void SetBatchID(const std::string& text);

  // ---- Result and transactions. ----
  void AddResultMessage(const std::string& text);

  // ---- Connection and statement services. ----
  // Part of SetCompanyID. No error of the configuration or the connection leaves
  // it, except that a configuration that was not found (MissingConfiguration)
  // raises Exception naming what is missing when the connection has no
  // connection string of its own.
  void OpenDatabaseConnection();
  // Before a transaction: attaches the company database (Connection), waiting at
  // most CompanyDatabaseWait for a connection that holds it locked, so that the
  // transaction's statements reach it and it locks no other company. A failure
  // is reported by the first statement that names the database.
  void UseCompanyDatabase();
  // Whether an error is a database's lock that another connection held all the
  // while the engine waited for it.
  static bool IsLockError(const std::exception& error);
  // The result entry of a run that waited `seconds` for company database
  // `database` in vain: another rebuild (rqx-host) or another process holds it,
  // named with its process id where the engine can tell; `runLock` when the
  // run lock itself was held (another rebuild, even when unnamed).
  std::string LockedMessage(const std::string& database, long seconds, bool runLock);
  void ResolveTablePrefix(const std::string& componentName);  // a name, or "All"
  // Connection followed by `separator`, the prefix that names the company
  // database in a statement; raises Exception naming the connection when it is
  // not empty and not a plain database name (data/DatabaseName.h).
  std::string ConnectionPrefix(const std::string& separator) const;
  void ResolveMessagePrefix(const std::string& componentName);
  std::string GetUserGroup();
  void DetectServerVersion();  // part of CheckRunParams, SQL Server only
  std::string AddAuditColumns(const std::string& sql);
  std::string GetServerDateTime();

  // ---- Log file. ----
  // The log of statements the engine holds back (rows queued for a parameter
  // array) is held with them: a line logged after execution n started is
  // written once every execution up to n has been sent. A failed execution
  // ends the log (CutHeldLog): the lines logged after it are dropped, as they
  // would never have been written had it failed at once, and the failure lines
  // follow the failing statement on every engine.
  void OpenLog();
  void WriteLog(const std::string& text);
  // After `error`: writes the held lines up to the failed execution it names,
  // drops the rest (all are written when it names none).
  void CutHeldLog(const std::exception_ptr& error);
  void AddLogLine(const std::string& text);
  // Writes the held lines of the executions sent so far; the last execution
  // whose lines may be written.
  int64_t WriteHeldLogOfSentExecutions();
  static constexpr size_t kMostHeldLogLines = 20000;
  bool CloseLog();
  std::string GetWebPage();
  // LogFolder + QueueID + RunTag + ".htm": where CloseLog saves the log.
  std::string LogFilePath() const;
  // Writes Report to the file that KVL_RUN_REPORT names, if any (RunReport.h).
  void WriteRunReport(const std::string& logFile);

  // ---- Messages. ----
  std::string GetBatchText(const std::string& key, const std::string& builtIn);
  // Edition 7.0: the message table look-ups.
  std::string LookupMessage(const std::string& type, const std::string& code);
  std::string GetDBMessage(const std::string& type, const std::string& code,
                           const std::string& builtIn);

  // ---- Back-end services and user-defined fields. ----
  std::string GetSysOption(const std::string& name);
  Variant CallBrevanFunction(const std::string& functionName, const Variant& params);
  std::string GetRunGUID();
  bool UpdateUDFFields();

  // ---- Sibling job libraries. ----
  bool FindBatchServerFile(const std::string& jobCode, std::string& path);

  // ---- Designed components (owned; created by the constructor in this order). ----
  TKvADOConnection* dbBatch = nullptr;
  TKvADOQuery* qryMain = nullptr;
  TKvADOQuery* qryOther = nullptr;
  TKvADOQuery* qryTemp = nullptr;
  TKvADOQuery* qryMsg = nullptr;
  TKvADOQuery* qryGetDay = nullptr;

  // ---- Fields, in the designed order. ----
  // Document-type settings by "<TYPE>-<SUB>-<first column>" in upper case: the
  // column values of the look-up, or just "N" when the table had no such column.
  using DocTypeSettingsCache = std::map<std::string, std::vector<std::string>>;
  std::unique_ptr<DocTypeSettingsCache> DocTypeCache;  // created on first use
  std::string DocTypeEnabled;
  int DBKind = kDBKindSqlServer;  // one of the kDBKind values (config/VelmoraINI.h)
  bool AutoAudit = false;
  bool CountCommits = false;
  std::unique_ptr<TStringList> SysInfo;  // name=value lines
  std::string ResultCode;
  std::string ResultMessage;
  std::string MainAlias;
  std::string QueueID;
  std::string UserID;
  std::string UserGroup;
  std::string CompanyID;
  std::string Connection;  // the company database, used as table prefix
  std::string RunTag;
  std::string BatchID;
  std::string LanguageCode;
  Variant JobParams;
  std::string LastJobValue;
  std::string StampText;
  int JobParamHigh = 0;
  int Commits = 0;
  int Rollbacks = 0;
  bool RecordLoopMode = false;
  std::string ModiPath;
  std::string PkgPath;
  Variant BrevanObject;
  Variant OstrelObject;
  Variant QuilletObject;
  bool LogEnabled = false;
  std::unique_ptr<BatchLogFile> LogLines;  // the log being written; OpenLog to CloseLog
  struct HeldLogLine {
    int64_t execution;  // the executions started when it was logged
    std::string text;
  };
  std::deque<HeldLogLine> HeldLog;  // lines held with the executions held back
  bool HeldLogCut = false;          // CutHeldLog ran: the executions still held are void
  std::string LogFolder;
  bool LogFolderFull = false;  // the last CloseLog failed: no space left in LogFolder
  std::string AuditCompany;
  std::string AuditUser;
  std::string AuditGroup;
  std::string MessagePrefix;
  TStringList DLLPaths;
  std::string ServerPath;
  bool FailureFlag = false;
  bool AdvanceRecord = false;
  std::string CustomModuleKey;
  std::string CustomProgID;
  std::string SQLVersion;
  std::string AuditDate;
  bool ParamsParsed = false;
  std::string RunGUID;  // made once per data module by GetRunGUID
  std::string UDFTimes;
  std::string KeyFields;
  TfrmStatus* ProgressForm = nullptr;  // owned as a component while it exists
  unsigned Services = 0;               // ServiceFlag bits
  // The configuration file the connection was opened from ("" when none).
  std::string IniFileName;
  // A warning about that configuration for the log ("" when none): its Version
  // is that of the other edition. Also written to standard error when found.
  std::string ConfigurationWarning;
  // The system's GUID generator, used by GetRunGUID; nullopt when it fails.
  std::function<std::optional<std::string>()> NewGuidText = CreateGuidText;
  // The mode the host asked for (RunReport.h) and what the run tells the host;
  // both reset by RunBatch.
  RunMode Mode = RunMode::Commit;
  RunReport Report;
  // The run's settings from the environment (platform/RunSettings.h), read by
  // RunBatch; the database connection gets them too.
  RunSettings Settings;
  // How long UseCompanyDatabase waits for a company database that another
  // connection holds locked (as long as a statement waits, unless a job says).
  std::chrono::milliseconds CompanyDatabaseWait{5000};

 protected:
  // Frees SysInfo, DLLPaths and DocTypeCache, then releases the service objects.
  void dmBatchDestroy();
  // A query component named `name`, owned by the data module, on dbBatch.
  TKvADOQuery* CreateQuery(const char* name);

 private:
  // The phases of RunBatch: resetting the run's state and reading the run
  // parameter array; the run phase of a checked run (record loop or single
  // pass, with the user-defined field update); the finish step.
  void ReadRunParams(const Variant& runParams);
  // Reaches the company database (Connection): at once when no other
  // connection holds it, else waiting up to CompanyDatabaseWait; only that
  // wait goes into Report.lockWaitSeconds. Raises what UseDatabase raises.
  void ReachCompanyDatabase();
  // A unit of work rolled back by `error` (raised while committing when
  // `committing`): counted, logged after "RollBack !!", the first one also in
  // the result and the report; Report.tables lose their counts after.
  void UnitRolledBack(const std::string& error, bool committing);
  // How a unit of work ended.
  enum class UnitEnd { Committed, Previewed, RollbackRequested, RolledBack };
  // One unit of work, the body of DoOneBatch and RunInTransaction: attaches the
  // company database, then in one transaction BeforeChanges, `body` and
  // AfterChanges. A body that sets FailureFlag is rolled back without a count
  // or a log line (FailureFlag is left set). Otherwise the unit is committed,
  // and with `countCommit` counted in Commits and logged as "Commit !!"; in a
  // preview it is rolled back and logged as "Preview: RollBack, nothing
  // written !!". An error of the body, the hooks or the commit rolls the unit
  // back and goes to UnitRolledBack, no further. An error attaching the
  // database or starting the transaction leaves.
  UnitEnd RunUnitOfWork(void (TdmBatch::*body)(), bool countCommit);
  void RunJob(std::string& udfError);
  void FinishRun(const std::string& udfError);

  const Edition edition_;
};

// A sibling job library loaded in-process and its controller. Freeing it frees
// the controller (and with it the sibling's data module), then unloads the library.
class TBTSvr {
 public:
  TBTSvr(DynamicLibrary handle, std::unique_ptr<TDLLBaseSvrController> controller);
  TBTSvr(const TBTSvr&) = delete;
  TBTSvr& operator=(const TBTSvr&) = delete;

  // Runs the sibling with its run parameter array; nothing without a controller.
  void Execute(const Variant& runParams);
  TDLLBaseSvrController* Controller() const { return Controller_.get(); }

 private:
  DynamicLibrary Handle_;
  // Declared after Handle_, so it is freed first: the controller's code lives in
  // the library, which unloads only after the controller and its data module are gone.
  std::unique_ptr<TDLLBaseSvrController> Controller_;
};

}  // namespace kvl
