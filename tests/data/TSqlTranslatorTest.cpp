// T-SQL statements run on the SQLite engine give SQL Server's results. Each case
// runs on fresh database files with a few rows of the ERP schema.
#include "data/TSqlTranslator.h"

#include <gtest/gtest.h>

#include <chrono>

#include "data/DataFixture.h"
#include "data/KvADO.h"
#include "platform/Env.h"

namespace kvl {
namespace {

// The rows every case starts from in DEMO. Some texts carry trailing blanks ('61  ' in CMSMQ,
// '0001  ' in ACRTK) so the cases can show that comparisons ignore them. CMSMQ row A has a NULL
// MQ002 for the NULL cases. FLAG 999 on row '61  ' lets the audit update wrap it to 999 % 999 + 1
// = 1.
const char* const kRows = R"(
INSERT INTO CMSMQ (MQ001, MQ002, MQ003, FLAG) VALUES ('61  ', 'receipt', '63', 999);
INSERT INTO CMSMQ (MQ001, MQ002, MQ003, FLAG) VALUES ('A', NULL, '', 1);
INSERT INTO CMSMQ (MQ001, MQ002, MQ003, FLAG) VALUES ('6C', 'adv', '6C', 1);
INSERT INTO ACRTK (TK001, TK002, TK003) VALUES ('61', '0001  ', '20240105');
INSERT INTO ACRTK (TK001, TK002, TK003) VALUES ('6C', '0002', '20240110');
INSERT INTO ACPLB (LB001, LB002, LB003) VALUES ('1', '61', '0001');
INSERT INTO ACPLB (LB001, LB002, LB003) VALUES ('1', 'XX', '9');
INSERT INTO ACPLC (LC002) VALUES ('AB-123');
INSERT INTO ACPLC (LC002) VALUES ('61-0001');
INSERT INTO ADMMQ (MQ001, MQ002, MQ003) VALUES ('A1', '****', 'all');
INSERT INTO ADMMQ (MQ001, MQ002, MQ003) VALUES ('A1', 'B2', 'b2');
)";

// Gives each test fresh DEMO and MAIN database files in the data folder, and one connection with
// one query bound to it, which every statement of the test shares.
class SqlFixture : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    // The base fixture's setup runs before folder_ is used to create the databases.
    DataFolderTest::SetUp();
    testing::CreateDatabase(folder_, "DEMO", kRows);
    // MAIN holds the KVLMC row that the cases naming the main database, with or without its name,
    // read back.
    testing::CreateDatabase(folder_, "MAIN",
                            "INSERT INTO KVLMC (MC001, MC003, MC005) VALUES ('M1', 'prog', 'KEY')");
    db_.SetConnectionString(ConnectionString());
    // query_ is bound once here; FirstValue and Exec only change its text.
    query_.SetConnection(&db_);
  }

  // The first column of the first row as text, "<null>" for NULL.
  std::string FirstValue(const std::string& sql) {
    query_.SetSQLText(sql);
    query_.Open();
    // The check does not stop the method, so the field is read even when no row came.
    EXPECT_FALSE(query_.Eof()) << sql;
    // NULL becomes the marker <null>, so a NULL and an empty text give different expected values.
    std::string text = query_.Fields(0).IsNull() ? "<null>" : query_.Fields(0).AsString();
    // Closing lets the shared query_ take the next statement, since a test may call FirstValue
    // more than once.
    query_.Close();
    return text;
  }

  // Runs a statement that returns no rows; RowsAffected on query_ then reports what it changed.
  void Exec(const std::string& sql) {
    query_.SetSQLText(sql);
    query_.ExecSQL();
  }

  TKvADOConnection db_{"dbBatch"};
  TKvADOQuery query_{"qryMain"};
};

// One statement case: an optional preparing statement, then a SELECT whose first value is compared
// as text.
struct Case {
  // Becomes the test's name, so each must be unique and use only letters, digits and underscores,
  // as googletest requires of parameter names.
  const char* name;
  const char* exec;  // run first when not empty
  // Read with FirstValue, so it must give at least one row.
  const char* select;
  // The first value as text, or <null> when it is NULL.
  const char* expected;
};

// ComputedKeysInSubquery as a worked case: ACPLB gives the keys 61-0001 and XX-9. The subquery
// joins ACRTK's 61 to CMSMQ's '61  ', blanks ignored, whose MQ003 is 63, and yields '61-0001  '.
// Only 61-0001 matches it, again ignoring trailing blanks, so the count is 1. DeleteByComputedKey
// cuts '61-0001' the same way: the text up to the hyphen, 61-, loses its hyphen, then -0001 is
// added back, so that row is deleted and AB-123 is left.
const Case kCases[] = {
    // Comparisons ignore trailing blanks, of columns and of computed texts alike.
    {"TrailingBlanksOfColumn", "", "SELECT COUNT(*) FROM DEMO.dbo.CMSMQ WHERE MQ001='61'", "1"},
    {"BlanksEqualEmpty", "", "SELECT CASE WHEN '  ' <> '' THEN 'different' ELSE 'same' END",
     "same"},
    {"TrailingBlanksOfLiterals", "", "SELECT CASE WHEN 'ab' = 'ab   ' THEN 'same' ELSE 'no' END",
     "same"},
    {"ComputedKeysInSubquery", "",
     "SELECT COUNT(*) FROM DEMO.dbo.ACPLB WHERE RTRIM(LB002)+'-'+LB003 IN (SELECT DISTINCT "
     "RTRIM(TK001)+'-'+TK002 AS TK001C FROM DEMO.dbo.ACRTK LEFT JOIN DEMO.dbo.CMSMQ ON "
     "TK001=MQ001 WHERE MQ003='63')",
     "1"},
    {"NotInComputed", "",
     "SELECT COUNT(*) FROM DEMO.dbo.ACPLB WHERE RTRIM(LB002)+'-'+LB003 NOT IN (SELECT "
     "RTRIM(TK001)+'-'+TK002 FROM DEMO.dbo.ACRTK)",
     "1"},
    // The collation is binary: = and LIKE are case-sensitive.
    {"EqualsIsCaseSensitive", "", "SELECT COUNT(*) FROM DEMO.dbo.CMSMQ WHERE MQ001='a'", "0"},
    {"LikeIsCaseSensitive", "", "SELECT COUNT(*) FROM DEMO.dbo.CMSMQ WHERE MQ002 LIKE 'ADV%'", "0"},
    {"LikeMatches", "", "SELECT COUNT(*) FROM DEMO.dbo.CMSMQ WHERE MQ002 LIKE 'ad_'", "1"},
    // '+' concatenates texts (NULL when a side is NULL) and adds numbers.
    {"NullColumnConcatenation", "", "SELECT MQ002+'x' FROM DEMO.dbo.CMSMQ WHERE MQ001='A'",
     "<null>"},
    {"NullLiteralConcatenation", "", "SELECT 'a'+NULL", "<null>"},
    {"TextColumnsConcatenate", "", "SELECT MQ003+MQ001 FROM DEMO.dbo.CMSMQ WHERE MQ001='6C'",
     "6C6C"},
    {"QualifiedColumnConcatenates", "",
     "SELECT 'k:'+CMSMQ.MQ001 FROM DEMO.dbo.CMSMQ CMSMQ WHERE MQ001='6C'", "k:6C"},
    {"ParenthesizedText", "", "SELECT (TK003)+'|' FROM DEMO..ACRTK WHERE TK002='0002'",
     "20240110|"},
    {"NumbersAdd", "", "SELECT FLAG+1 FROM DEMO.dbo.CMSMQ WHERE MQ001='61'", "1000"},
    {"LiteralNumbersAdd", "", "SELECT 1+2", "3"},
    {"NumberPlusTextAdds", "", "SELECT FLAG+'1' FROM DEMO.dbo.CMSMQ WHERE MQ001='A'", "2"},
    // A subquery is a number or a text by what it selects, whatever ends it.
    {"SubqueryCountsAdd", "",
     "SELECT (SELECT COUNT(*) FROM DEMO.dbo.CMSMQ WHERE MQ001='A')+(SELECT COUNT(*) FROM "
     "DEMO.dbo.CMSMQ WHERE MQ001='61')+(SELECT COUNT(*) FROM DEMO.dbo.CMSMQ WHERE MQ001='6C')",
     "3"},
    {"SubqueryTextsConcatenate", "",
     "SELECT 'k:'+(SELECT MQ003 FROM DEMO.dbo.CMSMQ WHERE MQ001='6C')+(SELECT MQ001 FROM "
     "DEMO.dbo.CMSMQ WHERE FLAG=999)",
     "k:6C61  "},  // the type is stored with trailing blanks
    // Functions.
    {"LenIgnoresTrailingBlanks", "", "SELECT LEN('ab  ')", "2"},
    {"LenOfColumn", "", "SELECT LEN(TK002) FROM DEMO.dbo.ACRTK WHERE TK001='61'", "4"},
    {"LenCountsCharacters", "", "SELECT LEN('应收账款')", "4"},
    {"LenOfNull", "", "SELECT LEN(NULL)", "<null>"},
    {"CharIndexFound", "", "SELECT CHARINDEX('-', 'AB-12')", "3"},
    {"CharIndexAbsent", "", "SELECT CHARINDEX('x', 'AB')", "0"},
    {"CharIndexFromStart", "", "SELECT CHARINDEX('a', 'abca', 2)", "4"},
    {"Substring", "", "SELECT SUBSTRING('abcdef', 2, 3)", "bcd"},
    {"SubstringBeforeStart", "", "SELECT SUBSTRING('abc', 0, 2)", "a"},
    {"SubstringPastEnd", "", "SELECT SUBSTRING('abc', 3, 10)", "c"},
    {"SubstringOfCharacters", "", "SELECT SUBSTRING('应收账款', 2, 2)", "收账"},
    {"IsNull", "", "SELECT ISNULL(MQ002, 'none') FROM DEMO.dbo.CMSMQ WHERE MQ001='A'", "none"},
    {"ConvertTextToInt", "", "SELECT convert(int, '12')", "12"},
    {"ConvertRealToInt", "", "SELECT convert(int, 7.9)", "7"},
    {"ConvertToText", "", "SELECT convert(varchar(10), 5)+'x'", "5x"},
    {"DocumentKeyFromWriteOff", "",
     "SELECT RTRIM( REPLACE( SUBSTRING(LC002,1, CHARINDEX('-', LC002) ),'-' ,''))+  '-'+  "
     "SUBSTRING(LC002, CHARINDEX('-', LC002)+1,LEN(LC002) ) FROM DEMO.dbo.ACPLC WHERE "
     "LC002='AB-123'",
     "AB-123"},
    // Statement forms.
    {"TopWithOrder", "",
     " SELECT top  1   MQ003 \n FROM  DEMO.dbo.ADMMQ  WHERE  MQ001='A1' AND  (MQ002='B2'  OR  "
     "MQ002='****') order  by    MQ002 DESC  ",
     "b2"},
    {"TopInSubquery", "", "SELECT COUNT(*) FROM (SELECT TOP 2 MQ001 FROM DEMO.dbo.CMSMQ) X", "2"},
    {"DeleteTableFromTable", "DELETE DEMO.dbo.ACPLB FROM DEMO.dbo.ACPLB \n WHERE LB002='XX'",
     "SELECT COUNT(*) FROM DEMO.dbo.ACPLB", "1"},
    {"DeleteByComputedKey",
     "DELETE FROM DEMO.dbo.ACPLC \n  WHERE  RTRIM( REPLACE( SUBSTRING(LC002,1, CHARINDEX('-', "
     "LC002) ),'-' ,''))+  '-'+  SUBSTRING(LC002, CHARINDEX('-', LC002)+1,LEN(LC002) )  IN  \n ( "
     "SELECT DISTINCT RTRIM(TK001)+'-'+TK002 AS TK001C  FROM DEMO.dbo.ACRTK LEFT JOIN "
     "DEMO.dbo.CMSMQ ON TK001=MQ001 WHERE MQ003='63' )",
     "SELECT LC002 FROM DEMO.dbo.ACPLC", "AB-123"},
    {"AuditUpdateWrapsFlag",
     "UPDATE DEMO.dbo.CMSMQ SET COMPANY='C01', MODIFIER='U1', MODI_DATE='20050112',  "
     "FLAG=(convert(int,DEMO.dbo.CMSMQ.FLAG))%999+1,MQ002='z' WHERE MQ001='61'",
     "SELECT FLAG FROM DEMO.dbo.CMSMQ WHERE MQ002='z'", "1"},
    {"InsertConvertsTextForNumbers",
     "INSERT INTO DEMO.dbo.ACPLB (LB001, LB019, FLAG) VALUES ('N', '7.5', '')",
     "SELECT LB019+FLAG FROM DEMO.dbo.ACPLB WHERE LB001='N'", "7.5"},
    {"BracketsAndUnicodeLiterals", "",
     "SELECT [MQ002] FROM [DEMO].[dbo].[CMSMQ] WHERE [MQ001]=N'6C'", "adv"},
    {"MainDatabaseWithoutName", "", "SELECT MC003 FROM .dbo.KVLMC WHERE MC005='KEY'", "prog"},
    {"MainDatabaseByName", "", "SELECT MC003 FROM MAIN.dbo.KVLMC", "prog"},
    {"CommentsAndQuotedColons", "", "SELECT 'a:b' -- :X\n /* :Y */", "a:b"},
    // BETWEEN compares as the other comparisons do, trailing blanks not counted.
    {"BetweenLiterals", "", "SELECT CASE WHEN 'a ' BETWEEN 'a' AND 'a' THEN 'in' ELSE 'out' END",
     "in"},
    {"NotBetweenComputed", "",
     "SELECT COUNT(*) FROM DEMO.dbo.CMSMQ WHERE RTRIM(MQ001)+'  ' NOT BETWEEN '61' AND '61'", "2"},
    {"TrailingSemicolon", "", "SELECT MQ002 FROM DEMO.dbo.CMSMQ WHERE MQ001='6C' ; ;", "adv"},
    // A temporary table made by SELECT ... INTO lives outside every database file.
    {"SelectIntoTemporaryTable",
     "SELECT RTRIM(LB002) AS LB002, LB003 INTO #SCOPE FROM DEMO.dbo.ACPLB WHERE LB001='1'",
     "SELECT COUNT(*) FROM #SCOPE T WHERE LB002='61' AND NOT EXISTS (SELECT 1 FROM "
     "DEMO.dbo.sqlite_master WHERE name LIKE '%SCOPE%') AND NOT EXISTS (SELECT 1 FROM "
     ".dbo.sqlite_master WHERE name LIKE '%SCOPE%')",
     "1"},
};

// Runs every entry of kCases on its own fresh fixture.
class TSqlTranslatorCaseTest : public SqlFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(TSqlTranslatorCaseTest, GivesSqlServerResult) {
  const Case& c = GetParam();
  // exec is empty for pure queries and is dereferenced, so it must never be null; when set, it
  // runs first so the SELECT sees its changes.
  if (*c.exec) Exec(c.exec);
  // The SELECT text is printed on failure, since the case name alone does not show it.
  EXPECT_EQ(FirstValue(c.select), c.expected) << c.select;
}

// Names each instance after its case, as in
// Statements/TSqlTranslatorCaseTest.GivesSqlServerResult/LikeMatches.
INSTANTIATE_TEST_SUITE_P(Statements, TSqlTranslatorCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

using TSqlTranslatorTest = SqlFixture;

TEST_F(TSqlTranslatorTest, AliasesGetDateAndVersion) {
  // The clock is fixed, and installed for this scope by ScopedEnv, so getdate() yields a known
  // instant down to the millisecond.
  FixedClockEnv clock(EncodeDateTime({2024, 3, 5, 9, 7, 2, 345}));
  ScopedEnv scoped(clock);
  // Three alias forms: a bare name, a name with blanks around =, and a quoted name.
  query_.SetSQLText("Select TODAY=getdate(), N = COUNT(*) , 'k'=MAX(MQ001) FROM DEMO.dbo.CMSMQ");
  query_.Open();
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", query_.FieldByName("TODAY").AsDateTime()),
            "2024-03-05 09:07:02.345");
  // COUNT(*) over the three CMSMQ rows of kRows.
  EXPECT_EQ(query_.FieldByName("N").AsInteger(), 3);
  // Under the binary collation A (0x41) sorts after 6 (0x36), so MAX picks A over '61  ' and 6C.
  EXPECT_EQ(query_.FieldByName("k").AsString(), "A");

  // The version text must read as the newest server generation: neither " 6.50" nor " 7.00".
  query_.SetSQLText(" select SQLVERSION=@@version ");
  query_.Open();
  std::string version = query_.FieldByName("SQLVERSION").AsString();
  // An empty text would pass both searches below, so it is refused first.
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(version.find(" 6.50"), std::string::npos);
  EXPECT_EQ(version.find(" 7.00"), std::string::npos);
}

TEST_F(TSqlTranslatorTest, BoundTextToNumericColumnsConvertsAsOnInsert) {
  // One text, executed once per row with new parameter values.
  query_.SetSQLText("INSERT INTO DEMO.dbo.ACPLB (LB001, LB019, FLAG) VALUES (:LB001, :LB019, :F)");
  struct Row {
    const char* amount;
    const char* flag;
    const char* expected;  // LB019 and FLAG, or the text the error names
  };
  // Blanks around a number are dropped and an empty text becomes 0: ' 3 ' gives 3, ' -1e2' gives
  // -100 and '' gives 0. 'abc' fails as LB019, and 7.5 fails as FLAG though it is fine as LB019;
  // each error names the text.
  const Row rows[] = {{"7.5", "2", "7.5/2"},
                      {"", " 3 ", "0/3"},
                      {" -1e2", "", "-100/0"},
                      {"abc", "1", "'abc'"},
                      {"1", "7.5", "'7.5'"}};
  for (const Row& row : rows) {
    // LB001 takes the amount too, so the check below can find the row by it.
    query_.ParamByName("LB001").SetAsString(row.amount);
    query_.ParamByName("LB019").SetAsString(row.amount);
    query_.ParamByName("F").SetAsString(row.flag);
    try {
      query_.ExecSQL();
    } catch (const EDBEngineError& e) {
      EXPECT_NE(std::string(e.what()).find(row.expected), std::string::npos) << e.what();
      // A refused row gets no check; its expected text is the one the error names.
      continue;
    }
    // A separate query, so query_ keeps its INSERT text and parameters for the next row.
    TKvADOQuery check;
    check.SetConnection(&db_);
    check.SetSQLText("SELECT LB019, FLAG FROM DEMO.dbo.ACPLB WHERE LB001=:K");
    check.ParamByName("K").SetAsString(row.amount);
    check.Open();
    EXPECT_EQ(check.Fields(0).AsString() + "/" + check.Fields(1).AsString(), row.expected);
  }

  // UPDATE converts a bound text the same way: 1.25 reaches LB019 of the row inserted with 7.5.
  query_.SetSQLText("UPDATE DEMO.dbo.ACPLB SET LB019=:X WHERE LB001=:K");
  query_.ParamByName("X").SetAsString("1.25");
  query_.ParamByName("K").SetAsString("7.5");
  query_.ExecSQL();
  EXPECT_EQ(FirstValue("SELECT LB019 FROM DEMO.dbo.ACPLB WHERE LB001='7.5'"), "1.25");
}

// A transaction reaches the company databases used before it began; one named
// first inside it is refused with its name (SQLite attaches none inside one).
TEST_F(TSqlTranslatorTest, CompanyDatabasesUsedBeforeATransactionAreReachableInsideIt) {
  // The connection opens before LATE and OTHER are created.
  db_.Open();
  testing::CreateDatabase(folder_, "LATE", testing::ReadSchema("erp.sql"));
  testing::CreateDatabase(folder_, "OTHER", testing::ReadSchema("erp.sql"));
  // Using LATE before the transaction starts is what makes it reachable inside it.
  db_.UseDatabase("LATE", std::chrono::seconds(1));
  db_.StartTransaction();
  Exec("INSERT INTO LATE.dbo.ACRMB (MB001) VALUES ('C1')");
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM LATE..ACRMB"), "1");
  try {
    // OTHER was never used, so reaching it inside the transaction must fail with its name.
    Exec("INSERT INTO OTHER.dbo.ACRMB (MB001) VALUES ('C1')");
    ADD_FAILURE() << "reached a database not used before the transaction";
  } catch (const EDBEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("Database 'OTHER' was not attached before"),
              std::string::npos)
        << e.what();
  }
  try {
    // Switching to OTHER is refused as well while the transaction is open.
    db_.UseDatabase("OTHER", std::chrono::seconds(1));
    ADD_FAILURE() << "used a database inside a transaction";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("'OTHER'"), std::string::npos) << e.what();
  }
  // Rolling back undoes LATE's insert, as the count of 0 shows, and ends the transaction, after
  // which OTHER can be used.
  db_.Rollback();
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM LATE..ACRMB"), "0");
  db_.UseDatabase("OTHER", std::chrono::seconds(1));
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM OTHER..ACRMB"), "0");
}

TEST_F(TSqlTranslatorTest, RecordCountOfOrderedAndTerminatedStatements) {
  // The trailing semicolon and the ORDER BY must not upset the record count.
  query_.SetSQLText("SELECT MQ001 FROM DEMO.dbo.CMSMQ WHERE FLAG < :F ORDER BY MQ001 DESC;");
  query_.ParamByName("F").SetAsInteger(100);
  query_.Open();
  // FLAG is 1 for A and 6C and 999 for '61  ', so 2 rows pass; descending, A (0x41) comes before
  // 6C.
  EXPECT_EQ(query_.RecordCount(), 2);
  EXPECT_EQ(query_.Fields(0).AsString(), "A");
}

TEST_F(TSqlTranslatorTest, SeveralStatementsInOneTextAreRefusedNotHalfRun) {
  try {
    // A text of two statements.
    Exec("UPDATE DEMO.dbo.CMSMQ SET FLAG = 5; UPDATE DEMO.dbo.CMSMQ SET FLAG = 6");
    ADD_FAILURE() << "ran a text of two statements";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("several statements"), std::string::npos) << e.what();
  }
  // FLAG held 999, 1 and 1 before, so a count of 0 shows that neither UPDATE ran, not even the
  // first.
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM DEMO.dbo.CMSMQ WHERE FLAG IN (5, 6)"), "0");
}

// A deletion from a table with rowids selects its rows first and deletes them
// in the order they are stored; from a table without rowids, a view, or a table
// with a column of that name, it deletes as written. Each removes what it names.
TEST_F(TSqlTranslatorTest, DeletionsRemoveWhatTheyNameWhateverTheTableKind) {
  // Adds tables of three kinds and rows to DEMO; the CMSMQ rows of kRows stay, as the last case's
  // answer 61,A shows.
  testing::CreateDatabase(folder_, "DEMO", R"(
    CREATE TABLE KEYED (K TEXT PRIMARY KEY, V INTEGER) WITHOUT ROWID;
    CREATE TABLE OWNROWID (ROWID TEXT, V INTEGER);
    CREATE VIEW TYPES AS SELECT MQ001, MQ003 FROM CMSMQ;
    CREATE TRIGGER TYPES_DELETE INSTEAD OF DELETE ON TYPES
      BEGIN DELETE FROM CMSMQ WHERE MQ001 = OLD.MQ001; END;
    INSERT INTO KEYED VALUES ('a', 1), ('b', 2), ('c', 3);
    INSERT INTO OWNROWID VALUES ('x', 1), ('y', 2), ('z', 3);
    INSERT INTO ACRLB (LB001, LB002, LB020) VALUES ('A', '1', '20240101'), ('A', '2', '20241001'),
                                                   ('A', '3', '20241101');
  )");
  struct Deletion {
    const char* statement;
    int64_t affected;
    const char* remaining;  // a query of what is left, as one text
    const char* left;       // its answer
  };
  // For ACRLB, LB020 >= '20241001 ' matches 20241001 and 20241101, since the literal's trailing
  // blank does not count, so 2 rows go and 1 is left. KEYED loses b and c. OWNROWID loses x and y,
  // and its own ROWID column is what GROUP_CONCAT(ROWID) reads. The view's trigger removes 6C from
  // CMSMQ.
  const Deletion deletions[] = {
      {"DELETE DEMO.dbo.ACRLB FROM DEMO.dbo.ACRLB WHERE LB020 >= '20241001 '", 2,
       "SELECT GROUP_CONCAT(LB002) FROM DEMO.dbo.ACRLB", "1"},
      {"DELETE FROM DEMO.dbo.KEYED WHERE V > 1", 2, "SELECT GROUP_CONCAT(K) FROM DEMO.dbo.KEYED",
       "a"},
      {"DELETE FROM DEMO.dbo.OWNROWID WHERE V < 3", 2,
       "SELECT GROUP_CONCAT(ROWID) FROM DEMO.dbo.OWNROWID", "z"},
      {"DELETE FROM DEMO.dbo.TYPES WHERE MQ003 = '6C'", 0,  // rows of a view are not counted
       "SELECT GROUP_CONCAT(RTRIM(MQ001)) FROM DEMO.dbo.CMSMQ", "61,A"},
  };
  for (const Deletion& deletion : deletions) {
    Exec(deletion.statement);
    // Read before FirstValue, which runs another statement on the same query_.
    EXPECT_EQ(query_.RowsAffected(), deletion.affected) << deletion.statement;
    EXPECT_EQ(FirstValue(deletion.remaining), deletion.left) << deletion.statement;
  }
}

// A catalog in which only DEMO's ACRLB is a table with rowids.
struct PlanCatalog : SqlCatalog {
  // Schema names are the database names unchanged, so DEMO.dbo.ACRLB comes out as "DEMO"."ACRLB".
  std::string SchemaOf(const std::string& database) override { return database; }
  // No column has a known kind, so the expected texts rest on no kind.
  SqlColumnKind ColumnKind(const std::string&, const std::string&, const std::string&) override {
    return SqlColumnKind::Unknown;
  }
  // Only this pair leads to the rowid forms below.
  bool IsRowidTable(const std::string& schema, const std::string& table) override {
    return schema == "DEMO" && table == "ACRLB";
  }
};

TEST(TSqlTranslatorPlanTest, RowidTablesDeleteInStoredOrder) {
  PlanCatalog catalog;
  // Without options only deletions are rewritten; the read test below checks that SELECTs are not.
  const TSqlTranslator translator(catalog);
  // The parameter :D becomes ?1, the database qualifier becomes a quoted schema, and each compared
  // column gets COLLATE RTRIM so trailing blanks do not count; where the term appears twice, both
  // uses take the one value ?1.
  EXPECT_EQ(translator.Translate("DELETE FROM DEMO.dbo.ACRLB WHERE LB020 >= :D"),
            "DELETE FROM \"DEMO\".\"ACRLB\" WHERE rowid IN ( SELECT rowid FROM \"DEMO\".\"ACRLB\" "
            "WHERE LB020 COLLATE RTRIM >= ?1 )");
  // Of several terms the first finds the rows, and all of them apply.
  EXPECT_EQ(translator.Translate("DELETE FROM DEMO.dbo.ACRLB WHERE LB020 >= :D AND LB005 = 'C'"),
            "DELETE FROM \"DEMO\".\"ACRLB\" WHERE rowid IN ( SELECT rowid FROM \"DEMO\".\"ACRLB\" "
            "WHERE LB020 COLLATE RTRIM >= ?1 ) AND ( LB020 COLLATE RTRIM >= ?1 AND LB005 COLLATE "
            "RTRIM = 'C' )");
  // ACRLC is no rowid table, a deletion without WHERE has no filter to select rows by, and a table
  // named without its database does not match DEMO's ACRLB.
  for (const char* unchanged :
       {"DELETE FROM DEMO.dbo.ACRLC WHERE LC001 = 'A'", "DELETE FROM DEMO.dbo.ACRLB",
        "DELETE FROM ACRLB WHERE LB001 = 'A'"}) {
    EXPECT_EQ(translator.Translate(unchanged).find("rowid"), std::string::npos) << unchanged;
  }
}

// A statement that reads much of a table reads the rows its filter selects in
// the order they are stored; a join, a temporary table and a table without
// rowids are read as written.
TEST(TSqlTranslatorPlanTest, ReadsInStorageOrderSelectTheRowsFirst) {
  PlanCatalog catalog;
  // readInStorageOrder extends the rowid form to reads.
  const TSqlTranslator translator(catalog, {.readInStorageOrder = true});
  // The rewrite reaches a SELECT nested in a UNION ALL inside a derived table; the first term
  // LB020 >= '1' selects the rows, and the whole filter follows in parentheses.
  EXPECT_EQ(translator.Translate("SELECT N FROM (SELECT LB001 AS N FROM DEMO.dbo.ACRLB WHERE "
                                 "LB020 >= '1' AND (LB005 = 'C') UNION ALL SELECT 1) T"),
            "SELECT N FROM ( SELECT LB001 AS N FROM \"DEMO\".\"ACRLB\" WHERE rowid IN ( SELECT "
            "rowid FROM \"DEMO\".\"ACRLB\" WHERE LB020 COLLATE RTRIM >= '1' ) AND ( LB020 "
            "COLLATE RTRIM >= '1' AND ( LB005 COLLATE RTRIM = 'C' ) ) UNION ALL SELECT 1 ) T");
  // A filter whose terms are not all joined by AND selects the rows whole.
  EXPECT_EQ(translator.Translate("SELECT LB001 FROM DEMO.dbo.ACRLB WHERE LB020 BETWEEN '1' AND "
                                 "'2' OR LB001 = 'A'"),
            "SELECT LB001 FROM \"DEMO\".\"ACRLB\" WHERE rowid IN ( SELECT rowid FROM "
            "\"DEMO\".\"ACRLB\" WHERE LB020 COLLATE RTRIM BETWEEN '1' AND '2' OR LB001 COLLATE "
            "RTRIM = 'A' )");
  // GROUP BY stays after the rewritten WHERE. Tokens come out joined by single blanks, hence COUNT
  // ( * ).
  EXPECT_EQ(translator.Translate("SELECT COUNT(*) FROM DEMO.dbo.ACRLB WHERE LB001 = 'A' GROUP BY "
                                 "LB002"),
            "SELECT COUNT ( * ) FROM \"DEMO\".\"ACRLB\" WHERE rowid IN ( SELECT rowid FROM "
            "\"DEMO\".\"ACRLB\" WHERE LB001 COLLATE RTRIM = 'A' ) GROUP BY LB002");
  // A join, a table without rowids and a temporary table keep their text.
  for (const char* unchanged :
       {"SELECT * FROM DEMO.dbo.ACRLB A INNER JOIN DEMO.dbo.ACRLB B ON A.LB001 = B.LB001 "
        "WHERE A.LB001 = 'A'",
        "SELECT * FROM DEMO.dbo.ACRLC WHERE LC001 = 'A'", "SELECT * FROM #T WHERE N = 1"}) {
    EXPECT_EQ(translator.Translate(unchanged).find("rowid"), std::string::npos) << unchanged;
  }
  // Without the option the same read keeps its text.
  EXPECT_EQ(TSqlTranslator(catalog)
                .Translate("SELECT * FROM DEMO.dbo.ACRLB WHERE LB001 = 'A'")
                .find("rowid"),
            std::string::npos);
}

TEST(TSqlTranslatorPlanTest, KeptJoinOrderMakesInnerJoinsCrossJoins) {
  PlanCatalog catalog;
  // INNER JOIN and a bare JOIN are inner joins; LEFT JOIN and LEFT OUTER JOIN are not.
  const char* const statement =
      "SELECT * FROM A INNER JOIN B ON B1=A1 JOIN C ON C1=B1 LEFT JOIN D ON D1=A1 "
      "LEFT OUTER JOIN E ON E1=A1";
  // With keepJoinOrder the inner joins become CROSS JOIN, which SQLite does not reorder, keeping
  // their ON clauses; the outer joins stay as written.
  EXPECT_EQ(
      TSqlTranslator(catalog, {.keepJoinOrder = true}).Translate(statement),
      "SELECT * FROM A CROSS JOIN B ON B1 COLLATE RTRIM = A1 CROSS JOIN C ON C1 COLLATE RTRIM = "
      "B1 LEFT JOIN D ON D1 COLLATE RTRIM = A1 LEFT OUTER JOIN E ON E1 COLLATE RTRIM = A1");
  // By default no CROSS JOIN is written.
  EXPECT_EQ(TSqlTranslator(catalog).Translate(statement).find("CROSS"), std::string::npos);
}

}  // namespace
}  // namespace kvl
