// Values from the data and the options reach the terminal with their control
// characters shown escaped, through the real host: a ledger kind in a
// preview's summary, a company in the history. Nothing can retitle or clear
// the terminal, or forge a line of the host's own.
#include <gtest/gtest.h>

#include <string>

#include "batch/TestJobDatabase.h"
#include "server/DemoInstallation.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using testing::DemoInstallation;
using testing::HostRun;
using testing::TestJobDatabase;

bool HoldsControlCharacters(const std::string& text) {
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if ((code < 0x20 && c != '\n') || code == 0x7F) return true;
  }
  return false;
}

TEST(TerminalEscapesTest, AForgedKindInAPreviewIsShownEscaped) {
  const DemoInstallation demo;
  TestJobDatabase::Exec(demo.Company(),
                        "INSERT INTO ACRLB (LB001, LB005, LB020) VALUES "
                        "('\x1B]0;owned\x07\x1B[2J\nCommitted.', 'C00001', '20240201')");
  const HostRun preview = demo.Rebuild("P", "--preview");
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_FALSE(HoldsControlCharacters(preview.err)) << preview.err;
  EXPECT_NE(preview.err.find("\\x1B]0;owned\\x07\\x1B[2J\\nCommitted. (a kind the rebuild does "
                             "not write)"),
            std::string::npos)
      << preview.err;
  EXPECT_EQ(preview.err.find("\nCommitted."), std::string::npos) << preview.err;
}

TEST(TerminalEscapesTest, TheHistoryShowsACompanyWithALineBreakOnItsLine) {
  const DemoInstallation demo;
  const HostRun run = demo.Run(
      "--queue-id Q1 --company 'AC\nME\x1B[2J' --user DS --connection DEMO --run-tag T "
      "--job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]'");
  ASSERT_EQ(run.status, 0) << run.err;
  const HostRun history = testing::RunHost(demo.Folder(), "history",
                                           "KVL_REGISTRY_FILE=" + demo.Folder() + "/registry.reg");
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_FALSE(HoldsControlCharacters(history.out)) << history.out;
  EXPECT_NE(history.out.find("  AC\\nME\\x1B[2J (DEMO)  Q1T  commit  committed, exit 0"),
            std::string::npos)
      << history.out;
}

// An option value the host refuses is named as escaped as one it runs with.
TEST(TerminalEscapesTest, ARefusedOptionValueIsShownEscaped) {
  const DemoInstallation demo;
  for (const std::string& arguments :
       {std::string("'re\x1B[2Jrun'"), std::string("history --last '1\x1B[2J'")}) {
    const HostRun refused = testing::RunHost(demo.Folder(), arguments);
    EXPECT_EQ(refused.status, 2) << arguments;
    EXPECT_FALSE(HoldsControlCharacters(refused.err)) << refused.err;
    EXPECT_NE(refused.err.find("\\x1B[2J"), std::string::npos) << refused.err;
  }
}

}  // namespace
}  // namespace kvl
