// A FIFO where the host opens a file of its own: the history, the job library.
// Each is refused with what lies there, and nothing waits at it (a hang would
// end at the watchdog's 60 s with status 124). A sibling's library: see
// tests/batch/BatchSiblingsTest.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "server/DemoInstallation.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using testing::DemoInstallation;
using testing::HostRun;
namespace fs = std::filesystem;

constexpr const char* kWatchdog = "timeout 60";

void PutFifo(const std::string& path) {
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

TEST(FifoInTheWayTest, TheHistoryIsRefusedWhenItIsAFifo) {
  const DemoInstallation demo;
  const auto history = [&demo] {
    return testing::RunHost(demo.Folder(), "history",
                            "KVL_REGISTRY_FILE=" + demo.Folder() + "/registry.reg " + kWatchdog);
  };
  // A history whose journal is a FIFO: SQLite would wait there to read it.
  ASSERT_EQ(demo.Rebuild("J", "").status, 0);
  PutFifo(demo.LogFolder() + "rqx-history.db-journal");
  const HostRun journal = history();
  EXPECT_EQ(journal.status, 1) << journal.err;
  EXPECT_NE(journal.err.find("rqx-history.db-journal is a FIFO, not a file"), std::string::npos)
      << journal.err;
  fs::remove(demo.LogFolder() + "rqx-history.db-journal");

  PutFifo(demo.LogFolder() + "rqx-history.db");
  const HostRun fifo = history();
  EXPECT_EQ(fifo.status, 1) << fifo.err;
  EXPECT_NE(fifo.err.find("rqx-history.db is a FIFO, not a file"), std::string::npos) << fifo.err;

  // A run still ends with its result; only its record is not kept.
  const HostRun run = demo.Rebuild("H", "", kWatchdog);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("ResultCode: "), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("rqx-history.db is a FIFO"), std::string::npos) << run.err;
}

TEST(FifoInTheWayTest, AJobLibraryThatIsAFifoIsAUsageError) {
  const DemoInstallation demo;
  const std::string library = demo.Folder() + "/RQX40S.so";
  PutFifo(library);
  const HostRun run = testing::RunHost(
      demo.Folder(),
      "run " + library + " --connection DEMO --job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]'",
      "KVL_REGISTRY_FILE=" + demo.Folder() + "/registry.reg " + kWatchdog);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(library + " is a FIFO, not a file"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kvl
