// What a scheduler learns from rqx-host run on the demo company: the exit
// status says whether the job committed, a run that did not commit says why in
// its result, its summary and its log and leaves the company byte for byte as
// it was, and input the job cannot use is refused before anything runs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/DemoInstallation.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using testing::DemoInstallation;
using testing::HostRun;
using testing::ReadWholeFile;

// A second connection to a database that runs `sql` and keeps its
// transaction open: "BEGIN IMMEDIATE" holds the write lock; a read inside
// "BEGIN" holds a shared lock, under which no writer can commit.
class OpenTransaction {
 public:
  OpenTransaction(const std::string& database, const std::string& sql) {
    sqlite3_open(database.c_str(), &db_);
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  ~OpenTransaction() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  OpenTransaction(const OpenTransaction&) = delete;
  OpenTransaction& operator=(const OpenTransaction&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

void Exec(const std::string& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

constexpr const char* kJobParams = " --job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]' ";
constexpr const char* kRunValues = " --company DEMO --connection DEMO --run-tag N ";

TEST(RunOutcomeTest, ARunThatDoesNotCommitExitsThreeSaysWhyAndChangesNothing) {
  struct Case {
    const char* name;
    std::string options;
    std::function<void(const DemoInstallation&)> prepare;  // before the company is read
    std::function<std::unique_ptr<OpenTransaction>(const DemoInstallation&)> hold;
    std::string environment;
    std::string reason;  // in the result, the summary's first line and the log
  } cases[] = {
      {"invalid start month",
       std::string(kRunValues) + "--queue-id Q1 --user DS --job-params '[\"\", \"202413\", \"\", "
                                 "\"Y\", \"\"]'",
       {},
       {},
       "",
       "Invalid start year-month"},
      {"no user",
       std::string(kRunValues) + "--queue-id Q1" + kJobParams,
       {},
       {},
       "",
       "No UserID !!"},
      {"no queue id",
       std::string(kRunValues) + "--user DS" + kJobParams,
       {},
       {},
       "",
       "No QueueID !!"},
      {"a step fails",
       std::string(kRunValues) + "--queue-id Q1 --user DS" + kJobParams,
       [](const DemoInstallation& demo) {
         Exec(demo.Company(),
              "CREATE TRIGGER REFUSE_ROW BEFORE INSERT ON ACRLB "
              "BEGIN SELECT RAISE(ABORT, 'row refused by the test'); END");
       },
       {},
       "",
       "row refused by the test"},
      {"the company stays locked",
       std::string(kRunValues) + "--queue-id Q1 --user DS" + kJobParams,
       {},
       [](const DemoInstallation& demo) {
         return std::make_unique<OpenTransaction>(demo.Company(), "BEGIN IMMEDIATE");
       },
       "KVL_RUN_LOCK_WAIT=1",
       "Company database DEMO is locked by another process (server_tests, pid "},
      // Held for all of the run's wait before the run could read anything.
      {"another process holds the company",
       std::string(kRunValues) + "--queue-id Q1 --user DS" + kJobParams,
       {},
       [](const DemoInstallation& demo) {
         return std::make_unique<OpenTransaction>(demo.Company(), "BEGIN EXCLUSIVE");
       },
       "KVL_RUN_LOCK_WAIT=1",
       "Company database DEMO is locked by another process (server_tests, pid "},
      // The files may not grow past 8 KiB, as on a full disk: the first write
      // of the rebuild's journal fails. (Root is bound by the limit too.)
      {"writes fail",
       std::string(kRunValues) + "--queue-id Q1 --user DS" + kJobParams,
       {},
       {},
       R"(sh -c 'trap "" XFSZ; ulimit -f 16; exec "$0" "$@"')",
       "disk I/O error"},
      // A reader keeps the file from being written: the commit itself fails, as
      // it does on a full disk.
      {"the commit fails",
       std::string(kRunValues) + "--queue-id Q1 --user DS" + kJobParams,
       {},
       [](const DemoInstallation& demo) {
         return std::make_unique<OpenTransaction>(demo.Company(),
                                                  "BEGIN; SELECT COUNT(*) FROM ACRLB");
       },
       "KVL_RUN_LOCK_WAIT=1",
       "Commit failed: database is locked"},
  };
  for (const Case& c : cases) {
    const DemoInstallation demo;
    if (c.prepare) c.prepare(demo);
    const std::string before = ReadWholeFile(demo.Company());
    HostRun run;
    {
      const auto held = c.hold ? c.hold(demo) : nullptr;
      run = demo.Run(c.options, c.environment);
    }
    EXPECT_EQ(run.status, 3) << c.name << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_EQ(FirstLine(run.err).rfind("not committed: ", 0), 0u) << c.name << "\n" << run.err;
    EXPECT_NE(FirstLine(run.err).find(c.reason), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find("the ledger is unchanged"), std::string::npos) << c.name << run.err;
    EXPECT_EQ(ReadWholeFile(demo.Company()), before) << c.name;
    const std::string log = ReadWholeFile(demo.LogFolder() + "Q1N.htm");
    if (log.empty()) {  // the checks refuse a run before its log is opened
      EXPECT_EQ(run.err.find("Log file: "), std::string::npos) << c.name << "\n" << run.err;
    } else {
      EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << "\n" << log;
    }
  }
}

// The commit fails after every step ran: the counts entry and "RollBack !!"
// stay as they were, followed by the database's reason; the statistics step
// does not run; the summary shows no rows after.
TEST(RunOutcomeTest, ACommitThatFailsKeepsItsLinesAndAddsTheReason) {
  const DemoInstallation demo;
  const std::string before = ReadWholeFile(demo.Company());
  HostRun run;
  {
    const OpenTransaction reader(demo.Company(), "BEGIN; SELECT COUNT(*) FROM ACRLB");
    run = demo.Rebuild("F", "--json", "KVL_RUN_LOCK_WAIT=1");
  }
  ASSERT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(ReadWholeFile(demo.Company()), before);
  const nlohmann::json object = nlohmann::json::parse(run.out);
  EXPECT_EQ(object.at("status"), "not committed");
  EXPECT_EQ(object.at("committed"), false);
  EXPECT_EQ(object.at("reason"), "Commit failed: database is locked");
  EXPECT_EQ(object.at("counts"), (nlohmann::json{{"commits", 0}, {"rollbacks", 1}}));
  EXPECT_EQ(object.at("entries"),
            nlohmann::json::array({"RollBack !! Commit failed: database is locked",
                                   "Commits: 0 Records, RollBacks: 1 Records"}));
  for (const auto& table : object.at("ledger")) {
    EXPECT_TRUE(table.at("after").is_null()) << table.dump();
  }
  const std::string log = ReadWholeFile(demo.LogFolder() + "Q1F.htm");
  EXPECT_NE(log.find("RollBack !!\r\nCommit failed: database is locked\r\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("3.重计客户每月统计账款"), std::string::npos) << log;
}

TEST(RunOutcomeTest, AWholeLedgerRunReportsItsOwnCounts) {
  const DemoInstallation demo;
  const HostRun run = demo.Run(
      "--queue-id Q1 --company DEMO --user DS --connection DEMO --run-tag W "
      "--job-params '[\"\", \"\", \"\", \"Y\", \"\"]' --json");
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json object = nlohmann::json::parse(run.out);
  EXPECT_EQ(object.at("status"), "committed");
  EXPECT_EQ(object.at("committed"), true);
  EXPECT_TRUE(object.at("reason").is_null());
  EXPECT_EQ(object.at("counts"), (nlohmann::json{{"commits", 1}, {"rollbacks", 0}}));
  // One entry per "E;-1; " of the code, the sibling's whole message as one.
  const std::string code = object.at("resultCode");
  size_t codes = 0;
  for (size_t at = code.find("E;-1; "); at != std::string::npos; at = code.find("E;-1; ", at + 1)) {
    ++codes;
  }
  const nlohmann::json& entries = object.at("entries");
  EXPECT_EQ(entries.size(), codes) << object.dump();
  ASSERT_EQ(entries.size(), 2u) << object.dump();
  EXPECT_EQ(entries[0].get<std::string>().rfind("RQX20 ", 0), 0u) << entries[0];
  EXPECT_EQ(entries[1], "Commits: 1 Records, RollBacks: 0 Records");
}

// Refused as usage errors, before the library is loaded: nothing is logged
// and the company stays as it was.
// A company file that is a folder or a FIFO is named as what it is, never
// opened or waited on.
TEST(RunOutcomeTest, ACompanyFileThatIsNoDatabaseFileIsNamed) {
  for (const std::string kind : {"folder", "FIFO"}) {
    const DemoInstallation demo;
    std::filesystem::remove(demo.Company());
    if (kind == "folder") {
      std::filesystem::create_directory(demo.Company());
    } else {
      ASSERT_EQ(::mkfifo(demo.Company().c_str(), 0600), 0);
    }
    const HostRun run = demo.Rebuild("D", "");
    EXPECT_NE(run.status, 0) << kind;
    EXPECT_NE(run.err.find(demo.Company() + " is a " + kind + ", not a database file"),
              std::string::npos)
        << run.out << run.err;
  }
}

TEST(RunOutcomeTest, InputTheJobCannotUseIsRefusedBeforeAnythingRuns) {
  const DemoInstallation demo;
  const std::string before = ReadWholeFile(demo.Company());
  const std::string values = "--queue-id Q1 --company DEMO --user DS --run-tag R ";
  const std::string connection = values + "--connection DEMO ";
  struct Case {
    std::string options;
    std::vector<std::string> named;  // what standard error must name
  } cases[] = {
      {connection + "--job-params '[]'", {"has 0 entries", "RQX40 reads 5", "entry 0"}},
      {connection + "--job-params '[\"202401\"]'",
       {"has 1 entry", "entry 1 (start year-month) is missing"}},
      {connection + "--job-params '[\"\", \"202401\", \"\", \"Y\"]'",
       {"entry 4 (value for sibling jobs) is missing"}},
      {connection + "--job-params '[\"\", \"202401\", {\"range\": [\"C099\", \"C001\"]}, \"Y\", "
                    "\"\"]'",
       {"entry 2 (customers)", "\"C099\"", "\"C001\"", "reversed"}},
      {connection + "--job-params '[\"\", \"202401\", \"C0\\u0000\", \"Y\", \"\"]'",
       {"entry 2 (customers)", "U+0000"}},
      {connection + "--job-params '[\"\", \"2024\\t01\", \"\", \"Y\", \"\"]'",
       {"entry 1 (start year-month)", "U+0009"}},
      {connection + "--job-params '[\"\", \"202401\", {\"list\": [\"C1\", \"C\\u001b2\"]}, \"Y\", "
                    "\"\"]'",
       {"entry 2 (customers)", "U+001B"}},
      {connection + "--job-params '" + std::string(50000, '[') + std::string(50000, ']') + "'",
       {"nested more than 64 levels deep"}},
      {values + kJobParams, {"No Connection !!"}},
      {values + kJobParams + "--connection \"DEMO.dbo.ADMMF WHERE 1=0 UNION SELECT 'x' --\"",
       {"plain database name", "U+002E"}},
      {values + kJobParams + "--connection 'DE MO'", {"plain database name", "U+0020"}},
      {values + kJobParams + "--connection " + std::string(129, 'D'), {"129 characters"}},
      {values + kJobParams + "--connection VELMORA",
       {"'VELMORA' is the main (system) database (MainDBName"}},
      {values + kJobParams + "--connection main", {"'main' is the main (system) database"}},
      {"--queue-id Q1 --company DEMO --run-tag R --connection DEMO --user " +
           std::string(200, 'u') + kJobParams,
       {"--user is 200 bytes long; at most 128"}},
  };
  for (const Case& c : cases) {
    const HostRun run = demo.Run(c.options);
    EXPECT_EQ(run.status, 2) << c.options << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.options;
    for (const std::string& named : c.named) {
      EXPECT_NE(run.err.find(named), std::string::npos) << c.options << "\n" << run.err;
    }
  }
  // A lock wait that is no whole number of seconds up to a day, never read
  // as a part of it or wrapped around.
  for (const char* wait : {"abc", "2147484", "9223372036854775808", "30s"}) {
    const HostRun run = demo.Run(connection + kJobParams, std::string("KVL_RUN_LOCK_WAIT=") + wait);
    EXPECT_EQ(run.status, 2) << wait << "\n" << run.err;
    EXPECT_NE(run.err.find(std::string("KVL_RUN_LOCK_WAIT='") + wait +
                           "' is no whole number of seconds from 0 to 86400"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(ReadWholeFile(demo.Company()), before);
  EXPECT_FALSE(std::filesystem::exists(demo.LogFolder()));

  // A scheduler asking for --json gets the object for a usage error too, also
  // for a command line that cannot be parsed.
  const struct {
    std::string options;
    std::string named;
  } jsonCases[] = {
      {connection + "--job-params '[\"202401\"]' --json", "entry 1"},
      {connection + "--json", "--job-params is required"},
  };
  for (const auto& c : jsonCases) {
    const HostRun json = demo.Run(c.options);
    EXPECT_EQ(json.status, 2) << c.options;
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object.at("status"), "usage");
    EXPECT_EQ(object.at("committed"), false);
    EXPECT_EQ(object.at("exitStatus"), 2);
    EXPECT_NE(object.at("error").get<std::string>().find(c.named), std::string::npos)
        << object.dump();
  }
}

}  // namespace
}  // namespace kvl
