// A database folder for the data-access tests: a fresh temporary folder holding
// the main database MAIN.db (system schema) and the company database DEMO.db
// (ERP schema), and a connection string that opens it with the SQLite engine.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/KvADO.h"

namespace kvl::testing {

inline std::string ReadSchema(const std::string& file) {
  std::ifstream in(std::string(KVL_SCHEMA_DIR) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates <folder>/<name>.db and runs the statements in it.
inline void CreateDatabase(const std::filesystem::path& folder, const std::string& name,
                           const std::string& statements) {
  sqlite3* db = nullptr;
  std::string path = (folder / (name + ".db")).string();
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps two runs of the same test (two build folders) apart.
    std::string name = std::string("kvl-data-") + info->test_suite_name() + "-" + info->name() +
                       "-" + std::to_string(::getpid());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    folder_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    CreateDatabase(folder_, "MAIN", ReadSchema("system.sql"));
    CreateDatabase(folder_, "DEMO", ReadSchema("erp.sql"));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string ConnectionString() const {
    return "Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;"
           "Initial Catalog=MAIN;Data Source=sqlite:" +
           folder_.string();
  }

  std::filesystem::path folder_;
};

// A data folder with an open connection `db_` and a query `query_` on it.
class ConnectedDataTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    db_.SetConnectionString(ConnectionString());
    db_.Open();
    query_.SetConnection(&db_);
  }

  TKvADOConnection db_{"dbBatch"};
  TKvADOQuery query_{"qryMain"};
};

}  // namespace kvl::testing
