// The data-access components on real SQLite files: connection strings, statement
// lines and parameters, reading, counting, transactions and errors.
#include "data/KvADO.h"

#include <gtest/gtest.h>

#include <functional>

#include "data/DataFixture.h"
#include "data/DbEngine.h"
#include "platform/Errors.h"
#include "support/VariableEnv.h"

namespace kvl {
namespace {

// ConnectedDataTest supplies the open db_ and query_. Exec replaces query_'s text, so tests that
// check query_ afterwards must set it again.
class KvADOTest : public testing::ConnectedDataTest {
 protected:
  void Exec(const std::string& sql) {
    query_.SetSQLText(sql);
    query_.ExecSQL();
  }

  // Count uses its own query, so query_'s text, parameters and position stay untouched. It returns
  // the first column of the first row.
  int Count(TKvADOConnection& db, const std::string& sql) {
    TKvADOQuery count("qryCount");
    count.SetConnection(&db);
    count.SetSQLText(sql);
    count.Open();
    return static_cast<int>(count.Fields(0).AsInteger());
  }
};

// Keys match without regard to case, and spaces around keys and values are trimmed, so "user id =
// sa " gives "sa". Single or double quotes may wrap a value containing ';', with '' standing for
// one quote. An unclosed quote throws EDatabaseError.
TEST(ConnectionStringTest, KeysWithoutCaseAndQuotedValues) {
  ConnectionSettings s = ParseConnectionString(
      "provider=SQLOLEDB.1;PASSWORD='a;b''c';Persist Security Info=True;user id = sa ;"
      "Initial Catalog=\"MAIN\";Data Source=sqlite:/tmp/x");
  EXPECT_EQ(s.provider, "SQLOLEDB.1");
  EXPECT_EQ(s.password, "a;b'c");
  EXPECT_EQ(s.userId, "sa");
  EXPECT_EQ(s.initialCatalog, "MAIN");
  EXPECT_EQ(s.dataSource, "sqlite:/tmp/x");
  EXPECT_THROW(ParseConnectionString("Password='open"), EDatabaseError);
}

// Each failure raises exactly one error entry whose message names what is missing, and the
// connection stays closed.
TEST_F(KvADOTest, OpeningFailuresNameWhatIsMissing) {
  struct Case {
    std::string connection;
    std::string expectedInMessage;
  };
  const Case cases[] = {
      {"Initial Catalog=NOPE;Data Source=sqlite:" + folder_.string(), "NOPE.db"},
      {"Initial Catalog=MAIN;Data Source=", "No Data Source"},
  };
  for (const Case& c : cases) {
    TKvADOConnection db;
    db.SetConnectionString(c.connection);
    try {
      db.Open();
      ADD_FAILURE() << c.connection;
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expectedInMessage), std::string::npos) << e.what();
      ASSERT_EQ(e.Entries().size(), 1u);
    }
    EXPECT_FALSE(db.Connected());
  }
  // Opening a missing catalog must not create its file.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "NOPE.db"));
}

// A statement that finds no room names both places it may have needed it: the
// database's folder and the temporary folder SQLite keeps its tables and sorts
// in, which a preview fills as much as the data folder.
TEST_F(KvADOTest, AFullDiskNamesTheDataAndTemporaryFolders) {
  // The folder sits inside folder_, so TearDown removes it along with the databases.
  const std::string temporary = (folder_ / "tmp").string();
  std::filesystem::create_directories(temporary);
  testing::VariableEnv env("SQLITE_TMPDIR", temporary);
  const ScopedEnv scoped(env);
  // With at most one page the database cannot grow, so the next CREATE TABLE runs out of room.
  Exec("PRAGMA max_page_count = 1");
  try {
    Exec("CREATE TABLE FILLER (A)");
    ADD_FAILURE() << "no room was missing";
  } catch (const EDBEngineError& e) {
    const std::string message = e.what();
    // The message must begin with the data folder, and only then name the temporary folder.
    EXPECT_EQ(message.rfind("database or disk is full: no room in the database's folder '" +
                                folder_.string() + "' (",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("or in the temporary folder '" + temporary + "' ("), std::string::npos)
        << message;
  }
}

TEST_F(KvADOTest, StatementLinesAndParameters) {
  // A bare "\r", a "\r\n" and a "\n" each end a line, and the trailing "\r\n" adds no empty line,
  // so there are 4 lines, joined again with "\r\n". ":B" inside quotes and ":C" after "--" are not
  // parameters. ":a" is the same parameter as ":A" regardless of case, so only A and Dd count.
  query_.SetSQLText("SELECT :A,\r\n ':B' -- :C\rFROM T\nWHERE X=:a AND Y=:Dd\r\n");
  EXPECT_EQ(query_.SQLLineCount(), 4);
  EXPECT_EQ(query_.SQLText(), "SELECT :A,\r\n ':B' -- :C\r\nFROM T\r\nWHERE X=:a AND Y=:Dd");
  ASSERT_EQ(query_.ParamCount(), 2);
  EXPECT_EQ(query_.Params(0).Name(), "A");
  EXPECT_EQ(query_.Params(1).Name(), "Dd");
  EXPECT_EQ(&query_.ParamByName("dd"), &query_.Params(1));
  EXPECT_THROW(query_.ParamByName("B"), EDatabaseError);

  query_.Prepare();
  EXPECT_TRUE(query_.Prepared());
  // AddSQL appends a line, drops the prepared state and picks up E as a third parameter.
  query_.AddSQL("AND Z=:E");
  EXPECT_FALSE(query_.Prepared());
  EXPECT_EQ(query_.ParamCount(), 3);
  // An empty text clears both the lines and the parameters.
  query_.SetSQLText("");
  EXPECT_EQ(query_.SQLLineCount(), 0);
  EXPECT_EQ(query_.ParamCount(), 0);
}

TEST_F(KvADOTest, CompiledStatementIsReusedWithNewValues) {
  // One compiled insert runs three times with new values, and each run must affect exactly one
  // row.
  query_.SetSQLText("INSERT INTO DEMO.dbo.CMSMQ (MQ001, MQ003, FLAG) VALUES (:K, :N, :F)");
  for (int i = 1; i <= 3; ++i) {
    query_.ParamByName("K").SetAsString("K" + std::to_string(i));
    query_.ParamByName("N").SetAsString("6" + std::to_string(i));
    query_.ParamByName("F").SetAsInteger(i);
    query_.ExecSQL();
    EXPECT_EQ(query_.RowsAffected(), 1);
  }
  query_.SetSQLText("SELECT MQ003, FLAG FROM DEMO..CMSMQ WHERE MQ001=:K");
  query_.ParamByName("K").SetAsString("K2");
  query_.Open();
  DbStatement* compiled = &query_.Statement();
  EXPECT_EQ(query_.FieldByName("mq003").AsString(), "62");
  query_.Close();
  // A closed statement has no fields, though it keeps them for its next opening.
  EXPECT_EQ(query_.FieldCount(), 0);
  EXPECT_EQ(query_.FindField("FLAG"), nullptr);
  // Even after UnPrepare, reopening the same text must hand back the very same compiled statement,
  // now bound with K3.
  query_.UnPrepare();
  query_.ParamByName("K").SetAsString("K3");
  query_.Open();
  EXPECT_EQ(&query_.Statement(), compiled);
  EXPECT_EQ(query_.FieldByName("FLAG").AsInteger(), 3);
  EXPECT_EQ(query_.FieldByName("mq003").AsString(), "63");
}

// A statement run row after row keeps what the engine has bound; each row must
// still get its own values, whichever of them repeat the row before.
TEST_F(KvADOTest, EachRunGetsItsOwnValuesWhenMostRepeatTheLastRun) {
  // V and W have no declared type, so SQLite stores each value as it was bound, and typeof shows
  // the kind the binding used.
  Exec("CREATE TABLE DEMO.dbo.BOUND (N INTEGER, V, W)");
  query_.SetSQLText("INSERT INTO DEMO.dbo.BOUND (N, V, W) VALUES (:N, :V, :W)");
  struct Run {
    std::function<void(TParam&)> set;
    std::string seen;
  };
  // Neighbouring runs differ in one way only: a repeat, a value that keeps its length and prefix
  // but changes its last character, empty text against NULL, integer 1 against real 1.0, and real
  // 1.5 against the text "1.5".
  const Run runs[] = {
      {[](TParam& p) { p.SetAsString("AB"); }, "text:'AB'"},
      {[](TParam& p) { p.SetAsString("AB"); }, "text:'AB'"},
      {[](TParam& p) { p.SetAsString("ABC"); }, "text:'ABC'"},
      {[](TParam& p) { p.SetAsString("ABD"); }, "text:'ABD'"},
      {[](TParam& p) { p.SetAsString(""); }, "text:''"},
      {[](TParam& p) { p.Clear(); }, "null:NULL"},
      {[](TParam& p) { p.Clear(); }, "null:NULL"},
      {[](TParam& p) { p.SetAsInteger(1); }, "integer:1"},
      {[](TParam& p) { p.SetAsFloat(1.0); }, "real:1.0"},
      {[](TParam& p) { p.SetAsFloat(1.0); }, "real:1.0"},
      {[](TParam& p) { p.SetAsFloat(1.5); }, "real:1.5"},
      {[](TParam& p) { p.SetAsString("1.5"); }, "text:'1.5'"},
  };
  int n = 0;
  for (const Run& run : runs) {
    query_.ParamByName("N").SetAsInteger(n++);
    run.set(query_.ParamByName("V"));
    // W is identical on every row, so a value left bound from the run before must still be stored
    // correctly.
    query_.ParamByName("W").SetAsString("same on every row");
    query_.ExecSQL();
  }
  query_.SetSQLText(
      "SELECT typeof(V) || ':' || quote(V) AS SEEN, W FROM DEMO.dbo.BOUND ORDER BY N");
  query_.Open();
  for (const Run& run : runs) {
    ASSERT_FALSE(query_.Eof());
    EXPECT_EQ(query_.FieldByName("SEEN").AsString(), run.seen);
    EXPECT_EQ(query_.FieldByName("W").AsString(), "same on every row");
    query_.Next();
  }
  EXPECT_TRUE(query_.Eof());
}

// Names are found again quickly by where they are stored; a buffer that now
// holds another name, or a result with other columns, must still find the right
// field (or none). Bound texts must survive the caller's buffers.
TEST_F(KvADOTest, FieldsFoundByReusedNamesAndTextsBoundFromReusedBuffers) {
  // Each value is taken from the same string, which is then overwritten before ExecSQL, so the
  // parameter must keep its own copy. M is 40 of 'a'+i, which gives 'b' for the first row and 'c'
  // for the second.
  std::string text = "K1";
  query_.SetSQLText("INSERT INTO DEMO.dbo.CMSMQ (MQ001, MQ002, MQ003) VALUES (:K, :N, :M)");
  for (int i = 1; i <= 2; ++i) {
    text = "K" + std::to_string(i);
    query_.ParamByName("K").SetAsString(text);
    text = "name" + std::to_string(i);
    query_.ParamByName("N").SetAsString(text);
    query_.ParamByName("M").SetAsString(std::string(40, static_cast<char>('a' + i)));
    text.assign(40, 'z');  // the caller's buffers change before the statement runs
    query_.ExecSQL();
  }
  query_.SetSQLText("SELECT MQ001, MQ002, MQ003 FROM DEMO.dbo.CMSMQ ORDER BY MQ001");
  query_.Open();
  std::string name = "MQ001";
  EXPECT_EQ(query_.FieldByName(name).AsString(), "K1");
  name = "MQ002";  // same storage, same length, another column
  EXPECT_EQ(query_.FieldByName(name).AsString(), "name1");
  name = "mq003";
  EXPECT_EQ(query_.FieldByName(name).AsString(), std::string(40, 'b'));
  query_.Next();
  EXPECT_EQ(query_.FieldByName(name).AsString(), std::string(40, 'c'));
  // Here MQ003 is an alias of MQ002, so a lookup by the same name must resolve against the new
  // columns and give "name1".
  query_.SetSQLText("SELECT MQ002 AS MQ003 FROM DEMO.dbo.CMSMQ ORDER BY MQ001");
  query_.Open();
  EXPECT_EQ(query_.FieldByName(name).AsString(), "name1");
  name = "MQ002";
  // MQ002 is no longer a column of this result, so it must not be found.
  EXPECT_EQ(query_.FindField(name), nullptr);
}

TEST_F(KvADOTest, ForwardReadingAndRecordCount) {
  Exec("INSERT INTO DEMO.dbo.CMSMQ (MQ001, MQ002, FLAG) VALUES ('A', NULL, 1)");
  Exec("INSERT INTO DEMO.dbo.CMSMQ (MQ001, MQ002, FLAG) VALUES ('B', 'x', 2)");
  Exec("INSERT INTO DEMO.dbo.CMSMQ (MQ001, MQ002, FLAG) VALUES ('C', 'y', 3)");
  query_.SetSQLText(
      "SELECT MQ001, MQ002, FLAG, FLAG * 1.5 AS F FROM DEMO.dbo.CMSMQ ORDER BY MQ001");
  query_.Open();
  EXPECT_TRUE(query_.Bof());
  // A NULL reads as "" and 0.0 instead of throwing.
  EXPECT_TRUE(query_.FieldByName("MQ002").IsNull());
  EXPECT_EQ(query_.FieldByName("MQ002").AsString(), "");
  EXPECT_EQ(query_.FieldByName("MQ002").AsFloat(), 0.0);
  TField* flag = &query_.FieldByName("FLAG");
  query_.Next();
  EXPECT_EQ(query_.RecordCount(), 3);
  EXPECT_EQ(query_.FieldByName("MQ001").AsString(), "B");  // counting kept the position
  EXPECT_EQ(&query_.FieldByName("FLAG"), flag);
  // F is 2 times 1.5, which gives 3.0; it reads as "3" and keeps the type Float.
  EXPECT_EQ(query_.FieldByName("F").AsString(), "3");
  EXPECT_EQ(query_.FieldByName("F").DataType(), TFieldType::Float);
  // The text "B" cannot be read as a number.
  EXPECT_THROW(query_.FieldByName("MQ001").AsFloat(), EConvertError);
  query_.Next();
  query_.Next();
  EXPECT_TRUE(query_.Eof());
  query_.First();
  EXPECT_EQ(query_.FieldByName("MQ001").AsString(), "A");
  EXPECT_EQ(query_.FindField("NOPE"), nullptr);
  try {
    query_.FieldByName("NOPE");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'NOPE' not found");
  }
  query_.SetSQLText("SELECT MQ001 FROM DEMO.dbo.CMSMQ WHERE MQ001='none'");
  query_.Open();
  EXPECT_TRUE(query_.IsEmpty());
  EXPECT_EQ(query_.RecordCount(), 0);
}

// A field read in place holds what its value holds, for every kind the
// engine returns; a blob reads as its bytes.
TEST_F(KvADOTest, FieldsReadInPlaceHoldTheirValues) {
  // MQ001 keeps its two trailing spaces, which the in-place view must show.
  Exec("INSERT INTO DEMO.dbo.CMSMQ (MQ001, MQ002, FLAG) VALUES ('A  ', NULL, 2)");
  query_.SetSQLText(
      "SELECT MQ001, MQ002, FLAG, FLAG * 1.5 AS F, kvl_row_fingerprint('T', MQ001) AS P "
      "FROM DEMO.dbo.CMSMQ");
  query_.Open();
  const ColumnView text = query_.FieldByName("MQ001").View();
  EXPECT_EQ(text.kind, ColumnView::Kind::Text);
  EXPECT_EQ(text.text, "A  ");
  EXPECT_EQ(query_.FieldByName("MQ002").View().kind, ColumnView::Kind::Null);
  const ColumnView integer = query_.FieldByName("FLAG").View();
  EXPECT_EQ(integer.kind, ColumnView::Kind::Integer);
  EXPECT_EQ(integer.integer, 2);
  const ColumnView real = query_.FieldByName("F").View();
  EXPECT_EQ(real.kind, ColumnView::Kind::Real);
  EXPECT_EQ(real.real, 3.0);
  // The fingerprint is a blob of 16 bytes, and its view reports the kind Text.
  const ColumnView blob = query_.FieldByName("P").View();
  EXPECT_EQ(blob.kind, ColumnView::Kind::Text);
  const std::string bytes(blob.text);  // before the value is read otherwise
  EXPECT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes, query_.FieldByName("P").Value().TextRef());
}

// A database file that holds its texts in UTF-16 is read in UTF-8 all the
// same, in place as well.
class KvADOUtf16Test : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    for (const auto& [name, schema] : {std::pair{"MAIN", "system.sql"}, {"DEMO", "erp.sql"}}) {
      std::filesystem::remove(folder_ / (std::string(name) + ".db"));
      testing::CreateDatabase(folder_, name,
                              "PRAGMA encoding = 'UTF-16le';" + testing::ReadSchema(schema));
    }
  }
};

TEST_F(KvADOUtf16Test, TextsReadInPlaceAreUtf8) {
  TKvADOConnection db("dbBatch");
  db.SetConnectionString(ConnectionString());
  db.Open();
  TKvADOQuery query("qryMain");
  query.SetConnection(&db);
  // The value is a two-byte UTF-8 character written as escapes, which must come back byte for
  // byte.
  query.SetSQLText("INSERT INTO DEMO.dbo.CMSMQ (MQ001) VALUES ('h\xC3\xA9')");
  query.ExecSQL();
  query.SetSQLText("SELECT RTRIM(MQ001) AS T FROM DEMO.dbo.CMSMQ ORDER BY MQ001");
  query.Open();
  EXPECT_EQ(query.FieldByName("T").View().text, "h\xC3\xA9");
  EXPECT_EQ(query.FieldByName("T").AsString(), "h\xC3\xA9");
}

// The connection lists its open queries in the order they were opened. Closing a query removes it
// from the list, and closing the connection closes every query still open.
TEST_F(KvADOTest, OpenQueriesAreListedAndClosedWithTheConnection) {
  TKvADOQuery other("qryOther");
  other.SetConnection(&db_);
  query_.SetSQLText("SELECT 1 AS A");
  other.SetSQLText("SELECT 2 AS B");
  query_.Open();
  other.Open();
  ASSERT_EQ(db_.DataSetCount(), 2);
  EXPECT_EQ(db_.DataSets(1), &other);
  query_.Close();
  EXPECT_EQ(db_.DataSetCount(), 1);
  db_.Close();
  EXPECT_FALSE(other.Active());
  EXPECT_EQ(db_.DataSetCount(), 0);
  other.Open();  // reconnects on demand and compiles anew
  EXPECT_EQ(other.FieldByName("B").AsInteger(), 2);
}

TEST_F(KvADOTest, TransactionsCommitRollBackAndSeeOwnRows) {
  const std::string insert = "INSERT INTO DEMO.dbo.ACRMB (MB001) VALUES ('C1')";
  const std::string count = "SELECT COUNT(*) FROM DEMO.dbo.ACRMB";
  // The transaction below spans DEMO, which was chosen before it began.
  db_.UseDatabase("DEMO", std::chrono::seconds(1));
  db_.StartTransaction();
  // Transactions do not nest, and a second start throws.
  EXPECT_THROW(db_.StartTransaction(), EDatabaseError);
  Exec(insert);
  // Count runs on the same connection, so it sees the row not yet committed.
  EXPECT_EQ(Count(db_, count), 1);
  db_.Rollback();
  EXPECT_EQ(Count(db_, count), 0);

  db_.StartTransaction();
  Exec(insert);
  db_.Commit();
  EXPECT_FALSE(db_.InTransaction());
  EXPECT_THROW(db_.Commit(), EDatabaseError);

  db_.StartTransaction();
  Exec("INSERT INTO DEMO.dbo.ACRMB (MB001) VALUES ('C2')");
  db_.Close();  // an open transaction is rolled back
  // This connection is never opened explicitly: Count's Open connects it on demand. It sees only
  // the committed C1.
  TKvADOConnection again;
  again.SetConnectionString(ConnectionString());
  EXPECT_EQ(Count(again, count), 1);
}

TEST_F(KvADOTest, EngineErrorsCarryTheEngineMessage) {
  struct Case {
    std::string sql;
    std::string expectedInMessage;
  };
  // Each failure must carry the engine's text together with at least one entry with a nonzero
  // code. A company with no database is named in the message, and 'abc' is rejected as a value for
  // the FLAG column.
  const Case cases[] = {
      {"SELEC 1", "syntax error"},
      {"SELECT * FROM DEMO.dbo.NOSUCHTABLE", "no such table"},
      {"SELECT * FROM OTHERCO.dbo.CMSMQ", "OTHERCO"},
      {"INSERT INTO DEMO.dbo.CMSMQ (MQ001, FLAG) VALUES ('A', 'abc')", "'abc'"},
  };
  for (const Case& c : cases) {
    query_.SetSQLText(c.sql);
    try {
      query_.ExecSQL();
      ADD_FAILURE() << c.sql;
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expectedInMessage), std::string::npos) << e.what();
      ASSERT_FALSE(e.Entries().empty());
      EXPECT_NE(e.Entries()[0].code, 0);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "OTHERCO.db"));
  // After Exec has stored 'A', the same insert must fail on the duplicate key.
  Exec("INSERT INTO DEMO.dbo.CMSMQ (MQ001) VALUES ('A')");
  query_.SetSQLText("INSERT INTO DEMO.dbo.CMSMQ (MQ001) VALUES ('A')");
  EXPECT_THROW(query_.ExecSQL(), EDBEngineError);  // duplicate key
}

}  // namespace
}  // namespace kvl
