// The rebuild through the ODBC engine on the SQLite ODBC driver, on a generated
// demo company: one line per mode (parameter arrays, single rows) with the
// seconds, the ledger rows written and the executions per written row, then
// the seconds the run would take on a network where every execution is a round
// trip of 0.5 ms (the measured seconds plus executions x 0.5 ms).
//
//   build/bin/odbc_bench [documents]      (default 20000)
//
// The driver is registered in a temporary odbcinst.ini through ODBCSYSINI; the
// machine's ODBC files are not read.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "data/OdbcEngine.h"
#include "rebuild/RQX40SD.h"

namespace fs = std::filesystem;

namespace {

// Looks one directory level below /usr/lib and /usr/local/lib for odbc/libsqlite3odbc.so and
// returns the first match. The error_code overloads make a missing root yield no entries instead
// of throwing. An empty result means no driver was found, and main stops on it.
std::string FindDriver() {
  for (const char* root : {"/usr/lib", "/usr/local/lib"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const fs::path candidate = entry.path() / "odbc" / "libsqlite3odbc.so";
      if (fs::exists(candidate, ec)) return candidate.string();
    }
  }
  return "";
}

// Sets the array size through KVL_ODBC_ARRAY_SIZE, regenerates the demo company so each mode
// starts from the same data, then times one batch run. The document count comes from
// KVL_BENCH_DOCUMENTS, which main sets before any call. Returns 1 only when the generator fails.
int RunOnce(const std::string& folder, const char* arraySize) {
  setenv("KVL_ODBC_ARRAY_SIZE", arraySize, 1);
  const std::string data = folder + "/data";
  const std::string make = "python3 " KVL_SOURCE_DIR
                           "/tools/demo/make-company.py --schema-dir " KVL_SOURCE_DIR
                           "/schema --data-dir " +
                           data + " --main VELMORA --company DEMO --documents " +
                           std::getenv("KVL_BENCH_DOCUMENTS") + " >/dev/null";
  if (std::system(make.c_str()) != 0) return 1;
  // The execution counters add up over the whole process, so each run reports the difference
  // between readings taken before and after it.
  const kvl::OdbcCounters before = kvl::OdbcExecutionCounters();
  // Timing starts after data generation, so only module construction and the batch run are
  // measured.
  const auto start = std::chrono::steady_clock::now();
  kvl::TdmRQX40 module(kvl::Edition::V90);
  // Job parameters with high bound 4: element 3 is "N", which turns the log off, and element 4 is
  // the last job value.
  const kvl::Variant job =
      kvl::Variant::ArrayOf({kvl::Variant(""), kvl::Variant("202301"), kvl::Variant(""),
                             kvl::Variant("N"), kvl::Variant("")});
  // The run parameter array in the interface order: queue id, company id, user id, job parameters,
  // company database, run tag.
  module.RunBatch(
      kvl::Variant::ArrayOf({kvl::Variant("B"), kvl::Variant("DEMO"), kvl::Variant("DS"), job,
                             kvl::Variant("DEMO"), kvl::Variant("ODBC")}));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const kvl::OdbcCounters after = kvl::OdbcExecutionCounters();
  const long long rows = after.insertRows - before.insertRows;
  const long long inserts = after.insertExecutions - before.insertExecutions;
  const long long updateRows = after.updateRows - before.updateRows;
  const long long updates = after.updateExecutions - before.updateExecutions;
  const long long all = after.executions - before.executions;
  // A ratio is printed as 0.0 when no rows were written. Example: 20000 rows and 40 insert
  // executions print 0.0020 per row.
  std::printf(
      "odbc sqlite-driver %-11s %8.2f s  %8lld rows  %8lld insert executions (%.4f per row)  "
      "%8lld updates in %lld executions  %8lld executions in all (%.4f per row)  %s\n",
      std::string(arraySize) == "1" ? "single-rows" : "arrays", seconds, rows, inserts,
      rows ? static_cast<double>(inserts) / static_cast<double>(rows) : 0.0, updateRows, updates,
      all, rows ? static_cast<double>(all) / static_cast<double>(rows) : 0.0,
      module.ResultMessage.c_str());
  // Example: 2.00 s measured with 40000 executions gives 2.00 + 40000 x 0.0005 = 22.00 s.
  constexpr double kRoundTripSeconds = 0.0005;
  std::printf("odbc sqlite-driver %-11s %8.2f s  with a round trip of 0.5 ms per execution\n",
              std::string(arraySize) == "1" ? "single-rows" : "arrays",
              seconds + static_cast<double>(all) * kRoundTripSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The document count is handed to RunOnce through the environment, defaulting to 20000.
  setenv("KVL_BENCH_DOCUMENTS", argc > 1 ? argv[1] : "20000", 1);
  const std::string driver = FindDriver();
  if (driver.empty()) {
    std::cerr << "odbc_bench: the SQLite ODBC driver (libsqliteodbc) is not installed\n";
    return 1;
  }
  // mkdtemp replaces the XXXXXX in place, so the string's own buffer must be writable.
  std::string pattern = (fs::temp_directory_path() / "kvl-odbc-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::string folder = pattern;
  fs::create_directories(folder + "/server");
  fs::create_directories(folder + "/logs");
  // Registers the driver under the name SQLite3; ODBCSYSINI below makes the driver manager read
  // this folder.
  std::ofstream(folder + "/odbcinst.ini") << "[SQLite3]\nDriver=" << driver << "\n";
  // The data source RQX40BENCH points at VELMORA.db in the data folder that the generator fills.
  std::ofstream(folder + "/odbc.ini")
      << "[RQX40BENCH]\nDriver=SQLite3\nDatabase=" << folder << "/data/VELMORA.db\n";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
  std::ofstream(folder + "/registry.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n"
      << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n\"ServerPath\"=\"" << folder
      << "/server\"\r\n";
  // MainServerName odbc:RQX40BENCH sends the main connection through the data source above, and
  // BATCHPath keeps batch logs inside the temporary folder.
  std::ofstream(folder + "/server/VelmoraS.ini")
      << "[DBE Setting]\nMainUserName=sa\nMainDBType=MSSQL\nMainDBName=VELMORA\n"
      << "MainServerName=odbc:RQX40BENCH\n[BATCH Setting]\nBATCHPath=" << folder << "/logs/\n";
  setenv("KVL_REGISTRY_FILE", (folder + "/registry.reg").c_str(), 1);
  // The array mode runs first; the single-row mode runs only if it succeeded.
  int rc = RunOnce(folder, "1000");
  if (rc == 0) rc = RunOnce(folder, "1");
  std::error_code ignored;
  // The folder is removed whatever the outcome, and removal errors are ignored.
  fs::remove_all(folder, ignored);
  return rc;
}
