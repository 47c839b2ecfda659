// rqx-host run --preview on the demo company: the company database stays byte
// for byte as it was, and a ledger damaged by hand is named row by row.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/TestJobDatabase.h"
#include "server/DemoInstallation.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using testing::DemoInstallation;
using testing::HostRun;
using testing::ReadWholeFile;
using testing::TestJobDatabase;
namespace fs = std::filesystem;

class PreviewTest : public ::testing::Test {
 protected:
  HostRun Rebuild(const std::string& extra) const { return RebuildAs("Q1", "Y", extra); }
  // `queue` and `environment` already quoted for the shell.
  HostRun RebuildAs(const std::string& queue, const std::string& logSwitch,
                    const std::string& extra, const std::string& environment = "") const {
    return demo_.Run("--queue-id " + queue +
                         " --company DEMO --user DS --connection DEMO --run-tag P --job-params "
                         "'[\"\", \"202401\", \"\", \"" +
                         logSwitch + "\", \"\"]' " + extra,
                     environment);
  }
  std::string Company() const { return demo_.Company(); }
  // The lines of the preview's file after its UTF-8 mark.
  std::vector<std::string> CsvLines() const {
    std::vector<std::string> lines;
    std::string text = ReadWholeFile(demo_.LogFolder() + "Q1P-preview.csv");
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
    text.erase(0, 3);
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  DemoInstallation demo_;
};

TEST_F(PreviewTest, APreviewWritesNothingAndFindsALedgerThatAgrees) {
  ASSERT_EQ(Rebuild("").status, 0);  // the ledger now agrees with its documents
  const std::string before = ReadWholeFile(Company());
  const HostRun preview = Rebuild("--preview --json");
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(ReadWholeFile(Company()), before);
  const nlohmann::json object = nlohmann::json::parse(preview.out);
  EXPECT_EQ(object.at("mode"), "preview");
  EXPECT_EQ(object.at("status"), "preview");
  EXPECT_EQ(object.at("committed"), false);
  EXPECT_EQ(object.at("agrees"), true);
  EXPECT_EQ(object.at("counts"), (nlohmann::json{{"commits", 0}, {"rollbacks", 0}}));
  long long kept = 0;
  for (const auto& table : object.at("ledger")) {
    EXPECT_EQ(table.at("before"), table.at("after")) << table.dump();
    for (const auto& kind : table.at("kinds")) kept += kind.at("kept").get<long long>();
  }
  EXPECT_GT(kept, 0);
  EXPECT_EQ(CsvLines().size(), 1u);  // the header only
  const HostRun text = Rebuild("--preview");
  EXPECT_NE(text.err.find("The ledger agrees with its documents."), std::string::npos) << text.err;
}

// An ordinary run counts the rows before it as step 1 deletes them, and counts
// after a rollback what step 1 did not reach: either way they are the rows a
// preview reads.
TEST_F(PreviewTest, AnOrdinaryRunCountsTheRowsAPreviewReads) {
  // Each table's count, -1 for none.
  const auto counts = [](const HostRun& run, const std::string& which) {
    std::vector<long long> values;
    const nlohmann::json object = nlohmann::json::parse(run.out);
    for (const nlohmann::json& table : object.at("ledger")) {
      const nlohmann::json& count = table.at(which);
      values.push_back(count.is_null() ? -1 : count.get<long long>());
    }
    return values;
  };
  const HostRun preview = Rebuild("--preview --json");
  ASSERT_EQ(preview.status, 0) << preview.err;
  const std::vector<long long> before = counts(preview, "before");
  ASSERT_EQ(before.size(), 4u) << preview.out;
  EXPECT_GT(before[0], 0);
  EXPECT_GT(before[1], 0);

  // The second deletion of step 1 fails: the run rolls back.
  TestJobDatabase::Exec(Company(),
                        "CREATE TRIGGER KEEP_ACRLC BEFORE DELETE ON ACRLC "
                        "BEGIN SELECT RAISE(ABORT, 'kept by the test'); END;");
  const HostRun failed = Rebuild("--json");
  EXPECT_NE(failed.out.find("kept by the test"), std::string::npos) << failed.out;
  EXPECT_EQ(counts(failed, "before"), before) << failed.out;
  EXPECT_EQ(counts(failed, "after"), std::vector<long long>(4, -1));

  TestJobDatabase::Exec(Company(), "DROP TRIGGER KEEP_ACRLC;");
  const HostRun run = Rebuild("--json");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(counts(run, "before"), before);
  const HostRun again = Rebuild("--preview --json");
  EXPECT_EQ(counts(again, "before"), counts(run, "after"));
}

TEST_F(PreviewTest, ADamagedLedgerIsNamedRowByRow) {
  ASSERT_EQ(Rebuild("").status, 0);
  // One row deleted, one amount changed, one row outside the rebuilt scope
  // changed (before the start month: not the preview's business).
  TestJobDatabase::Exec(Company(),
                        "DELETE FROM ACRLB WHERE rowid = (SELECT MIN(rowid) FROM ACRLB "
                        "  WHERE LB020 >= '20240101' AND LB002 = '61');"
                        "UPDATE ACRLC SET LC013 = LC013 + 5 WHERE rowid = (SELECT MIN(rowid) FROM "
                        "  ACRLC WHERE LC029 >= '20240101' AND LC002 NOT LIKE 'RQX%');"
                        "UPDATE ACRLB SET LB019 = LB019 + 1 WHERE LB020 < '20240101';");
  const std::string before = ReadWholeFile(Company());
  const HostRun preview = Rebuild("--preview --json");
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(ReadWholeFile(Company()), before);
  EXPECT_EQ(nlohmann::json::parse(preview.out).at("agrees"), false);

  const std::vector<std::string> lines = CsvLines();
  ASSERT_EQ(lines.size(), 4u) << ReadWholeFile(demo_.LogFolder() + "Q1P-preview.csv");
  EXPECT_EQ(lines[0].rfind("table,change,LB001,", 0), 0u);
  EXPECT_EQ(lines[1].rfind("ACRLB,added,", 0), 0u) << lines[1];
  // The amount changed under the row's key: the old row, then the new one.
  EXPECT_EQ(lines[2].rfind("ACRLC,changed-from,", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("ACRLC,changed-to,", 0), 0u) << lines[3];
  EXPECT_NE(lines[1].find(",61,"), std::string::npos) << lines[1];
}

// A queue id that would take the file out of the log folder fails the preview
// before it works, whether or not the run keeps a log, and writes nothing.
TEST_F(PreviewTest, AQueueIdThatWouldLeaveTheFolderWritesNoFile) {
  fs::create_directories(demo_.Folder() + "/outside");
  for (const std::string logSwitch : {"Y", "N"}) {
    const HostRun preview = RebuildAs("../outside/PQ", logSwitch, "--preview");
    EXPECT_NE(preview.err.find("Preview failed: No preview file written: its name "
                               "[../outside/PQP-preview.csv] (queue id and run tag) cannot be "
                               "used: the name holds a \"/\" (folder '" +
                               demo_.Folder() + "/logs/')"),
              std::string::npos)
        << logSwitch << ": " << preview.err;
    EXPECT_EQ(preview.err.find("Log file:"), std::string::npos) << preview.err;
    EXPECT_TRUE(fs::is_empty(demo_.Folder() + "/outside")) << logSwitch;
    for (const auto& entry : fs::recursive_directory_iterator(demo_.Folder())) {
      EXPECT_EQ(entry.path().string().find("preview.csv"), std::string::npos) << entry.path();
    }
  }
}

// With no log folder configured the file goes to a new folder of the user's
// own under $TMPDIR, never to a name another user could know in advance; the
// summary says where.
TEST_F(PreviewTest, WithNoLogFolderTheFileGoesToAPrivateFolder) {
  std::ofstream(demo_.Folder() + "/server/VelmoraS.ini")
      << "[DBE Setting]\r\nMainDBName=VELMORA\r\nMainServerName=sqlite:" << demo_.Folder()
      << "/data\r\n";
  const std::string temporary = demo_.Folder() + "/tmp/";
  fs::create_directories(temporary);
  const HostRun preview = RebuildAs("Q1", "Y", "--preview --json", "TMPDIR=" + temporary);
  const nlohmann::json object = nlohmann::json::parse(preview.out);
  const std::string file = object.at("differencesFile").get<std::string>();
  ASSERT_EQ(file.rfind(temporary + "rqx40-preview-", 0), 0u) << preview.out;
  EXPECT_EQ(fs::path(file).filename(), "Q1P-preview.csv");
  EXPECT_EQ(fs::status(fs::path(file).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(ReadWholeFile(file).rfind("\xEF\xBB\xBFtable,change,", 0), 0u);
  const HostRun text = RebuildAs("Q1", "Y", "--preview", "TMPDIR=" + temporary);
  EXPECT_NE(text.err.find(temporary + "rqx40-preview-"), std::string::npos) << text.err;
}

}  // namespace
}  // namespace kvl
