// rqx-host run LIBRARY --job-params JSON [--queue-id Q] [--company C] [--user U]
//                      [--connection DB] [--run-tag T] [--preview] [--json]
//                      [--report]
//
// Loads a job library, gets its controller from GetSvrController, runs it once
// with the six-element run parameter array and prints the result on two lines,
// "ResultCode: " and "ResultMessage: " (or, with --json, one JSON object), then
// a summary on standard error. Exit status (RunSummary.h): 0 when the job
// committed (a preview: when its comparison completed), 3 when Execute
// returned but the job did not commit, 1 when it raised (its message on
// standard error), 2 for a usage error or a library that cannot be loaded or
// has no GetSvrController.
//
// Refused as usage errors before the library is loaded: job parameters that
// JobParams.h refuses, and a --connection that is missing or not a plain
// database name (data/DatabaseName.h): the job writes it into its statements.
//
// The host talks to the job's framework without changing the controller
// interface or the run parameters: it sets KVL_RUN_MODE ("commit" or
// "preview"), and the run hands its report back in memory
// (platform/RunReportHandover.h, batch/RunReport.h).
//
// With --report the host writes the run report page (RunReportPage.h) after
// the run; a page that cannot be written is said in the summary and in
// --json ("reportError") and changes neither the output nor the exit status.
//
// Every run that reaches the job (a preview too) is added to the run history
// in the log folder (RunHistory.h); a history that cannot be written is a
// warning on standard error and changes neither the output nor the exit status.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "HostCommands.h"
#include "JobParams.h"
#include "RunHistory.h"
#include "RunReportPage.h"
#include "RunSummary.h"
#include "TerminalProgress.h"
#include "TerminalText.h"
#include "config/VelmoraINI.h"
#include "data/DatabaseName.h"
#include "kvl/SvrController.h"
#include "kvl/Variant.h"
#include "platform/DynamicLibrary.h"
#include "platform/Env.h"
#include "platform/Interruption.h"
#include "platform/Paths.h"
#include "platform/RunReportHandover.h"
#include "platform/RunSettings.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace kvl::host {
namespace {

// The report the run handed over (batch/RunReport.h); null when it handed
// over none (a library of another framework, or a run that ended before its
// finish step).
nlohmann::json TakeReport() {
  const std::optional<std::string> report = TakeRunReport();
  if (!report || report->empty()) return nullptr;
  return nlohmann::json::parse(*report, nullptr, false);
}

// Removes the temporary files (platform/SafeFile.h, ".kvl-*.tmp": a preview's
// CSV being written, say) that killed runs of this user left in the log
// folder: those that no live writer holds.
void RemoveLeftoverTemporaries() {
  std::string folder;
  try {
    const TVelmoraIniS ini;
    folder = ConfiguredLogFolder(ini);
  } catch (const std::exception&) {
    return;
  }
  if (folder.empty()) return;
  if (folder.back() != '/') folder += '/';
  Env& env = Env::Default();
  for (const std::string& name : env.FolderEntries(folder)) {
    if (name.size() <= 9 || name.rfind(".kvl-", 0) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0) {
      continue;
    }
    if (const std::unique_ptr<OrphanFile> orphan = env.TakeOrphanFile(folder + name)) {
      orphan->Remove();
    }
  }
}

// While it lives: SIGINT and SIGTERM ask the run to stop (it rolls back,
// reports and returns; the host then says so and exits 128 + the signal); a
// second one ends the process at once, as without the host's handling.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = &StopSignals::OnSignal;
    sigemptyset(&action.sa_mask);
    // A signal the host was started to ignore (a job in the background of a
    // shell, nohup) stays ignored.
    ::sigaction(SIGINT, nullptr, &previousInt_);
    ::sigaction(SIGTERM, nullptr, &previousTerm_);
    if (previousInt_.sa_handler != SIG_IGN) ::sigaction(SIGINT, &action, nullptr);
    if (previousTerm_.sa_handler != SIG_IGN) ::sigaction(SIGTERM, &action, nullptr);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static void OnSignal(int signal) {
    if (InterruptionSignal() == 0) {
      RequestInterruption(signal);
      return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }

  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// Writes the result to standard output; false (errno set) when it could not
// be written whole: a closed pipe, a full disk, a file size limit.
bool WriteResult(const std::string& text) {
  std::cout.flush();
  return WriteAll(STDOUT_FILENO, text);
}

// Why a run wrote no log file, from the job parameters and the configuration
// the run read; "" when the host cannot tell.
std::string MissingLogHint(const nlohmann::json& report, const std::string& resultMessage,
                           const Variant& jobParams) {
  if (report.is_object() && !report.value("logFile", "").empty()) return "";
  // The switch as the framework reads it: the second to last entry's text.
  try {
    if (jobParams.IsArray() && jobParams.HighBound() >= 1 &&
        Trim(jobParams[jobParams.HighBound() - 1].ToString()) == "N") {
      return "the log switch of the job parameters is \"N\"";
    }
  } catch (const std::exception&) {
    // an entry without a text form: the framework writes no log then either
  }
  if (resultMessage.find("Write To LogFile Error!!") == std::string::npos) return "";
  const std::string folder = report.is_object() ? report.value("logFolder", "") : "";
  if (!folder.empty() && report.value("logFolderFull", false)) {
    return "the log folder '" + folder + "' is full";
  }
  if (!folder.empty()) return "the log folder '" + folder + "' cannot be created or written";
  try {
    const TVelmoraIniS ini;
    return "no BATCHPath in [BATCH Setting] of '" + ini.IniFileName + "'";
  } catch (const std::exception&) {
    return "no BATCHPath in [BATCH Setting] of VelmoraS.ini";
  }
}

// Refuses a --connection that the job could not use as its table prefix.
void CheckConnection(const std::string& connection) {
  if (connection.empty()) {
    throw UsageError("No Connection !! --connection names the company database");
  }
  const std::string problem = DatabaseNameProblem(connection);
  if (!problem.empty()) {
    throw UsageError(
        "--connection must be a plain database name (letters, digits, '_', '$', "
        "'#', at most " +
        std::to_string(kMaxDatabaseNameLength) + " characters): " + problem);
  }
}

// The longest value of --queue-id, --company, --user and --run-tag, in bytes:
// they are written into the log, the statements' audit columns and every
// record of the run history, and queue id and run tag name the log file.
constexpr size_t kMaxOptionBytes = 128;

// Refuses an option value longer than kMaxOptionBytes.
void CheckOptionLengths(const RunOptions& options) {
  const std::pair<const char*, const std::string*> values[] = {{"--queue-id", &options.queueId},
                                                               {"--company", &options.company},
                                                               {"--user", &options.user},
                                                               {"--run-tag", &options.runTag}};
  for (const auto& [option, value] : values) {
    if (value->size() > kMaxOptionBytes) {
      throw UsageError(std::string(option) + " is " + std::to_string(value->size()) +
                       " bytes long; at most " + std::to_string(kMaxOptionBytes));
    }
  }
}

// Refuses a --connection that names the main (system) database rather than a
// company's: SQLite's own names for it, or MainDBName of the configuration.
void CheckNotMainDatabase(const std::string& connection) {
  std::string main;
  try {
    const TVelmoraIniS ini;
    if (ini.Loaded()) {
      const Variant& name = ini.DBSettings.At(dbMain, dbName);
      main = name.IsEmptyOrNull() ? "" : Trim(name.ToString());
    }
  } catch (const std::exception&) {
    // no configuration: the run says what is missing
  }
  for (const std::string& taken : {std::string("main"), std::string("temp"), main}) {
    if (!taken.empty() && SameText(connection, taken)) {
      throw UsageError("--connection names the company database; '" + connection +
                       "' is the main (system) database" +
                       (SameText(connection, main) ? " (MainDBName of VelmoraS.ini)" : ""));
    }
  }
}

// A usage error: its message on standard error (and, with --json, as the
// JSON object's error); exit status 2.
int RefuseRun(const RunOptions& options, const std::string& message, bool withUsageHint) {
  std::fprintf(stderr, "rqx-host run: %s\n%s", Shown(message).c_str(),
               withUsageHint ? "Run 'rqx-host run --help' for usage.\n" : "");
  if (options.json) {
    RunOutcome outcome;
    outcome.preview = options.preview;
    outcome.status = kStatusUsage;
    outcome.exitStatus = kUsageError;
    outcome.error = message;
    std::cout << OutcomeJson(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << std::endl;
  }
  return kUsageError;
}

// "YYYY-MM-DDTHH:MM:SSZ" of a moment.
std::string UtcText(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The run as the history keeps it.
HistoryRecord RunRecord(const RunOptions& options, const RunOutcome& outcome,
                        std::chrono::system_clock::time_point started) {
  HistoryRecord record;
  record.time = UtcText(started);
  record.company = options.company;
  record.connection = options.connection;
  record.queue = options.queueId;
  record.tag = options.runTag;
  record.user = options.user;
  record.library = options.library;
  record.mode = options.preview ? "preview" : "commit";
  record.parameters = options.jobParams;
  record.status = outcome.status;
  record.exitStatus = outcome.exitStatus;
  record.reason = outcome.reason;
  record.seconds = outcome.seconds;
  record.reportFile = outcome.reportFile;
  const nlohmann::json& report = outcome.report;
  if (!report.is_object()) return record;
  record.edition = report.value("edition", "");
  record.logFile = report.value("logFile", "");
  record.differencesFile = report.value("differencesFile", "");
  if (report.contains("lockWaitSeconds") && report.at("lockWaitSeconds").is_number()) {
    record.lockWaitSeconds = report.at("lockWaitSeconds").get<double>();
  }
  // The rows of every table of the rebuilt scope together; after only when
  // every table has its count after the run.
  const nlohmann::json tables = report.value("tables", nlohmann::json::array());
  if (!tables.is_array() || tables.empty()) return record;
  long long before = 0;
  long long after = 0;
  bool afterKnown = true;
  for (const auto& table : tables) {
    before += table.value("before", 0LL);
    if (table.contains("after") && table.at("after").is_number()) {
      after += table.at("after").get<long long>();
    } else {
      afterKnown = false;
    }
  }
  record.rowsBefore = before;
  if (afterKnown) record.rowsAfter = after;
  return record;
}

// Adds the run to the history of the configured log folder; says on standard
// error when it cannot.
void RecordRun(const HistoryRecord& record) {
  std::string problem;
  try {
    const TVelmoraIniS ini;
    const std::string file = HistoryFile(ConfiguredLogFolder(ini));
    if (file.empty()) {
      problem = ini.IniFileName.empty()
                    ? "no log folder: the server configuration was not found"
                    : "no log folder: no BATCHPath in [BATCH Setting] of '" + ini.IniFileName + "'";
    } else {
      // A run that ended before its log was saved has not made the folder.
      Env::Default().CreateDirectories(ConfiguredLogFolder(ini));
      AppendRun(file, record);
    }
  } catch (const std::exception& error) {
    problem = error.what();
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "rqx-host run: warning: the run is not in the run history: %s\n",
                 ShownLine(problem).c_str());
  }
}

}  // namespace

int RunJobCommand(const RunOptions& options) {
  // From the start until the run is recorded: a signal before the run starts
  // stops it at its first statement, and one after it has ended stops nothing
  // and must not cut its outcome or its record short either.
  const StopSignals stopSignals;
  Variant jobParams;
  try {
    jobParams = ParseJobParams(options.jobParams, JobOfLibrary(options.library));
    CheckConnection(options.connection);
    CheckNotMainDatabase(options.connection);
    CheckOptionLengths(options);
    if (const RunSettings settings = ReadRunSettings(Env::Default());
        !settings.runLockWaitProblem.empty()) {
      throw UsageError(settings.runLockWaitProblem);
    }
  } catch (const UsageError& error) {
    return RefuseRun(options, error.what(), true);
  }

  DynamicLibrary library = DynamicLibrary::Load(options.library);
  if (!library) {
    return RefuseRun(options, "cannot load library '" + options.library + "': " + library.Error(),
                     false);
  }
  const auto getController = library.Function<GetSvrControllerProc>("GetSvrController");
  if (!getController) {
    return RefuseRun(options, "library '" + options.library + "' does not export GetSvrController",
                     false);
  }

  const Variant runParams =
      Variant::ArrayOf({Variant(options.queueId), Variant(options.company), Variant(options.user),
                        jobParams, Variant(options.connection), Variant(options.runTag)});
  ::setenv("KVL_RUN_MODE", options.preview ? "preview" : "commit", 1);
  RemoveLeftoverTemporaries();
  // The report comes back in memory: no file for it is made, so none is left.
  ::unsetenv(kRunReportVariableName);
  TakeRunReport();
  RunOutcome outcome;
  outcome.preview = options.preview;
  const auto started = std::chrono::steady_clock::now();
  const auto startedAt = std::chrono::system_clock::now();
  {
    try {
      // The controller is freed before the library is unloaded.
      std::unique_ptr<TDLLBaseSvrController> controller(getController());
      try {
        ScopedTerminalProgress progress;
        controller->Execute(runParams);
      } catch (const std::exception& error) {
        outcome.error = error.what();
      }
      outcome.resultCode = Utf16ToUtf8(controller->GetResultCode());
      outcome.resultMessage = Utf16ToUtf8(controller->GetResultMessage());
    } catch (const std::exception& error) {  // GetSvrController itself failed
      outcome.error = error.what();
    }
    // A signal from here on is too late to stop anything: the run is over and
    // is reported as it ended.
    outcome.interruption = InterruptionSignal();
  }
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  outcome.report = TakeReport();
  outcome.missingLogHint = MissingLogHint(outcome.report, outcome.resultMessage, jobParams);
  SettleStatus(outcome);
  if (options.report) {
    try {
      outcome.reportFile = WriteRunReportPage(options, outcome);
    } catch (const std::exception& error) {
      outcome.reportError = error.what();
    }
  }

  if (!outcome.error.empty()) {
    std::fprintf(stderr, "rqx-host run: %s\n", ShownLine(outcome.error).c_str());
  }
  // Two lines whatever the texts hold (TerminalText.h).
  const std::string result =
      options.json
          ? OutcomeJson(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                "\n"
          : "ResultCode: " + Shown(outcome.resultCode) + "\n" + "ResultMessage: " +
                Shown(outcome.resultMessage) + "\n";
  if (!WriteResult(result)) {
    std::fprintf(stderr,
                 "rqx-host run: the result could not be written to standard output: %s "
                 "(the run is in the run history)\n",
                 std::strerror(errno));
    if (outcome.exitStatus == 0) outcome.exitStatus = kOutputFailed;
  }
  if (!options.json) std::cerr << SummaryText(outcome);
  RecordRun(RunRecord(options, outcome, startedAt));
  return outcome.exitStatus;
}

}  // namespace kvl::host
