// A throw-away installation for tests of batch runs: a folder with the main
// database SYS.db (system schema) and the company database COMP.db (ERP schema
// plus the test tables ITEMS and OUTBOX), and, on request, a registry file and a
// server configuration pointing at them, so that a job library finds its
// database as it does in production.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvl/Variant.h"

namespace kvl::testing {

// The run parameter array of a run on this installation's company COMP, with the
// job parameter list `jobParams` (its last two entries: log switch, sibling value).
inline Variant JobRunParams(std::vector<Variant> jobParams, std::string userId = "U1") {
  return Variant::ArrayOf({Variant("Q1"), Variant("C01"), Variant(std::move(userId)),
                           Variant::ArrayOf(std::move(jobParams)), Variant("COMP"), Variant("T1")});
}

class TestJobDatabase {
 public:
  TestJobDatabase() {
    char pattern[] = "/tmp/kvl-batch-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::filesystem::create_directories(LogFolder());
    Exec(SystemDb(), ReadFile(std::string(KVL_SCHEMA_DIR) + "/system.sql"));
    Exec(CompanyDb(), ReadFile(std::string(KVL_SCHEMA_DIR) + "/erp.sql"));
    Exec(CompanyDb(),
         "CREATE TABLE ITEMS (ID INTEGER PRIMARY KEY, A TEXT, B TEXT);"
         "CREATE TABLE OUTBOX (ID INTEGER);"
         "INSERT INTO ADMMF (MF001, MF004) VALUES ('U1', 'G1');");
  }
  ~TestJobDatabase() {
    if (!registryFile_.empty()) ::setenv("KVL_REGISTRY_FILE", "/nonexistent/registry.reg", 1);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TestJobDatabase(const TestJobDatabase&) = delete;
  TestJobDatabase& operator=(const TestJobDatabase&) = delete;

  const std::string& Folder() const { return folder_; }
  std::string SystemDb() const { return folder_ + "/SYS.db"; }
  std::string CompanyDb() const { return folder_ + "/COMP.db"; }
  std::string LogFolder() const { return folder_ + "/logs/"; }
  std::string ConnectionString() const {
    return "Data Source=sqlite:" + folder_ + ";Initial Catalog=SYS";
  }

  // Writes the registry file and VelmoraS.ini of a server installed in the
  // folder, and points KVL_REGISTRY_FILE at it until this object goes.
  void InstallServerConfiguration() {
    registryFile_ = folder_ + "/registry.reg";
    std::ofstream(registryFile_) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                 << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
                                 << "\"ServerPath\"=\"" << folder_ << "/\"\r\n";
    std::ofstream(folder_ + "/VelmoraS.ini")
        << "[DBE Setting]\r\nMainDBName=SYS\r\n"
        << "MainServerName=sqlite:" << folder_ << "\r\n"
        << "[BATCH Setting]\r\nBATCHPath=" << LogFolder() << "\r\n";
    ::setenv("KVL_REGISTRY_FILE", registryFile_.c_str(), 1);
  }

  static void Exec(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open(database.c_str(), &db);
    char* error = nullptr;
    const int rc =
        opened == SQLITE_OK ? sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) : opened;
    const std::string message = error ? error : (db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(database + ": " + message);
  }

  // The first column of every row of a query, as text ("NULL" for null).
  static std::vector<std::string> Column(const std::string& database, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> values;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        values.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
    }
    const std::string message = db ? sqlite3_errmsg(db) : "cannot open";
    const bool ok = statement != nullptr;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!ok) throw std::runtime_error(database + ": " + message);
    return values;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string folder_;
  std::string registryFile_;
};

}  // namespace kvl::testing
