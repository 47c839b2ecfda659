// A run through rqx-host on a client configured for a Traditional-Chinese
// interface: the progress window drawn on the terminal shows converted texts,
// and a host whose conversion library is missing reports the error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "batch/TestJobDatabase.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;
using testing::HostRun;
using testing::RunShell;
using testing::TestJobDatabase;

const std::string kRun =
    " run LIB --queue-id Q1 --company C01 --user U1 --connection COMP --run-tag R"
    " --job-params '[\"\", \"202401\", \"\", \"N\", \"\"]'";

// The server installation of `db` plus a client folder (the same folder) whose
// VelmoraC.ini asks for the Big5 interface, on a machine of ANSI code page `acp`.
void InstallTraditionalClient(TestJobDatabase& db, const std::string& acp) {
  db.InstallServerConfiguration();
  std::ofstream(db.Folder() + "/registry.reg", std::ios::app)
      << "\"ClientPath\"=\"" << db.Folder() << "/\"\r\n\r\n"
      << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage]\r\n"
      << "\"ACP\"=\"" << acp << "\"\r\n";
  std::ofstream(db.Folder() + "/VelmoraC.ini") << "[CodePage]\r\nUICodePage=950\r\n";
}

std::string WithLibrary(std::string arguments, const std::string& library) {
  arguments.replace(arguments.find("LIB"), 3, library);
  return arguments;
}

TEST(HostConversionTest, ProgressIsDrawnInTraditionalCharacters) {
  // The client asks for Traditional characters on a GB machine and on a Big5 one.
  for (const char* acp : {"936", "950"}) {
    TestJobDatabase db;
    InstallTraditionalClient(db, acp);
    // script(1) gives the host a terminal, so that it draws its progress bar.
    const std::string host = std::string(KVL_BUILD_BIN_DIR) + "/rqx-host" +
                             WithLibrary(kRun, std::string(KVL_BUILD_LIB_DIR) + "/RQX40S.so");
    const std::string command = db.Folder() + "/run.sh";
    std::ofstream(command) << host << "\n";
    const HostRun run = RunShell("COLUMNS=200 script -qec 'sh " + command + "' /dev/null 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    // The line names the step, converted as the window's label is.
    EXPECT_NE(run.out.find("2-1.取銷售發票"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("销售发票"), std::string::npos) << run.out;
  }
}

TEST(HostConversionTest, AMissingConversionLibraryIsReported) {
#ifdef KVL_SANITIZED_BUILD
  GTEST_SKIP() << "a sanitizer build links with RPATH, through which a copied host still finds "
                  "the build's Kvlanguage.so";
#endif
  TestJobDatabase db;
  InstallTraditionalClient(db, "936");
  // A host installation without Kvlanguage.so beside the libraries.
  const std::string root = db.Folder() + "/install";
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/lib");
  fs::copy_file(std::string(KVL_BUILD_BIN_DIR) + "/rqx-host", root + "/bin/rqx-host");
  for (const char* file : {"libkvl_platform.so", "RQX40S.so"}) {
    fs::copy_file(std::string(KVL_BUILD_LIB_DIR) + "/" + file, root + "/lib/" + file);
  }
  const HostRun run = RunShell("env -u LD_LIBRARY_PATH " + root + "/bin/rqx-host" +
                               WithLibrary(kRun, root + "/lib/RQX40S.so") + " 2>&1");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("Load Library Kvlanguage.so Error!"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ResultMessage: "), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kvl
