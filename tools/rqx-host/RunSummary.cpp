// The summary and the JSON form of a finished run (see RunSummary.h).
#include "RunSummary.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <regex>

#include "TerminalText.h"
#include "platform/Numbers.h"

namespace kvl::host {
namespace {

// Gives the string at key, or "" when the report is no object, lacks the key or holds another
// type.
std::string ReportText(const nlohmann::json& report, const char* key) {
  if (!report.is_object() || !report.contains(key) || !report.at(key).is_string()) return "";
  return report.at(key).get<std::string>();
}

// Gives the number at key as a double, or 0 in the same cases. OutcomeJson therefore reports a
// wait of 0 when the run wrote no report.
double ReportNumber(const nlohmann::json& report, const char* key) {
  if (!report.is_object() || !report.contains(key) || !report.at(key).is_number()) return 0;
  return report.at(key).get<double>();
}

// Gives the report's tables, or a static empty array whose reference stays valid after the call.
const nlohmann::json& ReportTables(const nlohmann::json& report) {
  static const nlohmann::json kNone = nlohmann::json::array();
  if (!report.is_object() || !report.contains("tables") || !report.at("tables").is_array()) {
    return kNone;
  }
  return report.at("tables");
}

// True when the report says no unit of work committed, or there is no report.
bool NothingCommitted(const nlohmann::json& report) {
  // A missing units.committed reads as 0, so a report without that count also counts as nothing
  // committed.
  if (!report.is_object() || !report.contains("units")) return true;
  return report.at("units").value("committed", 0LL) == 0;
}

// Rows that differ in a preview: removed plus added, over every table and kind.
long long DifferingRows(const nlohmann::json& report) {
  // A row changed under its key is counted among both the removed and the added rows. Example: a
  // kind with 2 removed and 3 added adds 5.
  long long rows = 0;
  for (const auto& table : ReportTables(report)) {
    for (const auto& kind : table.value("kinds", nlohmann::json::array())) {
      rows += kind.value("removed", 0LL) + kind.value("added", 0LL);
    }
  }
  return rows;
}

// The job's entries: the report's list (one per "E;-1; " of the code), else
// the message cut at its separators.
std::vector<std::string> Entries(const RunOutcome& outcome) {
  const nlohmann::json& report = outcome.report;
  // The report's list wins whenever it is an array, even an empty one; non-string items in it are
  // dropped.
  if (report.is_object() && report.contains("entries") && report.at("entries").is_array()) {
    std::vector<std::string> entries;
    for (const auto& entry : report.at("entries")) {
      if (entry.is_string()) entries.push_back(entry.get<std::string>());
    }
    return entries;
  }
  return ResultEntries(outcome.resultMessage);
}

// The job's own counts: the report's figures, else its counts entry.
std::optional<std::pair<long long, long long>> Counts(const RunOutcome& outcome) {
  const nlohmann::json& report = outcome.report;
  // The report decides only when both figures are numbers. Otherwise the last readable counts
  // entry of the result message is used.
  if (report.is_object() && report.contains("commits") && report.at("commits").is_number() &&
      report.contains("rollbacks") && report.at("rollbacks").is_number()) {
    return std::make_pair(report.at("commits").get<long long>(),
                          report.at("rollbacks").get<long long>());
  }
  return ResultCounts(ResultEntries(outcome.resultMessage));
}

bool IsCountsEntry(const std::string& entry) {
  // An entry is a counts entry when ResultCounts can read counts from it alone.
  return ResultCounts({entry}).has_value();
}

// The format attribute lets the compiler check the arguments against the format string.
std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  // vsnprintf cuts text longer than 511 bytes. The newline is appended afterwards, so every result
  // ends in "\n", which SummaryText relies on when inserting a note.
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return std::string(text) + "\n";
}

struct KindMeaning {
  const char* code;
  const char* meaning;
};

// Movement kinds of the ledger rows (LB001).
constexpr KindMeaning kMovementKinds[] = {
    {"0", "sales invoices of nature 6A"},
    {"1", "sales invoices"},
    {"2", "other receivables"},
    {"3", "receipts"},
    {"4", "advance receipts"},
    {"5", "refunds"},
    {"B", "bad-debt losses"},
    {"C", "exchange-rate adjustments"},
};
// The payable ledger holds only the payable side of offset documents.
constexpr KindMeaning kPayableMovementKinds[] = {
    {"3", "offset documents, payable side"},
};
// Write-off kinds (LC001).
constexpr KindMeaning kWriteOffKinds[] = {
    {"E", "write-offs with sales invoices"},
    {"6", "write-offs of receipts"},
    {"D", "write-offs of refunds"},
    {"7", "write-offs of offset documents of direction 1"},
    {"8", "write-offs of other offset documents"},
};

// Searches the fixed table linearly. It returns nullptr when the code is absent, and KindName
// turns that into its fallback text.
template <size_t N>
const char* MeaningOf(const KindMeaning (&kinds)[N], const std::string& code) {
  for (const KindMeaning& kind : kinds) {
    if (code == kind.code) return kind.meaning;
  }
  return nullptr;
}

// What an interrupted run did, for a scheduler and a person alike.
std::string InterruptionReason(int signal, bool committed) {
  // SIGINT and SIGTERM are named; any other signal shows its number, as in "signal 1".
  const std::string name = signal == SIGINT    ? "SIGINT"
                           : signal == SIGTERM ? "SIGTERM"
                                               : "signal " + std::to_string(signal);
  return "interrupted by " + name +
         (committed ? " after the job committed: the rebuilt ledger stands"
                    : ": the run was rolled back, nothing was committed");
}

}  // namespace

std::string KindName(const std::string& table, const std::string& kind) {
  const char* meaning = nullptr;
  // Table names are matched exactly. A table none of these name, or a code missing from its table,
  // gets the fallback text. Example: ("ACRLB", "3") gives "3 receipts"; ("ACPLB", "1") gives "1 (a
  // kind the rebuild does not write)".
  if (table == "ACRLB") meaning = MeaningOf(kMovementKinds, kind);
  if (table == "ACPLB") meaning = MeaningOf(kPayableMovementKinds, kind);
  if (table == "ACRLC" || table == "ACPLC") meaning = MeaningOf(kWriteOffKinds, kind);
  // An empty kind is shown as '' so the code before the meaning is never blank.
  const std::string code = kind.empty() ? "''" : kind;
  return code + " " + (meaning ? meaning : "(a kind the rebuild does not write)");
}

std::vector<std::string> ResultEntries(const std::string& message) {
  std::vector<std::string> entries;
  size_t start = 0;
  // Splits at each "; ", trims trailing CR and LF from each piece and drops empty pieces. Example:
  // "A; ; B\r\n" gives "A" and "B".
  while (start < message.size()) {
    size_t end = message.find("; ", start);
    if (end == std::string::npos) end = message.size();
    std::string entry = message.substr(start, end - start);
    while (!entry.empty() && (entry.back() == '\r' || entry.back() == '\n')) entry.pop_back();
    if (!entry.empty()) entries.push_back(entry);
    // Skips the two-byte separator. When no separator remains, start passes the end and the loop
    // stops.
    start = end + 2;
  }
  return entries;
}

std::optional<std::pair<long long, long long>> ResultCounts(
    const std::vector<std::string>& entries) {
  // The pattern must match at the entry's start; any text after "Records" is allowed.
  static const std::regex kCounts(R"(^Commits: (\d+) Records, RollBacks: (\d+) Records)");
  // Scans from the last entry backwards, so the last counts entry that fits in long long wins. One
  // that overflows is passed over in favour of an earlier one.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    std::smatch match;
    if (!std::regex_search(*entry, match, kCounts)) continue;
    // Counts too large to hold make no counts entry the summary can read.
    const kvl::NumberPrefix<long long> commits = kvl::IntegerPrefix(match.str(1));
    const kvl::NumberPrefix<long long> rollbacks = kvl::IntegerPrefix(match.str(2));
    if (!commits.outOfRange && !rollbacks.outOfRange) {
      return std::make_pair(commits.value, rollbacks.value);
    }
  }
  return std::nullopt;
}

void SettleStatus(RunOutcome& outcome) {
  // The report's "outcome" decides committed. Without it the counts decide: "Commits: 5 Records,
  // RollBacks: 0 Records" in a commit run means committed, while any rollback, zero commits or a
  // preview means not.
  const std::string reported = ReportText(outcome.report, "outcome");
  if (!reported.empty()) {
    outcome.committed = reported == "committed";
  } else {
    const auto counts = Counts(outcome);
    outcome.committed = !outcome.preview && counts && counts->first > 0 && counts->second == 0;
  }
  // The checks run in this order: interruption, error, commit, preview. The first that holds sets
  // status, exit status and reason and returns.
  if (outcome.interruption != 0) {
    outcome.status = kStatusInterrupted;
    // Follows the shell convention of 128 plus the signal number: SIGTERM (15) gives 143.
    outcome.exitStatus = 128 + outcome.interruption;
    outcome.reason = InterruptionReason(outcome.interruption, outcome.committed);
    return;
  }
  // An error makes the run raised even when the counts showed a commit; committed keeps its value
  // for the JSON and the interruption text.
  if (!outcome.error.empty()) {
    outcome.status = kStatusRaised;
    outcome.exitStatus = 1;
    outcome.reason = outcome.error;
    return;
  }
  if (outcome.committed && !outcome.preview) {
    outcome.status = kStatusCommitted;
    outcome.exitStatus = 0;
    outcome.reason.clear();
    return;
  }
  // A preview is reported as a preview only when the report says so. A preview without that
  // outcome falls through to not committed.
  if (outcome.preview && reported == "preview") {
    outcome.status = kStatusPreview;
    outcome.exitStatus = 0;
    outcome.reason.clear();
    return;
  }
  outcome.status = kStatusNotCommitted;
  // The reason is searched for in order: the report's reason, then the note for a preview without
  // a report, then the first entry that is not a counts entry, then a fixed text.
  outcome.exitStatus = kNotCommitted;
  outcome.reason = ReportText(outcome.report, "reason");
  if (!outcome.reason.empty()) return;
  if (outcome.preview && !outcome.report.is_object()) {
    outcome.reason = "the library wrote no run report: the preview's outcome is unknown";
    return;
  }
  for (const std::string& entry : Entries(outcome)) {
    if (!IsCountsEntry(entry)) {
      outcome.reason = entry;
      return;
    }
  }
  outcome.reason = "the job committed nothing";
}

nlohmann::json OutcomeJson(const RunOutcome& outcome) {
  // Entries and counts use the same fallbacks as SettleStatus, so the JSON shows what the status
  // was settled from.
  const std::vector<std::string> entries = Entries(outcome);
  const auto counts = Counts(outcome);
  const std::string logFile = ReportText(outcome.report, "logFile");
  const std::string differences = ReportText(outcome.report, "differencesFile");
  // agrees is set only when a preview wrote its file. Otherwise it stays null, since a run that
  // made no comparison neither agrees nor differs.
  const bool compared = outcome.preview && !differences.empty();
  // Empty strings become null, so a reader of the JSON tests for null rather than "".
  nlohmann::json object = {
      {"status", outcome.status},
      {"committed", outcome.committed},
      {"reason", outcome.reason.empty() ? nlohmann::json() : nlohmann::json(outcome.reason)},
      {"resultCode", outcome.resultCode},
      {"resultMessage", outcome.resultMessage},
      {"entries", entries},
      {"counts", counts ? nlohmann::json{{"commits", counts->first}, {"rollbacks", counts->second}}
                        : nlohmann::json()},
      {"logFile", logFile.empty() ? nlohmann::json() : nlohmann::json(logFile)},
      {"seconds", outcome.seconds},
      {"exitStatus", outcome.exitStatus},
      {"mode", outcome.preview ? "preview" : "commit"},
      {"error", outcome.error.empty() ? nlohmann::json() : nlohmann::json(outcome.error)},
      {"ledger", ReportTables(outcome.report)},
      {"differencesFile", differences.empty() ? nlohmann::json() : nlohmann::json(differences)},
      {"agrees", compared ? nlohmann::json(DifferingRows(outcome.report) == 0) : nlohmann::json()},
      {"lockWaitSeconds", ReportNumber(outcome.report, "lockWaitSeconds")},
      {"skipped", outcome.report.is_object() && outcome.report.contains("skipped")
                      ? outcome.report.at("skipped")
                      : nlohmann::json::array()},
      {"steps", outcome.report.is_object() && outcome.report.contains("steps")
                    ? outcome.report.at("steps")
                    : nlohmann::json::array()},
      {"reportFile",
       outcome.reportFile.empty() ? nlohmann::json() : nlohmann::json(outcome.reportFile)},
      {"reportError",
       outcome.reportError.empty() ? nlohmann::json() : nlohmann::json(outcome.reportError)},
  };
  return object;
}

std::string SummaryText(const RunOutcome& outcome) {
  std::string text;
  const bool interrupted = outcome.status == kStatusInterrupted;
  // An interrupted run that had not committed is treated as not committed for the ledger lines and
  // the nothing-committed note below.
  const bool notCommitted =
      outcome.status == kStatusNotCommitted || (interrupted && !outcome.committed);
  // Every value from the data, the run or the options is shown escaped
  // (TerminalText.h); the reason on one line, whatever the engine's text holds.
  if (interrupted) text += ShownLine(outcome.reason) + "\n";
  // Only a plain not-committed status gets this line; an interrupted run's reason is already
  // printed just above.
  if (outcome.status == kStatusNotCommitted) {
    text += "not committed: " + ShownLine(outcome.reason) + "\n";
  }
  const nlohmann::json& report = outcome.report;
  if (report.is_object() && report.contains("lockWaitSeconds") &&
      report.at("lockWaitSeconds").is_number()) {
    // Waits shorter than a hundredth of a second are the lock's own cost.
    const double waited = report.at("lockWaitSeconds").get<double>();
    if (waited >= 0.01) {
      text += Line("Waited %.2f s for another rebuild of the company.", waited);
    }
  }
  // Each table line shows its before and after counts; when after is missing, the line says why
  // the table is unchanged.
  const nlohmann::json& tables = ReportTables(outcome.report);
  if (!tables.empty()) {
    text += "Ledger rows in the rebuilt scope:\n";
    for (const auto& table : tables) {
      const std::string name = table.value("table", "");
      const std::string shownName = Shown(name);
      // A missing before count shows as 0.
      const long long before = table.value("before", 0LL);
      if (table.contains("after") && table.at("after").is_number()) {
        text += Line("  %-6s %10lld before %10lld after", shownName.c_str(), before,
                     table.at("after").get<long long>());
      } else {
        text += Line("  %-6s %10lld before (unchanged: %s)", shownName.c_str(), before,
                     notCommitted ? "not committed" : "the rebuild did not complete");
      }
      for (const auto& kind : table.value("kinds", nlohmann::json::array())) {
        std::string line =
            Line("    %-48s %7lld removed %7lld added %7lld kept",
                 Shown(KindName(name, kind.value("kind", ""))).c_str(), kind.value("removed", 0LL),
                 kind.value("added", 0LL), kind.value("kept", 0LL));
        // Rows changed under their key are among the removed and added ones.
        if (const long long changed = kind.value("changed", 0LL); changed > 0) {
          // Line's text ends in "\n", so size() - 1 puts the note just before it, giving "... kept
          // (2 of them changed)\n".
          line.insert(line.size() - 1, " (" + std::to_string(changed) + " of them changed)");
        }
        text += line;
      }
    }
  }
  // In a commit run, this line states the ledger is unchanged when the report shows no committed
  // unit or there is no report.
  if (notCommitted && !outcome.preview && NothingCommitted(outcome.report)) {
    text += "Nothing was committed: the ledger is unchanged.\n";
  }
  const std::string summaryError = ReportText(outcome.report, "summaryError");
  if (!summaryError.empty()) {
    text += (outcome.preview ? "Preview failed: " : "Ledger rows not counted: ") +
            ShownLine(summaryError) + "\n";
  }
  const std::string differences = ReportText(outcome.report, "differencesFile");
  // A preview gets one of three endings: not compared when it wrote no file, agrees when no row
  // differs, and otherwise the count of differing rows and the file's path.
  if (outcome.preview) {
    if (differences.empty()) {
      text += "Preview: nothing was written.\nThe ledger was not compared.\n";
    } else if (DifferingRows(outcome.report) == 0) {
      text += "Preview: nothing was written.\nThe ledger agrees with its documents.\n";
    } else {
      text += Line("Preview: nothing was written.\n%lld rows would change, listed in",
                   DifferingRows(outcome.report));
      text += "  " + Shown(differences) + "\n";
    }
  }
  if (report.is_object() && report.contains("skipped") && report.at("skipped").is_array()) {
    for (const auto& step : report.at("skipped")) {
      // A missing step number or reason shows as "".
      const std::string number = step.value("step", "");
      text += "Step " + Shown(number) + (number == "3" ? " (monthly statistics)" : "") +
              " skipped: " + ShownLine(step.value("reason", "")) + "\n";
    }
  }
  // The plain no-log line appears only when a report exists, so a run without a report says
  // nothing of its log unless a hint explains it.
  const std::string logFile = ReportText(outcome.report, "logFile");
  if (!logFile.empty()) {
    text += "Log file: " + Shown(logFile) + "\n";
  } else if (!outcome.missingLogHint.empty()) {
    text += "No log file: " + ShownLine(outcome.missingLogHint) + "\n";
  } else if (report.is_object()) {
    text += "No log file was written.\n";
  }
  if (!outcome.reportFile.empty()) {
    text += "Report: " + Shown(outcome.reportFile) + "\n";
  } else if (!outcome.reportError.empty()) {
    text += "No report: " + ShownLine(outcome.reportError) + "\n";
  }
  // Seconds is always the last line of the summary.
  text += Line("Seconds: %.2f", outcome.seconds);
  return text;
}

}  // namespace kvl::host
