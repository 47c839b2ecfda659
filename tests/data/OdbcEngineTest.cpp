// The ODBC engine: connection strings for every Data Source form, and the data
// -access components through the SQLite ODBC driver on real database files
// (parameters, three-part names, counting, transactions, parameter arrays), and a
// failed connection to a closed SQL Server port.
#include "data/OdbcEngine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "data/DataFixture.h"
#include "data/KvADO.h"
#include "support/OdbcSandbox.h"

namespace kvl {
namespace {

TEST(OdbcConnectionStringTest, EachDataSourceForm) {
  struct Case {
    const char* dataSource;
    const char* user;
    const char* password;
    const char* expected;
  };
  const Case cases[] = {
      {"odbc:Ledger", "sa", "pw",  //
       "DSN=Ledger;UID=sa;PWD=pw;"},
      {"ODBC:Ledger", "", "",  //
       "DSN=Ledger;"},
      {"db01", "sa", "pw",
       "DRIVER=FreeTDS;SERVER=db01;PORT=1433;DATABASE=MAIN;UID=sa;PWD=pw;TDS_Version=7.4;"
       "ClientCharset=UTF-8;"},
      {"db01\\ERP", "sa", "",
       "DRIVER=FreeTDS;SERVER=db01\\ERP;DATABASE=MAIN;UID=sa;TDS_Version=7.4;ClientCharset=UTF-8;"},
      {" db01 , 1533 ", "sa", "",
       "DRIVER=FreeTDS;SERVER=db01;PORT=1533;DATABASE=MAIN;UID=sa;TDS_Version=7.4;"
       "ClientCharset=UTF-8;"},
      {"db01", "sa", "a;b}c{d",
       "DRIVER=FreeTDS;SERVER=db01;PORT=1433;DATABASE=MAIN;UID=sa;PWD={a;b}}c{d};TDS_Version=7.4;"
       "ClientCharset=UTF-8;"},
      {"db01", "sa", " 'quoted\" ",
       "DRIVER=FreeTDS;SERVER=db01;PORT=1433;DATABASE=MAIN;UID=sa;PWD={ 'quoted\" };"
       "TDS_Version=7.4;ClientCharset=UTF-8;"},
  };
  for (const Case& c : cases) {
    ConnectionSettings settings;
    settings.dataSource = c.dataSource;
    settings.initialCatalog = "MAIN";
    settings.userId = c.user;
    settings.password = c.password;
    EXPECT_EQ(OdbcConnectionString(settings, "FreeTDS"), c.expected) << c.dataSource;
  }
}

TEST(DescribeEngineTest, NamesEngineAndDriverWithoutThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"Data Source=sqlite:/srv/data;Initial Catalog=MAIN",
       "embedded SQLite, main database "
       "/srv/data/MAIN.db"},
      {"Data Source=odbc:Ledger;User ID=sa;Password=secret",
       "ODBC data source 'Ledger' (SQL Server or SQLite, as its driver reports), connection "
       "DSN=Ledger;UID=sa;PWD=********;"},
      {"Data Source=db01\\ERP;User ID=sa;Password=secret",
       "SQL Server over ODBC, driver 'FreeTDS', connection DRIVER=FreeTDS;SERVER=db01\\ERP;"
       "UID=sa;PWD=********;TDS_Version=7.4;ClientCharset=UTF-8;"},
      {"Data Source=;Initial Catalog=MAIN", "none: the connection string has no Data Source"},
  };
  for (const auto& [connection, expected] : cases) {
    EXPECT_EQ(DescribeEngine(ParseConnectionString(connection), RunSettings{}), expected)
        << connection;
  }
  RunSettings otherDriver;
  otherDriver.odbcDriver = "ODBC Driver 18 for SQL Server";
  EXPECT_EQ(DescribeEngine(ParseConnectionString("Data Source=db01;User ID=sa"), otherDriver),
            "SQL Server over ODBC, driver 'ODBC Driver 18 for SQL Server', connection "
            "DRIVER=ODBC Driver 18 for SQL Server;SERVER=db01;PORT=1433;UID=sa;TDS_Version=7.4;"
            "ClientCharset=UTF-8;");
}

TEST(OdbcConnectTest, AClosedServerPortFailsQuicklyNamingTheServer) {
  testing::OdbcSandbox& sandbox = testing::OdbcSandbox::ForThisProcess();
  if (!sandbox.HasFreeTdsDriver()) GTEST_SKIP() << "FreeTDS ODBC driver (tdsodbc) not installed";
  TKvADOConnection db;
  db.SetConnectionString("User ID=sa;Password=x;Initial Catalog=MAIN;Data Source=127.0.0.1,1");
  const auto start = std::chrono::steady_clock::now();
  try {
    db.Open();
    ADD_FAILURE() << "connected to a closed port";
  } catch (const EDBEngineError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("SQL Server '127.0.0.1,1'"), std::string::npos) << message;
    EXPECT_NE(message.find("SQLSTATE 08"), std::string::npos) << message;
    ASSERT_FALSE(e.Entries().empty());
    EXPECT_EQ(e.Entries().front().sqlState.substr(0, 2), "08");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(16));
}

// The data-access components on the SQLite ODBC driver, on the main and the
// company database of a DataFolderTest.
class OdbcSqliteTest : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    testing::OdbcSandbox& sandbox = testing::OdbcSandbox::ForThisProcess();
    if (!sandbox.HasSqliteDriver()) GTEST_SKIP() << "SQLite ODBC driver not installed";
    // The driver manager keeps what it read of odbc.ini: a new name per test.
    static int tests = 0;
    dsn_ = "KVLTEST" + std::to_string(++tests);
    sandbox.SetSqliteDsn(dsn_, folder_ / "MAIN.db");
    Open();
  }
  void TearDown() override {
    query_.SetConnection(nullptr);
    db_.Close();
    DataFolderTest::TearDown();
  }

  // Reopens the connection, sending `arraySize` rows per parameter array.
  void Open(size_t arraySize = RunSettings{}.odbcArraySize) {
    db_.Close();
    RunSettings settings;
    settings.odbcArraySize = arraySize;
    db_.SetRunSettings(settings);
    db_.SetConnectionString("User ID=sa;Initial Catalog=MAIN;Data Source=odbc:" + dsn_);
    db_.Open();
    // The company database is attached before a transaction (as a batch job does).
    db_.UseDatabase("DEMO", std::chrono::seconds(1));
    query_.SetConnection(&db_);
  }

  void Exec(const std::string& sql) {
    query_.SetSQLText(sql);
    query_.ExecSQL();
  }

  std::string Column(const std::string& sql) {
    TKvADOQuery read;
    read.SetConnection(&db_);
    read.SetSQLText(sql);
    read.Open();
    std::string out;
    for (; !read.Eof(); read.Next()) out += read.Fields(0).AsString() + "|";
    return out;
  }

  // A trigger that refuses a ledger row with LB001 'FAIL' ("row refused").
  void RefuseRowsMarkedFail() {
    testing::CreateDatabase(folder_, "DEMO",
                            "CREATE TRIGGER refuse BEFORE INSERT ON ACRLB WHEN NEW.LB001='FAIL' "
                            "BEGIN SELECT RAISE(ABORT, 'row refused'); END;");
    Open();
  }

  // Inserts `count` ledger rows LB001 '1', LB002 '61', LB003 the row number
  // (counted on from the rows inserted before).
  void InsertRows(int count, int failAt = -1) {
    const std::string insert =
        "INSERT INTO DEMO.dbo.ACRLB (LB001, LB002, LB003, LB008) VALUES (:K, :T, :N, :A)";
    if (query_.SQLText() != insert) query_.SetSQLText(insert);
    for (int i = 1; i <= count; ++i) {
      query_.ParamByName("K").SetAsString(i == failAt ? "FAIL" : "1");
      query_.ParamByName("T").SetAsString("61");
      query_.ParamByName("N").SetAsString(std::to_string(++inserted_));
      query_.ParamByName("A").SetAsFloat(i * 0.5);
      query_.ExecSQL();
    }
  }

  std::string dsn_;
  int inserted_ = 0;
  TKvADOConnection db_{"dbBatch"};
  TKvADOQuery query_{"qryMain"};
};

TEST_F(OdbcSqliteTest, ParametersNamesAndTranslationRunOnTheDriver) {
  Exec("INSERT INTO DEMO..CMSMQ (MQ001, MQ002, MQ003, FLAG) VALUES ('61  ', 'receipt', '63', 1)");
  Exec("INSERT INTO DEMO.dbo.CMSMQ (MQ001, MQ002, MQ003, FLAG) VALUES ('6C', 'adv', '6C', 2)");
  // A name that appears twice is bound at each place; trailing blanks do not count.
  query_.SetSQLText(
      "SELECT MQ002 + '-' + RTRIM(MQ001) AS X FROM DEMO.dbo.CMSMQ WHERE MQ001 = :C OR MQ003 = :C "
      "ORDER BY MQ001");
  ASSERT_EQ(query_.ParamCount(), 1);
  query_.ParamByName("C").SetAsString("61");
  query_.Open();
  ASSERT_FALSE(query_.Eof());
  EXPECT_EQ(query_.FieldByName("X").AsString(), "receipt-61");
  EXPECT_EQ(query_.RecordCount(), 1);
  query_.Close();
  EXPECT_EQ(Column("SELECT TOP 1 LEN('ab  ') + CHARINDEX('b', 'abc') FROM DEMO.dbo.CMSMQ"), "4|");
  EXPECT_EQ(Column("SELECT MQ001 FROM DEMO..CMSMQ WHERE MQ001 BETWEEN '61' AND '61'"), "61  |");
  EXPECT_EQ(Column("SELECT FLAG FROM DEMO..CMSMQ WHERE MQ003 = '6C'"), "2|");
}

TEST_F(OdbcSqliteTest, RecordCountOfOrderedAndTerminatedStatements) {
  InsertRows(5);
  const char* const statements[] = {
      "SELECT LB003 FROM DEMO.dbo.ACRLB WHERE LB008 > :A ORDER BY LB003 DESC",
      "SELECT LB003 FROM DEMO.dbo.ACRLB WHERE LB008 > :A ORDER BY LB003;",
      "SELECT LB003 FROM DEMO.dbo.ACRLB WHERE LB008 > :A AND LB003 IN (SELECT TOP 9 LB003 FROM "
      "DEMO.dbo.ACRLB ORDER BY LB003) ORDER BY (LB003) ;  ",
  };
  for (const char* sql : statements) {
    query_.SetSQLText(sql);
    query_.ParamByName("A").SetAsFloat(1.0);
    query_.Open();
    EXPECT_EQ(query_.RecordCount(), 3) << sql;
    query_.Close();
  }
}

// On the driver as on the embedded engine, a transaction reaches the companies
// used before it began and leaves the folder's other company files alone.
TEST_F(OdbcSqliteTest, ATransactionReachesOnlyTheCompaniesUsedBeforeIt) {
  testing::CreateDatabase(folder_, "OTHER", testing::ReadSchema("erp.sql"));
  db_.StartTransaction();
  Exec("INSERT INTO DEMO.dbo.ACRMB (MB001) VALUES ('C1')");
  try {
    Exec("INSERT INTO OTHER.dbo.ACRMB (MB001) VALUES ('C1')");
    ADD_FAILURE() << "reached a database not used before the transaction";
  } catch (const EDBEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("Database 'OTHER' was not attached before"),
              std::string::npos)
        << e.what();
  }
  // Another connection writes and commits the other company meanwhile.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder_ / "OTHER.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 100);
  EXPECT_EQ(
      sqlite3_exec(other, "INSERT INTO ACRMB (MB001) VALUES ('C2')", nullptr, nullptr, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(other);
  sqlite3_close(other);
  db_.Commit();
  db_.UseDatabase("OTHER", std::chrono::seconds(1));
  EXPECT_EQ(Column("SELECT MB001 FROM OTHER.dbo.ACRMB"), "C2|");
  EXPECT_EQ(Column("SELECT MB001 FROM DEMO.dbo.ACRMB"), "C1|");
}

TEST_F(OdbcSqliteTest, InsertsGoAsArraysAndAreSentBeforeAnythingElse) {
  db_.StartTransaction();
  const OdbcCounters before = OdbcExecutionCounters();
  InsertRows(2500);
  // Reading the table sends the queue first.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM DEMO.dbo.ACRLB"), "2500|");
  db_.Commit();
  const OdbcCounters after = OdbcExecutionCounters();
  EXPECT_EQ(after.insertRows - before.insertRows, 2500);
  EXPECT_EQ(after.insertExecutions - before.insertExecutions, 3);  // 1000 + 1000 + 500
  EXPECT_EQ(Column("SELECT SUM(LB008) FROM DEMO.dbo.ACRLB"), "1563125|");
}

TEST_F(OdbcSqliteTest, QueuesWaitForWhatCouldSeeThemOnly) {
  Exec("INSERT INTO DEMO..CMSMQ (MQ001, MQ002, MQ003, FLAG) VALUES ('61', 'invoice', '61', 1)");
  TKvADOQuery writeOff("InsertACRLC");
  writeOff.SetConnection(&db_);
  writeOff.SetSQLText("INSERT INTO DEMO.dbo.ACRLC (LC001, LC002, LC013) VALUES ('1', :K, :A)");
  db_.StartTransaction();
  const OdbcCounters before = OdbcExecutionCounters();
  for (int i = 1; i <= 300; ++i) {
    // A read of another table and an insert into another table leave the queue.
    EXPECT_EQ(Column("SELECT MQ002 FROM DEMO.dbo.CMSMQ WHERE MQ001 = '61'"), "invoice|");
    InsertRows(1);
    writeOff.ParamByName("K").SetAsString("61-" + std::to_string(i));
    // Whole and fractional amounts go in one array.
    if (i % 2 == 0) {
      writeOff.ParamByName("A").SetAsInteger(i);
    } else {
      writeOff.ParamByName("A").SetAsFloat(i + 0.25);
    }
    writeOff.ExecSQL();
  }
  // A read of a queued table sees every row.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM DEMO.dbo.ACRLC"), "300|");
  EXPECT_EQ(Column("SELECT SUM(LC013) FROM DEMO.dbo.ACRLC"), "45187.5|");
  db_.Commit();
  const OdbcCounters after = OdbcExecutionCounters();
  EXPECT_EQ(after.insertRows - before.insertRows, 600);
  EXPECT_EQ(after.insertExecutions - before.insertExecutions, 2);
  EXPECT_EQ(Column("SELECT COUNT(*) FROM DEMO.dbo.ACRLB"), "300|");
}

TEST_F(OdbcSqliteTest, AKeyedReadWaitsOnlyForQueuedRowsItCouldSee) {
  // Five rows queued: LB001 '1', LB002 '61', LB003 '1'..'5', LB008 0.5..2.5.
  struct Case {
    const char* where;
    const char* text;  // the value of :V, or nullptr for `number`
    double number;
    const char* count;  // what the read finds
    bool sends;         // whether the queue goes first
  };
  const Case cases[] = {
      {"LB002 = :V AND LB003 = '9'", "61", 0, "0|", false},
      {"LB003 = :V", "3", 0, "1|", true},
      {"A.LB003 = :V AND A.LB001 = '1'", "7", 0, "0|", false},
      {":V = LB003", "7", 0, "0|", false},
      {"a.lb003 = :V", "9", 0, "0|", false},
      // Values that a server's collation or the column's kind may take as equal.
      {"LB003 = :V", "3  ", 0, "1|", true},
      {"LB003 = :V", "\xef\xbc\x93", 0, "0|", true},  // a full-width 3
      {"LB003 = :V", "3-", 0, "0|", true},
      {"LB008 = :V", nullptr, 9, "0|", true},  // a number column
      {"LB008 = :V", "9", 0, "0|", true},
      {"LB001 = 'x' OR LB003 = :V", "3", 0, "1|", true},
      {"LB003 = :V AND LB002 IN (SELECT LB002 FROM DEMO.dbo.ACRLB)", "7", 0, "0|", true},
      {"LB003 = :V AND LB002 IN (SELECT X.LB002 FROM DEMO.dbo.ACRLB X)", "7", 0, "0|", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    db_.StartTransaction();
    inserted_ = 0;
    InsertRows(5);
    TKvADOQuery read("qryTemp");
    read.SetConnection(&db_);
    read.SetSQLText(std::string("SELECT COUNT(*) FROM DEMO.dbo.ACRLB A WHERE ") + c.where);
    if (c.text) {
      read.ParamByName("V").SetAsString(c.text);
    } else {
      read.ParamByName("V").SetAsFloat(c.number);
    }
    const OdbcCounters before = OdbcExecutionCounters();
    read.Open();
    const OdbcCounters after = OdbcExecutionCounters();
    EXPECT_EQ(read.Fields(0).AsString() + "|", c.count);
    EXPECT_EQ(after.insertExecutions - before.insertExecutions, c.sends ? 1 : 0);
    read.Close();
    db_.Commit();
    EXPECT_EQ(Column("SELECT COUNT(*) FROM DEMO.dbo.ACRLB A WHERE LB003 = '5'"), "1|");
    Exec("DELETE FROM DEMO.dbo.ACRLB");
  }
}

TEST_F(OdbcSqliteTest, AKeyedReadOfANumberColumnWaitsForTheQueue) {
  // '03' and '3' differ as texts but are one number in a number column.
  TKvADOQuery writeOff("InsertACRLC");
  writeOff.SetConnection(&db_);
  writeOff.SetSQLText("INSERT INTO DEMO.dbo.ACRLC (LC001, LC002, LC013) VALUES ('1', 'K', :A)");
  db_.StartTransaction();
  writeOff.ParamByName("A").SetAsString("03");
  writeOff.ExecSQL();
  TKvADOQuery read("qryTemp");
  read.SetConnection(&db_);
  read.SetSQLText("SELECT COUNT(*) FROM DEMO.dbo.ACRLC WHERE LC013 = :V AND LC002 = 'K'");
  read.ParamByName("V").SetAsString("3");
  read.Open();
  EXPECT_EQ(read.Fields(0).AsString(), "1");
  read.Close();
  db_.Commit();
}

TEST_F(OdbcSqliteTest, SingleRowsWhenArraysAreSwitchedOff) {
  Open(1);
  const OdbcCounters before = OdbcExecutionCounters();
  InsertRows(7);
  const OdbcCounters after = OdbcExecutionCounters();
  EXPECT_EQ(after.insertExecutions - before.insertExecutions, 7);
  EXPECT_EQ(Column("SELECT COUNT(*) FROM DEMO.dbo.ACRLB"), "7|");
}

TEST_F(OdbcSqliteTest, AFailingRowInAnArrayFailsTheFlushAndRollsBackWithTheRest) {
  RefuseRowsMarkedFail();
  db_.StartTransaction();
  InsertRows(40, 25);  // queued: nothing has failed yet
  try {
    db_.Engine().FlushPendingWrites();
    ADD_FAILURE() << "the refused row went through";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(std::string(e.what()), "row refused");
  }
  db_.Rollback();
  EXPECT_EQ(Column("SELECT COUNT(*) FROM DEMO.dbo.ACRLB"), "0|");
  // Rolled back rows are not sent later either.
  db_.StartTransaction();
  InsertRows(3);
  db_.Rollback();
  EXPECT_EQ(Column("SELECT COUNT(*) FROM DEMO.dbo.ACRLB"), "0|");
}

// Updates of ledger rows by their key go as arrays beside the inserts; reads
// and inserts of the rows they change wait for them, in the order they ran.
TEST_F(OdbcSqliteTest, UpdatesGoAsArraysInTheOrderTheyRan) {
  TKvADOQuery update("qryOther");
  update.SetConnection(&db_);
  update.SetSQLText(
      " UPDATE DEMO.dbo.ACRLB SET LB008=:A \n WHERE LB001=:K AND LB002='61' AND LB003=:N");
  const auto setAmount = [&](int row, double amount) {
    update.ParamByName("A").SetAsFloat(amount);
    update.ParamByName("K").SetAsString("1");
    update.ParamByName("N").SetAsString(std::to_string(row));
    update.ExecSQL();
  };
  db_.StartTransaction();
  const OdbcCounters before = OdbcExecutionCounters();
  InsertRows(4);                                                // rows 1..4, queued
  for (int row = 1; row <= 3; ++row) setAmount(row, 10 * row);  // each meets its insert
  InsertRows(1);                                                // row 5
  setAmount(5, 50);                                             // after the insert of its row
  setAmount(2, 20.5);                                           // after the first update of row 2
  EXPECT_EQ(update.RowsAffected(), -1);                         // not known before it is sent
  EXPECT_EQ(Column("SELECT LB008 FROM DEMO.dbo.ACRLB WHERE LB001 = '1' ORDER BY LB003"),
            "10|20.5|30|2|50|");
  db_.Commit();
  const OdbcCounters after = OdbcExecutionCounters();
  EXPECT_EQ(after.updateRows - before.updateRows, 5);
  EXPECT_LT(after.updateExecutions - before.updateExecutions, 5);
  EXPECT_EQ(after.insertRows - before.insertRows, 5);
}

TEST_F(OdbcSqliteTest, AFailingUpdateInAnArrayReportsTheFirstFailingRowAsAloneItWould) {
  testing::CreateDatabase(folder_, "DEMO",
                          "CREATE TRIGGER refuse3 BEFORE UPDATE ON ACRLB WHEN NEW.LB003='3' "
                          "BEGIN SELECT RAISE(ABORT, 'row 3 refused'); END;"
                          "CREATE TRIGGER refuse5 BEFORE UPDATE ON ACRLB WHEN NEW.LB003='5' "
                          "BEGIN SELECT RAISE(ABORT, 'row 5 refused'); END;");
  Open();
  InsertRows(6);
  TKvADOQuery update("qryOther");
  update.SetConnection(&db_);
  update.SetSQLText("UPDATE DEMO.dbo.ACRLB SET LB008 = LB008 + 1 WHERE LB003 = :N");
  const auto failure = [&](int first, int last) -> std::string {
    db_.StartTransaction();
    try {
      for (int row = first; row <= last; ++row) {
        update.ParamByName("N").SetAsString(std::to_string(row));
        update.ExecSQL();
      }
      db_.FlushPendingWrites();
    } catch (const EDBEngineError& e) {
      db_.Rollback();
      return e.what();
    }
    db_.Rollback();
    return "";
  };
  const std::string inArray = failure(1, 6);
  EXPECT_EQ(inArray, "row 3 refused");
  Open(1);
  update.SetConnection(&db_);
  EXPECT_EQ(failure(3, 3), inArray);
  EXPECT_EQ(Column("SELECT SUM(LB008) FROM DEMO.dbo.ACRLB"), "10.5|");  // nothing changed
}

TEST_F(OdbcSqliteTest, AQueueLeftByAChangedStatementStillFailsTheCommit) {
  RefuseRowsMarkedFail();
  db_.StartTransaction();
  InsertRows(3, 2);
  query_.SetSQLText("SELECT 1");  // drops the compiled insert with its queue
  EXPECT_THROW(db_.Commit(), EDBEngineError);
  db_.Rollback();
  EXPECT_EQ(Column("SELECT COUNT(*) FROM DEMO.dbo.ACRLB"), "0|");
}

}  // namespace
}  // namespace kvl
