// ODBC drivers and data sources registered for the tests of one process: a
// temporary folder with its own odbcinst.ini and odbc.ini, made the driver
// manager's through ODBCSYSINI and ODBCINI (the machine's files are not
// touched). The driver manager reads these variables once per process, so there
// is one sandbox per process, removed when the process ends. Drivers are those
// of the Debian packages libsqliteodbc and tdsodbc; a test skips itself when one
// is missing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

namespace kvl::testing {

// The installed driver library of that file name, or nothing.
inline std::optional<std::string> FindOdbcDriver(const std::string& file) {
  namespace fs = std::filesystem;
  for (const char* root : {"/usr/lib", "/usr/local/lib", "/usr/lib64"}) {
    std::error_code ec;
    if (fs::exists(fs::path(root) / "odbc" / file, ec))
      return (fs::path(root) / "odbc" / file).string();
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      fs::path candidate = entry.path() / "odbc" / file;
      if (fs::exists(candidate, ec)) return candidate.string();
    }
  }
  return std::nullopt;
}

class OdbcSandbox {
 public:
  static OdbcSandbox& ForThisProcess() {
    static OdbcSandbox sandbox;
    return sandbox;
  }
  OdbcSandbox(const OdbcSandbox&) = delete;
  OdbcSandbox& operator=(const OdbcSandbox&) = delete;
  ~OdbcSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  bool HasSqliteDriver() const { return hasSqlite_; }
  bool HasFreeTdsDriver() const { return hasFreeTds_; }

  // A data source of the SQLite driver on that database file (replacing one of
  // the same name).
  void SetSqliteDsn(const std::string& dsn, const std::filesystem::path& database) {
    dsns_[dsn] = database.string();
    std::ofstream out(folder_ / "odbc.ini", std::ios::trunc);
    for (const auto& [name, file] : dsns_) {
      out << "[" << name << "]\nDriver=SQLite3\nDatabase=" << file << "\n\n";
    }
  }

 private:
  OdbcSandbox()
      : folder_(std::filesystem::temp_directory_path() /
                ("kvl-odbc-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    setenv("ODBCSYSINI", folder_.c_str(), 1);
    setenv("ODBCINI", (folder_ / "odbc.ini").c_str(), 1);
    std::ofstream drivers(folder_ / "odbcinst.ini");
    if (auto sqlite = FindOdbcDriver("libsqlite3odbc.so")) {
      drivers << "[SQLite3]\nDriver=" << *sqlite << "\n\n";
      hasSqlite_ = true;
    }
    if (auto tds = FindOdbcDriver("libtdsodbc.so")) {
      drivers << "[FreeTDS]\nDriver=" << *tds << "\n\n";
      hasFreeTds_ = true;
    }
    std::ofstream(folder_ / "odbc.ini").flush();
  }

  std::filesystem::path folder_;
  std::map<std::string, std::string> dsns_;
  bool hasSqlite_ = false;
  bool hasFreeTds_ = false;
};

}  // namespace kvl::testing
