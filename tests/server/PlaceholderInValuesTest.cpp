// Values that hold "$$", the placeholder of the company database's tables, run
// through the real host on the demo company: a customer code and the audit
// values reach the statements as the values they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/TestJobDatabase.h"
#include "server/DemoInstallation.h"
#include "server/HostProcess.h"

namespace kvl {
namespace {

using testing::DemoInstallation;
using testing::HostRun;
using testing::TestJobDatabase;

// Every column of every table of the company that holds `from` gets `to`.
void RenameEverywhere(const std::string& database, const std::string& from, const std::string& to) {
  const std::vector<std::string> columns = TestJobDatabase::Column(
      database,
      "SELECT m.name || '.' || p.name FROM sqlite_master m, pragma_table_info(m.name) p "
      "WHERE m.type = 'table' AND p.type LIKE 'TEXT%'");
  std::string sql;
  for (const std::string& column : columns) {
    const std::string table = column.substr(0, column.find('.'));
    const std::string name = column.substr(column.find('.') + 1);
    sql +=
        "UPDATE " + table + " SET " + name + " = '" + to + "' WHERE " + name + " = '" + from + "';";
  }
  TestJobDatabase::Exec(database, sql);
}

// A customer's ledger rows from 2024 on, without the audit columns, in order.
std::vector<std::string> LedgerOf(const std::string& database, const std::string& customer) {
  const std::string where = " = '" + customer + "'";
  std::vector<std::string> rows = TestJobDatabase::Column(
      database,
      "SELECT 'B|' || LB001 || '|' || LB002 || '|' || LB003 || '|' || LB020 || '|' || "
      "LB019 FROM ACRLB WHERE LB020 >= '20240101' AND LB005" +
          where + " ORDER BY 1");
  const std::vector<std::string> writeOffs = TestJobDatabase::Column(
      database,
      "SELECT 'C|' || LC001 || '|' || LC002 || '|' || LC003 || '|' || LC029 || '|' || "
      "LC013 FROM ACRLC WHERE LC029 >= '20240101' AND LC006" +
          where + " ORDER BY 1");
  rows.insert(rows.end(), writeOffs.begin(), writeOffs.end());
  return rows;
}

TEST(PlaceholderInValuesTest, ACustomerCodeAndAuditValuesHoldingItAreWrittenAsGiven) {
  const DemoInstallation demo;
  RenameEverywhere(demo.Company(), "C00001", "C$$01");
  const HostRun full = demo.Rebuild("F", "");
  ASSERT_EQ(full.status, 0) << full.err;
  const std::vector<std::string> rebuilt = LedgerOf(demo.Company(), "C$$01");
  ASSERT_GT(rebuilt.size(), 10u);

  // The customer's ledger is lost (what the rebuild writes of it), then rebuilt
  // for that customer alone.
  TestJobDatabase::Exec(demo.Company(),
                        "DELETE FROM ACRLB WHERE LB005 = 'C$$01' AND LB020 >= '20240101';"
                        "DELETE FROM ACRLC WHERE LC006 = 'C$$01' AND LC029 >= '20240101' "
                        "AND LC002 NOT LIKE 'RQX%';");
  const HostRun one = demo.Run(
      "--queue-id Q1 --company 'AC$$ME' --user 'U$$1' --connection DEMO --run-tag C "
      "--job-params '[\"\", \"202401\", {\"list\": [\"C$$01\"]}, \"Y\", \"\"]'");
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_EQ(LedgerOf(demo.Company(), "C$$01"), rebuilt);
  EXPECT_EQ(TestJobDatabase::Column(
                demo.Company(),
                "SELECT DISTINCT COMPANY || '|' || CREATOR FROM ACRLB WHERE LB005 = 'C$$01' "
                "AND LB020 >= '20240101' UNION SELECT COMPANY || '|' || CREATOR FROM ACRLC "
                "WHERE LC006 = 'C$$01' AND LC029 >= '20240101' AND LC002 NOT LIKE 'RQX%'"),
            std::vector<std::string>{"AC$$ME|U$$1"});
}

}  // namespace
}  // namespace kvl
