// rqx-host: the command line (one parser for every command and its --help) and
// the dispatch to the commands.
#include <fcntl.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "HostCommands.h"
#include "RunSummary.h"
#include "TerminalText.h"

namespace {

// The footer printed after the run command's options in 'rqx-host run --help'. It is a raw string
// literal, so the quotes, braces and backslashes of the examples print exactly as written.
constexpr const char* kJobParamsHelp = R"(Job parameters (--job-params, a JSON array) of RQX40:
  entry 0          not used: ""
  entry 1          start year-month "YYYYMM": the ledger is rebuilt from that month on;
                   "" rebuilds the whole ledger
  entry 2          customers: "" all; "C00003" that code and every code after it;
                   {"range": ["C00002", "C00005"]}; {"list": ["C00001", "C00004"]}
  second to last   log switch: "N" writes no log file, anything else writes one
  last             a value handed on to sibling jobs (usually "")
  Strings are text, integral numbers integers, other numbers doubles, null a null.
  Refused before the job runs: fewer than five entries, a control character in a
  text, a reversed range ({"range": ["C00005", "C00002"]}), nesting more than 64
  levels deep. --connection must be a plain database name: letters, digits, _,
  $ and #, at most 128 characters.

Examples:
  rqx-host run RQX40S.so --company DEMO --user DS --connection DEMO --queue-id Q1 \
      --run-tag RQX40 --job-params '["", "202401", "", "Y", ""]'
  ... --job-params '["", "202401", {"range": ["C00002", "C00005"]}, "Y", ""]' --preview

Output: two lines on standard output, "ResultCode: " and "ResultMessage: ". The
result code holds "E;-1; " once per entry of the result message: it counts
entries and is no error by itself. Read the message: "Commits: 1 Records,
RollBacks: 0 Records" is a committed rebuild; a rollback or any other entry says
what failed (the log file has the details). A summary of the ledger rows follows
on standard error; when the job did not commit, its first line is
"not committed: " and the reason. --json prints one JSON object instead, with
"status" and "committed".

Exit status:
  0  the job committed (--preview: the comparison completed, nothing written)
  3  the job ran but did not commit (a check refused it, a step failed, the
     company stayed locked by another rebuild or process for KVL_RUN_LOCK_WAIT
     seconds, the commit failed): the company is unchanged
  1  the job raised (message on standard error)
  2  usage error, refused input or a library that cannot be loaded
  4  the job committed but the result could not be written to standard output
  130, 143  interrupted by SIGINT or SIGTERM: rolled back unless already
     committed, the outcome printed and recorded in the run history)";

// Prints a parse error with the command's usage hint (and, for a run asked for
// --json, the JSON object of a usage error); --help and --version are no
// errors and exit 0.
int Finish(const CLI::App& app, const CLI::ParseError& error, bool json) {
  // CLI11 reports --help and --version by throwing a ParseError whose exit code is Success.
  // app.exit prints the requested text and returns 0, so neither reaches the error message or the
  // JSON object below.
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
  // CLI11 messages can quote the arguments as given, so the text goes through Shown, where control
  // characters are escaped before they reach the terminal.
  std::cerr << "rqx-host: " << kvl::host::Shown(error.what()) << "\n"
            << "Run 'rqx-host --help' or 'rqx-host <command> --help' for usage.\n";
  // Only a refused run that asked for --json also gets the object on standard output. A script
  // reading standard output then gets one JSON object even when the command line never parsed,
  // while the message for a person stays on standard error.
  if (json) {
    kvl::host::RunOutcome outcome;
    outcome.status = kvl::host::kStatusUsage;
    outcome.exitStatus = kvl::host::kUsageError;
    outcome.error = error.what();
    // dump(-1, ...) writes the object compactly on one line. error_handler_t::replace turns
    // invalid UTF-8 from the unescaped argument text into replacement characters instead of
    // throwing while the usage error is being reported.
    std::cout << kvl::host::OutcomeJson(outcome).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace)
              << std::endl;
  }
  return kvl::host::kUsageError;
}

// True when a run's command line asks for --json, read before parsing it.
bool RunAsksForJson(int argc, char** argv) {
  // Parsing has failed, so run.json may never have been set and argv is scanned instead. It counts
  // only when "run" is the first word and some later argument is exactly "--json"; "--json=true"
  // does not count.
  if (argc < 2 || std::string(argv[1]) != "run") return false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--json") return true;
  }
  return false;
}

}  // namespace

// Fixes up the process's signals and standard descriptors before anything else runs, builds one
// CLI11 parser for all commands, then hands the filled options struct of the chosen command to
// that command and returns its exit status.
int main(int argc, char** argv) {
  // A closed pipe or a file size limit makes a write fail, which the command
  // reports, instead of ending the process before it has recorded anything.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // A standard stream that was closed gets a descriptor on which writes fail,
  // so that no file the run opens takes its number and receives the output.
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // F_GETFD fails with EBADF only for a descriptor that is not open. An open stream, or any
    // other failure, leaves the stream as it is.
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free descriptor. The streams are visited in the order 0, 1, 2, so a
    // closed stream is normally that lowest number and open lands on it directly. The descriptor
    // is read-only, so output written to it fails. If open fails, the stream stays closed.
    const int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder >= 0 && placeholder != stream) {
      ::dup2(placeholder, stream);
      ::close(placeholder);
    }
  }
  CLI::App app{"rqx-host: runs a job library of the batch server and checks its configuration",
               "rqx-host"};
  app.set_version_flag("--version", std::string("rqx-host ") + KVL_VERSION);
  // Exactly one command must be given: none, or a second one, is a parse error that goes through
  // Finish.
  app.require_subcommand(1);
  app.footer(
      "Configuration: the registry file $KVL_REGISTRY_FILE (default /etc/kvl/registry.reg)\n"
      "names ServerPath, the folder of VelmoraS.ini. See rqx-host(1).");

  // Each command's options are parsed straight into its own struct. After a successful parse, the
  // dispatch at the end passes that struct to the command, and any option not given keeps the
  // struct's default.
  kvl::host::RunOptions run;
  CLI::App* runCommand = app.add_subcommand("run", "Run a job library once");
  // A missing LIBRARY or --job-params is a parse error and exits through Finish with kUsageError.
  runCommand->add_option("LIBRARY", run.library, "the job library, e.g. build/lib/RQX40S.so")
      ->required();
  runCommand->add_option("--job-params", run.jobParams, "the job's parameters, a JSON array")
      ->required();
  runCommand->add_option("--queue-id", run.queueId,
                         "queue id: names the log file with the run tag");
  runCommand->add_option("--company", run.company, "company id");
  runCommand->add_option("--user", run.user, "user id");
  runCommand->add_option("--connection", run.connection,
                         "company database, the table prefix of the job's statements");
  runCommand->add_option("--run-tag", run.runTag, "completes the log file name");
  runCommand->add_flag("--preview", run.preview,
                       "run every step, then roll back: list the rows that would be removed,\n"
                       "added and kept, write them to <queue-id><run-tag>-preview.csv beside\n"
                       "the log; nothing is written to the company");
  runCommand->add_flag("--json", run.json,
                       "print one JSON object on standard output instead of the two lines");
  runCommand->add_flag("--report", run.report,
                       "write a report page of the run, <queue-id><run-tag>-report.html, in\n"
                       "the log folder (without one, beside the preview file or in a new\n"
                       "private folder under $TMPDIR): outcome, parameters, ledger rows,\n"
                       "the time of each step, and in a preview the differing rows");
  runCommand->footer(kJobParamsHelp);

  kvl::host::CheckOptions check;
  CLI::App* checkCommand = app.add_subcommand(
      "check", "Test each part of the configuration a run relies on; exit 0 when all pass");
  checkCommand->add_option("--connection", check.connection,
                           "also test this company database (as a run's --connection)");

  kvl::host::HistoryOptions history;
  CLI::App* historyCommand = app.add_subcommand(
      "history", "List the newest runs of the run history in the log folder, newest first");
  historyCommand->add_option("--company", history.company, "only the runs of this company id");
  // PositiveNumber refuses 0 and negative counts while parsing, so HistoryCommand only ever sees a
  // positive --last or the struct's default.
  historyCommand->add_option("--last", history.last, "how many runs to list (default 20)")
      ->check(CLI::PositiveNumber);
  historyCommand->add_flag("--json", history.json,
                           "print one JSON array of the runs on standard output");
  historyCommand->footer(
      "Every run of 'rqx-host run' (a preview too) adds one record to rqx-history.db in the\n"
      "log folder (BATCHPath of [BATCH Setting]); the newest 10000 are kept. See rqx-host(1).");

  CLI::App* showConfig =
      app.add_subcommand("show-config", "Print what the server configuration loads");
  CLI::App* encodePassword = app.add_subcommand(
      "encode-password",
      "Read a password on standard input and print its scrambled form for VelmoraS.ini");

  // Compares the word with the name of every registered subcommand; the filter accepts all of
  // them.
  const auto isCommand = [&app](const std::string& word) {
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
      if (command->get_name() == word) return true;
    }
    return false;
  };
  // A first word that is neither an option nor a command gets its own message here, before CLI11
  // parses. An empty first word is refused too, since its first character is '\0'. Words starting
  // with '-', such as --help and --version, go on to the parser.
  if (argc > 1 && argv[1][0] != '-' && !isCommand(argv[1])) {
    std::cerr << "rqx-host: unknown command '" << kvl::host::Shown(argv[1]) << "'\n"
              << "Run 'rqx-host --help' for the commands.\n";
    return kvl::host::kUsageError;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version also arrive here and leave with status 0 through Finish.
    return Finish(app, error, RunAsksForJson(argc, argv));
  }
  // A CLI::App pointer converts to true when its subcommand was parsed, and require_subcommand(1)
  // leaves one such command. The final return is a fallback for when none matches.
  if (*runCommand) return kvl::host::RunJobCommand(run);
  if (*historyCommand) return kvl::host::HistoryCommand(history);
  if (*checkCommand) return kvl::host::CheckCommand(check);
  if (*showConfig) return kvl::host::ShowConfigCommand();
  if (*encodePassword) return kvl::host::EncodePasswordCommand();
  return kvl::host::kUsageError;
}
