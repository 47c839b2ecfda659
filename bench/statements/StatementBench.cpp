// Micro-benchmarks of what the rebuild does once per ledger row: execute a
// compiled 27-parameter insert with new values, and read a wide source row
// column by column through its field names. Figures, not a test:
//   build/bin/statement_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/KvADO.h"

namespace {

using kvl::TKvADOConnection;
using kvl::TKvADOQuery;
using kvl::Variant;

// A temporary folder with the main and the company database (ERP schema).
class Company {
 public:
  // Builds a unique folder with an empty MAIN database and a DEMO database created from erp.sql.
  // It then opens one connection whose data source is that folder and whose catalog is DEMO.
  Company() {
    char pattern[] = "/tmp/kvl-statement-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    // No statements run, so sqlite3_open simply creates the MAIN file.
    Create("MAIN", "");
    std::ifstream schema(std::string(KVL_SCHEMA_DIR) + "/erp.sql");
    std::stringstream text;
    text << schema.rdbuf();
    Create("DEMO", text.str());
    connection_.SetConnectionString(
        "Provider=SQLOLEDB.1;User ID=sa;Initial Catalog=DEMO;Data Source=sqlite:" + folder_);
    connection_.Open();
  }
  // The connection is closed before its database files are deleted.
  ~Company() {
    connection_.Close();
    std::filesystem::remove_all(folder_);
  }
  TKvADOConnection& Connection() { return connection_; }

 private:
  // The whole script runs in one sqlite3_exec call on a fresh file named after the database;
  // return codes are not checked.
  void Create(const std::string& name, const std::string& statements) {
    sqlite3* db = nullptr;
    sqlite3_open((folder_ + "/" + name + ".db").c_str(), &db);
    sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::string folder_;
  TKvADOConnection connection_;
};

const char* const kInsert =
    "INSERT INTO ACRLB(LB001,LB002,LB003,LB004,LB005,LB006,LB007,LB008,LB009,LB010,LB011,LB012,"
    "LB013,LB014,LB015,LB016,LB017,LB018,LB019,LB020,LB021,LB022,LB023,LB024,LB025,LB026,LB033) "
    "VALUES(:LB001,:LB002,:LB003,:LB004,:LB005,:LB006,:LB007,:LB008,:LB009,:LB010,:LB011,:LB012,"
    ":LB013,:LB014,:LB015,:LB016,:LB017,:LB018,:LB019,:LB020,:LB021,:LB022,:LB023,:LB024,:LB025,"
    ":LB026,:LB033)";

// Each iteration sets all 27 parameters and runs one insert. One transaction spans every iteration
// and is rolled back at the end, so no commit cost is measured and nothing stays in the table.
void BM_InsertLedgerRow(benchmark::State& state) {
  Company company;
  TKvADOQuery insert("InsertACRLB");
  insert.SetConnection(&company.Connection());
  insert.SetSQLText(kInsert);
  company.Connection().StartTransaction();
  int64_t number = 0;
  for (auto _ : state) {
    // Each iteration gets a new document number, e.g. SI1, SI2, so the key values differ between
    // rows.
    const std::string document = "SI" + std::to_string(++number);
    for (int i = 0; i < insert.ParamCount(); ++i) {
      kvl::TParam& param = insert.Params(i);
      // Parameter index 10 (LB011) is an integer, and indexes 12 to 18 (LB013 to LB019) are
      // floats, e.g. index 12 gives 1203.0. Index 2 (LB003) takes the document number and the rest
      // take "20240101".
      if (i == 10) {
        param.SetAsInteger(1);
      } else if (i >= 12 && i <= 18) {
        param.SetAsFloat(100.25 * static_cast<double>(i));
      } else {
        param.SetAsString(i == 2 ? document : "20240101");
      }
    }
    insert.ExecSQL();
  }
  company.Connection().Rollback();
  // Items are counted as iterations, so the reported rate is rows per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertLedgerRow);

// Loads 10000 rows outside the timed loop. Each iteration reads 18 columns of the current row by
// name as text, then moves to the next row.
void BM_ReadSourceRowByName(benchmark::State& state) {
  Company company;
  TKvADOQuery fill("fill");
  fill.SetConnection(&company.Connection());
  fill.SetSQLText(
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA029,TA030) VALUES "
      "('61',:N,'20240101','C1','Y',10.5,1.25)");
  company.Connection().StartTransaction();
  for (int n = 0; n < 10000; ++n) {
    // TA002 receives n as text, so the ORDER BY below sorts these numbers as strings.
    fill.Params(0).SetAsString(std::to_string(n));
    fill.ExecSQL();
  }
  const std::vector<std::string> columns = {"TA001", "TA002", "TA003", "TA004", "TA005", "TA009",
                                            "TA010", "TA015", "TA022", "TA029", "TA030", "TA038",
                                            "TA041", "TA042", "TA070", "TA079", "TA083", "TA100"};
  TKvADOQuery source("qryMain");
  source.SetConnection(&company.Connection());
  source.SetSQLText("SELECT ACRTA.* FROM ACRTA ORDER BY TA001,TA002");
  source.Open();
  for (auto _ : state) {
    // After the last of the 10000 rows the cursor goes back to the first, so any iteration count
    // can be served.
    if (source.Eof()) source.First();
    for (const std::string& column : columns) {
      benchmark::DoNotOptimize(source.FieldByName(column).AsString());
    }
    source.Next();
  }
  source.Close();
  // The rollback discards the filler rows along with the transaction.
  company.Connection().Rollback();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSourceRowByName);

}  // namespace

BENCHMARK_MAIN();
