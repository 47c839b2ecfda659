// rqx-host run --report: the page of a committed run and of a preview of a
// damaged ledger, written by the real host on the demo company; the page's
// handling of a long preview file and where the page goes, in-process.
#include "RunReportPage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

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

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(RunReportPageTest, EscapesEveryCharacterThatIsMarkup) {
  EXPECT_EQ(host::HtmlEscaped("a&b<c>d\"e'f 中"), "a&amp;b&lt;c&gt;d&quot;e&#39;f 中");
  EXPECT_EQ(host::HtmlEscaped("x\xFF<"), "x\xEF\xBF\xBD&lt;");
}

// The log folder when it is one of this system's; else the preview file's
// folder; else a new private folder under $TMPDIR.
TEST(RunReportPageTest, ThePageGoesBesideTheLogElseBesideThePreviewFile) {
  const struct {
    nlohmann::json report;
    std::string folder;
  } cases[] = {
      {{{"logFolder", "/srv/logs"}, {"differencesFile", "/tmp/x/Q1P-preview.csv"}}, "/srv/logs/"},
      {{{"logFolder", ""}, {"differencesFile", "/tmp/x/Q1P-preview.csv"}}, "/tmp/x/"},
      {{{"logFolder", "C:\\logs\\"}, {"differencesFile", "/tmp/y/Q1P-preview.csv"}}, "/tmp/y/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::ReportPageFolder(c.report), c.folder) << c.report.dump();
  }
  const fs::path temporary = fs::temp_directory_path();
  const std::string folder = host::ReportPageFolder(nlohmann::json{{"logFolder", ""}});
  EXPECT_NE(folder.find("rqx-host-report-"), std::string::npos) << folder;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove_all(folder);
}

// A preview file of more rows than the page shows: the page keeps the first
// ones, says how many it leaves out, and reads quoted fields whole.
TEST(RunReportPageTest, APageShowsTheFirstRowsOfALongPreviewFile) {
  char pattern[] = "/tmp/kvl-page-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = std::string(pattern) + "/";
  const std::string csv = folder + "Q1P-preview.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    out << "\xEF\xBB\xBFtable,change,LB001,LB002,LB003,LB005,LB010\r\n";
    out << "ACRLB,removed,3,61,001,C00001,\"a, \"\"quoted\"\"\r\nremark\"\r\n";
    for (size_t i = 1; i < host::kPageRowLimit + 5; ++i) {
      out << "ACRLB,added,1,23," << i << ",C0000" << i % 3 << ",\r\n";
    }
  }
  host::RunOptions options;
  options.preview = true;
  host::RunOutcome outcome;
  outcome.preview = true;
  outcome.status = host::kStatusPreview;
  outcome.report = {{"differencesFile", csv}, {"logFile", folder + "Q1P.log"}};
  const std::string page = host::RunReportPageHtml(options, outcome, folder);
  EXPECT_NE(page.find("The first 1000 of 1005 differing rows are shown"), std::string::npos);
  EXPECT_EQ(Occurrences(page, "<tr class=\"added\">") + Occurrences(page, "<tr class=\"removed\">"),
            host::kPageRowLimit);
  EXPECT_NE(page.find("LB010=a, &quot;quoted&quot;\r\nremark"), std::string::npos);
  EXPECT_NE(page.find("<h3>Customer C00001</h3>"), std::string::npos);
  EXPECT_NE(page.find("<caption>Document 61-001</caption>"), std::string::npos);
  EXPECT_NE(page.find("3 receipts"), std::string::npos);
  EXPECT_NE(page.find("href=\"Q1P-preview.csv\""), std::string::npos);
  EXPECT_NE(page.find("href=\"Q1P.log\""), std::string::npos);
  fs::remove_all(folder);
}

class RunReportPageRunTest : public ::testing::Test {
 protected:
  DemoInstallation demo_;
};

// A committed run: the page names the outcome, the parameters, the ledger
// tables, one bar per step the run timed, what became of step 3, and links
// the log by its name beside the page.
TEST_F(RunReportPageRunTest, ACommittedRunHasItsPage) {
  const HostRun run = demo_.Rebuild("R", "--report --json");
  ASSERT_EQ(run.status, 0) << run.err;
  const nlohmann::json object = nlohmann::json::parse(run.out);
  const std::string file = demo_.LogFolder() + "Q1R-report.html";
  EXPECT_EQ(object.at("reportFile"), file);
  EXPECT_TRUE(object.at("reportError").is_null());
  const std::string page = ReadWholeFile(file);
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("id=\"outcome\">Committed.</p>"), std::string::npos);
  for (const char* text :
       {"<td>DEMO</td>", "<td>Q1</td>", "<td>R</td>", "<td>DS</td>", "<td>9.0</td>",
        "<td>ACRLB</td>", "<td>ACRLC</td>", "[&quot;&quot;, &quot;202401&quot;"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // Step 1, step 2 with its eight sub-steps, step 3.
  const nlohmann::json& steps = object.at("steps");
  ASSERT_EQ(steps.size(), 11u) << steps.dump();
  EXPECT_EQ(steps[0].at("title").get<std::string>().rfind("1.", 0), 0u);
  EXPECT_EQ(steps[2].at("level"), 2);
  EXPECT_EQ(steps[10].at("title").get<std::string>().rfind("3.", 0), 0u);
  for (const auto& step : steps) EXPECT_GE(step.at("seconds").get<double>(), 0) << step.dump();
  EXPECT_EQ(Occurrences(page, "<svg"), 1u);
  EXPECT_EQ(Occurrences(page, "<rect class=\"bar"), steps.size());
  EXPECT_NE(page.find(host::HtmlEscaped(steps[1].at("title").get<std::string>())),
            std::string::npos);
  // Step 3 as the run decided: left out (and why), or run.
  std::string stepThree = "ran: the monthly statistics";
  for (const auto& skipped : object.at("skipped")) {
    if (skipped.at("step") == "3") {
      stepThree = "left out: " + host::HtmlEscaped(skipped.at("reason").get<std::string>());
    }
  }
  EXPECT_NE(page.find("Step 3 (monthly statistics)</td><td>" + stepThree), std::string::npos)
      << page;
  EXPECT_NE(page.find("did not wait for another rebuild"), std::string::npos);
  const std::string log = fs::path(object.at("logFile").get<std::string>()).filename();
  EXPECT_NE(page.find("href=\"" + log + "\""), std::string::npos) << log;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));  // no assets

  const HostRun text = demo_.Rebuild("R", "--report");
  EXPECT_NE(text.err.find("Report: " + file + "\n"), std::string::npos) << text.err;
  const HostRun without = demo_.Rebuild("S", "--json");
  EXPECT_TRUE(nlohmann::json::parse(without.out).at("reportFile").is_null());
  EXPECT_FALSE(fs::exists(demo_.LogFolder() + "Q1S-report.html"));
}

// A queue id and run tag that make no file name: no page anywhere, the
// summary and the JSON say why, and the run's result is as without --report.
TEST_F(RunReportPageRunTest, AQueueIdThatMakesNoFileNameWritesNoPage) {
  fs::create_directories(demo_.Folder() + "/outside");
  const std::string options =
      "--queue-id ../outside/Q --company DEMO --user DS --connection DEMO --run-tag R "
      "--job-params '[\"\", \"202401\", \"\", \"N\", \"\"]' ";
  const HostRun plain = demo_.Run(options + "--json");
  const HostRun run = demo_.Run(options + "--report --json");
  EXPECT_EQ(run.status, plain.status) << run.err;
  const nlohmann::json object = nlohmann::json::parse(run.out);
  EXPECT_TRUE(object.at("reportFile").is_null());
  EXPECT_NE(object.at("reportError")
                .get<std::string>()
                .find("its name [../outside/QR-report.html] (queue id and run tag) cannot be used"),
            std::string::npos)
      << run.out;
  const HostRun text = demo_.Run(options + "--report");
  EXPECT_NE(text.err.find("No report: its name"), std::string::npos) << text.err;
  for (const auto& entry : fs::recursive_directory_iterator(demo_.Folder())) {
    EXPECT_EQ(entry.path().string().find("report.html"), std::string::npos) << entry.path();
  }
}

// A preview of a ledger damaged by hand, one row given a customer code that is
// markup: the page lists the differing rows by customer and document, escapes
// the code everywhere, and links the preview file.
TEST_F(RunReportPageRunTest, APreviewPageListsTheDifferingRowsEscaped) {
  ASSERT_EQ(demo_.Rebuild("P", "").status, 0);
  TestJobDatabase::Exec(demo_.Company(),
                        "UPDATE ACRLB SET LB005 = '<script>alert(\"x\")</script>&''' "
                        "WHERE rowid = (SELECT MIN(rowid) FROM ACRLB "
                        "  WHERE LB020 >= '20240101' AND LB002 = '61');");
  const HostRun preview = demo_.Rebuild("P", "--preview --report --json");
  ASSERT_EQ(preview.status, 0) << preview.err;
  const nlohmann::json object = nlohmann::json::parse(preview.out);
  ASSERT_EQ(object.at("agrees"), false) << preview.out;
  const std::string page = ReadWholeFile(object.at("reportFile").get<std::string>());
  EXPECT_NE(page.find("id=\"outcome\">Preview: the comparison completed and nothing was written."),
            std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(
      page.find("<h3>Customer &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;</h3>"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("<p>2 differing rows.</p>"), std::string::npos);
  // The customer is no part of the row's key: the row changed.
  EXPECT_EQ(Occurrences(page, "<tr class=\"changed-from\">"), 1u);
  EXPECT_EQ(Occurrences(page, "<tr class=\"changed-to\">"), 1u);
  EXPECT_NE(page.find("1 sales invoices"), std::string::npos);
  EXPECT_NE(page.find("<th>Removed</th>"), std::string::npos);
  EXPECT_NE(page.find("href=\"Q1P-preview.csv\""), std::string::npos);
  EXPECT_NE(page.find("left out: a preview writes nothing"), std::string::npos);
}

// The page of a preview in a real browser (headless Chromium): the rendered
// document has the tables, the chart with its bars and the markup-like
// customer code as text, and the screenshot is not blank.
TEST_F(RunReportPageRunTest, ThePageRendersInABrowser) {
  const std::string browser = "/usr/bin/chromium";
  if (!fs::exists(browser)) {
    GTEST_SKIP() << browser << " is not installed (apt-get install chromium): the page was "
                 << "not rendered";
  }
  ASSERT_EQ(demo_.Rebuild("P", "").status, 0);
  TestJobDatabase::Exec(demo_.Company(),
                        "UPDATE ACRLB SET LB005 = '<b>C&Co</b>' "
                        "WHERE rowid = (SELECT MIN(rowid) FROM ACRLB "
                        "  WHERE LB020 >= '20240101' AND LB002 = '61');");
  const HostRun preview = demo_.Rebuild("P", "--preview --report --json");
  ASSERT_EQ(preview.status, 0) << preview.err;
  const nlohmann::json object = nlohmann::json::parse(preview.out);
  const std::string page = object.at("reportFile").get<std::string>();
  const std::string chrome =
      "timeout 120 " + browser +
      " --headless --disable-gpu --no-sandbox --user-data-dir=" + demo_.Folder() + "/browser ";

  const HostRun dom = testing::RunShell(chrome + "--dump-dom 'file://" + page + "' 2>/dev/null");
  ASSERT_EQ(dom.status, 0);
  // Parameters, ledger, lock and step 3, and the document under the customer
  // code of the row removed and under that of the row added.
  EXPECT_EQ(Occurrences(dom.out, "<table"), 5u) << dom.out;
  EXPECT_EQ(Occurrences(dom.out, "<svg"), 1u);
  EXPECT_EQ(Occurrences(dom.out, "<rect class=\"bar"), object.at("steps").size());
  EXPECT_NE(dom.out.find("Customer &lt;b&gt;C&amp;Co&lt;/b&gt;"), std::string::npos) << dom.out;
  EXPECT_EQ(dom.out.find("<b>"), std::string::npos);

  const std::string png = demo_.Folder() + "/page.png";
  const HostRun shot =
      testing::RunShell(chrome + "--screenshot=" + png + " --window-size=1200,1600 'file://" +
                        page + "' >/dev/null 2>&1");
  ASSERT_EQ(shot.status, 0);
  // The image's size and how varied its rows are: a blank page has one kind
  // of row, whatever its filters.
  const std::string script = demo_.Folder() + "/png.py";
  std::ofstream(script) << R"(import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
at, idat, width, height = 8, b'', 0, 0
while at < len(data):
    length, kind = struct.unpack('>I4s', data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b'IHDR':
        width, height = struct.unpack('>II', body[:8])
    elif kind == b'IDAT':
        idat += body
    at += 12 + length
raw = zlib.decompress(idat)
stride = len(raw) // height
rows = {raw[y * stride:(y + 1) * stride] for y in range(height)}
print(width, height, len(rows), len(set(raw)))
)";
  const HostRun figures = testing::RunShell("python3 " + script + " " + png);
  ASSERT_EQ(figures.status, 0) << figures.out;
  std::istringstream in(figures.out);
  int width = 0, height = 0, distinctRows = 0, distinctBytes = 0;
  in >> width >> height >> distinctRows >> distinctBytes;
  EXPECT_EQ(width, 1200);
  EXPECT_EQ(height, 1600);
  EXPECT_GT(distinctRows, 200) << figures.out;
  EXPECT_GT(distinctBytes, 32) << figures.out;
}

}  // namespace
}  // namespace kvl
