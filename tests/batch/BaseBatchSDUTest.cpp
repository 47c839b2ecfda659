// Connection opening and statement services of TdmBatch against a real
// installation: a registry file, VelmoraS.ini and SQLite main and company databases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"
#include "kvl/Exception.h"
#include "platform/Dialogs.h"
#include "platform/Env.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;

// Fixture for the statement services. Each test starts with a data module opened against the
// installed test configuration and a company database holding an extra KINDS table and an ADMMF
// user whose ID contains a quote.
class StatementServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is installed before Open, because the module reads it while opening.
    db.InstallServerConfiguration();
    // The doubled quote stores the ID O'Brien with group G2; GetUserGroup must find this row
    // through its own quoting. KINDS has no audit columns, so statements on it run with AutoAudit
    // off.
    TestJobDatabase::Exec(db.CompanyDb(),
                          "CREATE TABLE KINDS (I INTEGER, F REAL, D TEXT, T TEXT, N TEXT);"
                          "INSERT INTO ADMMF (MF001, MF004) VALUES ('O''Brien', 'G2');");
    // The first test checks the module's paths and queries right after this call, so opening has
    // finished once Open returns.
    Open(dm);
  }

  // The properties are assigned before SetCompanyID; the tests read the configuration-derived
  // fields only after that call.
  void Open(TdmBatch& module) {
    module.LanguageCode = "CHT";
    module.UserID = "U1";
    module.Connection = "COMP";
    module.AutoAudit = true;
    module.SetCompanyID("C01");
  }

  // Returns the single column of the result, one text per row, read straight from the company
  // database and not through the module.
  std::vector<std::string> Column(const std::string& sql) {
    return TestJobDatabase::Column(db.CompanyDb(), sql);
  }

  TestJobDatabase db;
  TdmBatch dm;
};

TEST_F(StatementServicesTest, OpeningReadsTheServerConfiguration) {
  EXPECT_TRUE(dm.dbBatch->Connected());
  // Each folder path ends in "/". DLLPaths below is built with the upper-case "S_PKG" folder,
  // while PkgPath uses "s_pkg".
  EXPECT_EQ(dm.ServerPath, db.Folder() + "/");
  EXPECT_EQ(dm.ModiPath, db.Folder() + "/s_Modi/");
  EXPECT_EQ(dm.PkgPath, db.Folder() + "/s_pkg/");
  EXPECT_EQ(dm.MainAlias, "Vevuda");
  EXPECT_EQ(dm.LogFolder, db.LogFolder());
  EXPECT_EQ(dm.IniFileName, db.Folder() + "/VelmoraS.ini");
  EXPECT_EQ(dm.DBKind, 0);
  // ASSERT rather than EXPECT, so that DLLPaths[0] is only read when the entry exists.
  ASSERT_EQ(dm.DLLPaths.Count(), 1);
  EXPECT_EQ(dm.DLLPaths[0], db.Folder() + "/S_PKG/");
  // The message query is split over two lines and prepared with its two parameters, :IDType and
  // :IDCode, so a message lookup only binds values.
  EXPECT_EQ(dm.qryMsg->SQLLines(),
            (std::vector<std::string>{"Select TYPE as IDTYPE, ID as IDCODE, MSG as MSG from MSGCHT",
                                      " WHERE TYPE=:IDType and ID=:IDCode"}));
  EXPECT_TRUE(dm.qryMsg->Prepared());
  EXPECT_EQ(dm.qryMsg->ParamCount(), 2);
}

// A relative BATCHPath names a folder beside the configuration file, not one in
// whatever folder the server was started from.
TEST_F(StatementServicesTest, ARelativeLogFolderIsTakenFromTheConfigurationFolder) {
  // The file is overwritten after SetUp, so only a module opened after this point sees the
  // relative BATCHPath. Its backslash comes back as "/" with a trailing "/".
  std::ofstream(db.Folder() + "/VelmoraS.ini")
      << "[DBE Setting]\r\nMainDBName=SYS\r\nMainServerName=sqlite:" << db.Folder()
      << "\r\n[BATCH Setting]\r\nBATCHPath=run\\logs\r\n";
  const std::string started = std::filesystem::current_path();
  // From the root folder, a path resolved against the working folder would give "/run/logs/",
  // which differs from the expected value.
  std::filesystem::current_path("/");
  TdmBatch module;
  Open(module);
  // The working folder is restored before the check, so the tests that follow run in the folder
  // they started in.
  std::filesystem::current_path(started);
  EXPECT_EQ(module.LogFolder, db.Folder() + "/run/logs/");
}

TEST_F(StatementServicesTest, UserGroupIsReadWithTheUserIdQuoted) {
  const struct {
    std::string user;
    std::string group;
  } cases[] = {{"U1", "G1"}, {"O'Brien", "G2"}, {"nobody", ""}, {"x' OR '1'='1", ""}};
  for (const auto& c : cases) {
    dm.UserID = c.user;
    EXPECT_EQ(dm.GetUserGroup(), c.group) << c.user;
    // After the lookup, the shared qryMain holds no SQL and is closed, so the next user of the
    // query starts empty.
    EXPECT_EQ(dm.qryMain->SQLLineCount(), 0);
    EXPECT_FALSE(dm.qryMain->Active());
  }
}

TEST_F(StatementServicesTest, ServerVersionIsDetected) {
  dm.DetectServerVersion();
  // On success ResultMessage stays empty.
  EXPECT_EQ(dm.SQLVersion, "8.0");
  EXPECT_EQ(dm.ResultMessage, "");
}

TEST_F(StatementServicesTest, MissingConfiguredDatabaseFailsAtTheFirstStatement) {
  std::ofstream(db.Folder() + "/VelmoraS.ini")
      << "[DBE Setting]\r\nMainDBName=NOSUCH\r\nMainServerName=sqlite:" << db.Folder()
      << "/missing\r\n";
  TdmBatch missing;
  // Opening does not fail even though the database is missing; the failure is only expected when a
  // statement runs.
  Open(missing);
  try {
    missing.GetUserGroup();
    FAIL() << "a statement ran without a database";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()), "");
  }
  // Even after the failed statement, qryMain is left without SQL lines.
  EXPECT_EQ(missing.qryMain->SQLLineCount(), 0);
}

TEST_F(StatementServicesTest, AuditColumnsAreAddedToInsertsAndUpdates) {
  dm.UserID = "U1";
  dm.UserGroup = "G1";
  dm.AuditDate = "20050112093015123";
  // The values of an INSERT, in column order: CompanyID, UserID, UserGroup, AuditDate, and FLAG 1.
  const std::string d = "'C01','U1','G1','20050112093015123',1";
  const struct {
    int dbKind;
    std::string sql;
    std::string expected;
  } cases[] = {
      {0, "INSERT INTO $$T(A,B) VALUES(:A,:B)",
       "INSERT INTO $$T(A,B,COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) VALUES(:A,:B," + d + ")"},
      {0, "INSERT INTO $$T(A,B) SELECT X,Y FROM $$S WHERE Z=1",
       "INSERT INTO $$T(A,B,COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) SELECT X,Y ," + d +
           " FROM  $$S WHERE Z=1"},
      {0, "UPDATE $$T SET A=:A WHERE K=:K",
       "UPDATE $$T SET COMPANY='C01', MODIFIER='U1', MODI_DATE='20050112093015123',  "
       "FLAG=(convert(int,$$T.FLAG))%999+1,A=:A WHERE K=:K"},
      {1, "UPDATE $$T SET A=1",
       "UPDATE $$T SET COMPANY='C01', MODIFIER='U1', MODI_DATE='20050112093015123',  "
       "FLAG=MOD($$T.FLAG+1,1000), A=1"},
      {2, "UPDATE $$T SET A=1",
       "UPDATE $$T SET COMPANY='C01', MODIFIER='U1', MODI_DATE='20050112093015123',  "
       "FLAG=MOD($$T.FLAG+1,1000), A=1"},
      {0, "update $$T set A=1",
       "update $$T set A=1 SET COMPANY='C01', MODIFIER='U1', MODI_DATE='20050112093015123',  "
       "FLAG=(convert(int,$$T.FLAG))%999+1,"},
      {0, "INSERT INTO $$T(A) select X from $$S)",
       "INSERT INTO $$T(A,COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) select X from $$S," + d +
           ")"},
  };
  for (const auto& c : cases) {
    // DBKind is set per case because it chooses the FLAG expression.
    dm.DBKind = c.dbKind;
    EXPECT_EQ(dm.AddAuditColumns(c.sql), c.expected) << c.sql;
  }
}

TEST_F(StatementServicesTest, AuditValuesAreQuotedAndOverridesApply) {
  // A quote in any audit value is doubled, as in 'C''1'.
  dm.CompanyID = "C'1";
  dm.UserID = "O'Brien";
  dm.UserGroup = "G1";
  dm.AuditGroup = " ";  // blank: the run value stands
  // A non-blank AuditUser replaces UserID as CREATOR and is used untrimmed, so "Ov'r " becomes
  // 'Ov''r '.
  dm.AuditUser = "Ov'r ";
  dm.AuditDate = "20240101000000000";
  EXPECT_EQ(dm.AddAuditColumns("INSERT INTO T(A) VALUES(1)"),
            "INSERT INTO T(A,COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) "
            "VALUES(1,'C''1','Ov''r ','G1','20240101000000000',1)");
}

TEST_F(StatementServicesTest, AuditedStatementsRunAgainstTheCompanyDatabase) {
  dm.CompanyID = "O'C";
  dm.UserID = "O'Brien";
  // GetUserGroup gives G2 for O'Brien from the SetUp row, and that group is what lands in
  // USR_GROUP.
  dm.UserGroup = dm.GetUserGroup();
  // With AutoAudit on, ExecQuery adds the audit columns. The name "qryMain" resolves the prefix of
  // that query only.
  ASSERT_TRUE(dm.SetQuerySQL(dm.qryMain, "INSERT INTO $$ADMMF(MF001,MF004) VALUES(:A,:B)"));
  dm.ResolveTablePrefix("qryMain");
  ASSERT_TRUE(dm.ExecQuery(dm.qryMain, {Variant("NEW"), Variant("G9")}));
  // AuditDate is not set here, yet CREATE_DATE holds 17 characters, the length of a
  // GetServerDateTime stamp.
  EXPECT_EQ(Column("SELECT COMPANY||'|'||CREATOR||'|'||USR_GROUP||'|'||length(CREATE_DATE)||'|'||"
                   "FLAG FROM ADMMF WHERE MF001='NEW'"),
            std::vector<std::string>{"O'C|O'Brien|G2|17|1"});

  // FLAG 999 makes the update wrap: 999%999+1 gives 1, while the new row goes from 1 to 2.
  TestJobDatabase::Exec(db.CompanyDb(), "UPDATE ADMMF SET FLAG=999 WHERE MF001='U1'");
  ASSERT_TRUE(dm.SetQuerySQL(dm.qryOther, "UPDATE $$ADMMF SET MF004=:G WHERE MF001=:K"));
  // "All" resolves every query of the module, qryOther included.
  dm.ResolveTablePrefix("All");
  for (const char* user : {"NEW", "U1"}) {
    ASSERT_TRUE(dm.ExecQuery(dm.qryOther, {Variant("GX"), Variant(user)}));
  }
  EXPECT_EQ(Column("SELECT MF001||'|'||MF004||'|'||MODIFIER||'|'||FLAG FROM ADMMF "
                   "WHERE MF001 IN ('NEW','U1') ORDER BY MF001"),
            (std::vector<std::string>{"NEW|GX|O'Brien|2", "U1|GX|O'Brien|1"}));
}

TEST_F(StatementServicesTest, ValuesAreBoundByTheirKind) {
  // Audit columns are turned off because KINDS has none of them.
  dm.AutoAudit = false;
  const TDateTime when = EncodeDateTime({2024, 3, 5, 9, 7, 2, 0});
  dm.SetQuerySQL(dm.qryMain, "INSERT INTO $$KINDS(I,F,D,T,N) VALUES(:I,:F,:D,:T,:N)");
  dm.ResolveTablePrefix("qryMain");
  // The rows use small-int, byte, single and currency values, which must bind as integer or real.
  // An empty string binds as text and Null as SQL null. The third row has one value more than the
  // five parameters; the extra value is ignored.
  const std::vector<std::vector<Variant>> rows = {
      {Variant(7), Variant(2.5), Variant::FromDate(when), Variant("x'y"), Variant::Null()},
      {Variant::FromSmallInt(-3), Variant::FromSingle(0.5f), Variant::FromDate(when), Variant(true),
       Variant("")},
      {Variant::FromByte(200), Variant::FromCurrency(Currency::FromDouble(1.25)),
       Variant::FromDate(when), Variant(int64_t{9}), Variant("extra"), Variant("ignored")},
  };
  for (const auto& row : rows) ASSERT_TRUE(dm.ExecQuery(dm.qryMain, row));
  EXPECT_EQ(Column("SELECT typeof(I)||'|'||I||'|'||typeof(F)||'|'||F||'|'||typeof(N) FROM KINDS "
                   "ORDER BY rowid"),
            (std::vector<std::string>{"integer|7|real|2.5|null", "integer|-3|real|0.5|text",
                                      "integer|200|real|1.25|text"}));

  dm.SetQuerySQL(dm.qryTemp, "SELECT D, T FROM $$KINDS WHERE I=:I");
  dm.ResolveTablePrefix("qryTemp");
  // A SELECT run through ExecQuery leaves the query open, so its fields can be read. The date
  // comes back as the same TDateTime that was bound.
  ASSERT_TRUE(dm.ExecQuery(dm.qryTemp, {Variant(7)}));
  ASSERT_TRUE(dm.qryTemp->Active());
  EXPECT_DOUBLE_EQ(dm.qryTemp->FieldByName("D").AsDateTime(), when);
  EXPECT_EQ(dm.qryTemp->FieldByName("T").AsString(), "x'y");
}

TEST_F(StatementServicesTest, TooFewValuesShowTheMessageAndRunNothing) {
  std::vector<std::string> shown;
  // The handler records the text instead of showing a box and answers Ok.
  const MessageBoxHandler previous = SetMessageBoxHandler([&](const MessageBoxRequest& request) {
    shown.push_back(request.text);
    return ModalResult::Ok;
  });
  dm.AutoAudit = false;
  dm.SetQuerySQL(dm.qryMain, "INSERT INTO $$KINDS(I,F) VALUES(:I,:F)");
  dm.ResolveTablePrefix("qryMain");
  // Two parameters get one value: ExecQuery returns false and the INSERT is never run.
  EXPECT_FALSE(dm.ExecQuery(dm.qryMain, {Variant(1)}));
  // The previous handler is restored before the checks, so later tests see dialogs as before.
  SetMessageBoxHandler(previous);
  EXPECT_EQ(shown, std::vector<std::string>{"注意 !! Sql 参数值传不够 ....."});
  EXPECT_TRUE(Column("SELECT I FROM KINDS").empty());
}

TEST_F(StatementServicesTest, TablePrefixIsResolved) {
  const struct {
    Edition edition;
    std::string connection;
    std::string name;
    std::string sql;
    std::string expected;
  } cases[] = {
      {Edition::V90, "DEMO", "All", "SELECT * FROM $$ACRLB", "SELECT * FROM DEMO.dbo.ACRLB"},
      {Edition::V90, "DEMO", "qrymain", "  SELECT * FROM $$A,\n $$B  ",
       "SELECT * FROM DEMO.dbo.A,\r\n DEMO.dbo.B"},
      {Edition::V90, "", "all", "SELECT * FROM $$T", "SELECT * FROM .dbo.T"},
      {Edition::V90, "A$$B", "All", "SELECT * FROM $$T", "SELECT * FROM A$$B.dbo.T"},
      {Edition::V90, "DEMO", "All", "  SELECT 1 ", "  SELECT 1 "},
      {Edition::V90, "DEMO", "qryNone", "SELECT * FROM $$T", "SELECT * FROM $$T"},
      {Edition::V70, "DEMO", "All", "SELECT *\n  FROM $$T  \n  WHERE 1=1",
       "SELECT *\r\nFROM DEMO..T\r\n  WHERE 1=1"},
      {Edition::V70, " ", "All", "SELECT * FROM $$T", "SELECT * FROM T"},
  };
  for (const auto& c : cases) {
    TdmBatch module(c.edition);
    module.Connection = c.connection;
    module.qryMain->SetSQLText(c.sql);
    module.qryMain->Prepare();
    module.ResolveTablePrefix(c.name);
    EXPECT_EQ(module.qryMain->SQLText(), c.expected) << c.sql << " / " << c.connection;
  }
}

// "$$" names the company database only in the statement's own text: in a
// literal it is part of a value (a customer code, an audit value), in a quoted
// name or a comment it is left as written. "@" stands for the edition's prefix.
TEST_F(StatementServicesTest, APlaceholderInsideALiteralIsPartOfTheValue) {
  const struct {
    std::string sql;
    std::string expected;
  } cases[] = {
      {"SELECT * FROM $$ACRTA WHERE TA004='C$$02'", "SELECT * FROM @ACRTA WHERE TA004='C$$02'"},
      {"SELECT * FROM $$ACRTA WHERE  (TA004 Between 'C$$01' and '$$') ",
       "SELECT * FROM @ACRTA WHERE  (TA004 Between 'C$$01' and '$$')"},
      {"SELECT * FROM $$ACRTA WHERE (TA004 IN ('A$$', 'O''$$K', N'$$N')) AND $$ACRTA.TA001<>''",
       "SELECT * FROM @ACRTA WHERE (TA004 IN ('A$$', 'O''$$K', N'$$N')) AND @ACRTA.TA001<>''"},
      {"SELECT 'x'+$$T.A,'$$'''+$$T.B FROM $$T", "SELECT 'x'+@T.A,'$$'''+@T.B FROM @T"},
      {"INSERT INTO $$T(A,COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) "
       "VALUES(:A,'AC$$ME','U$$1','G$$','20240101000000000',1)",
       "INSERT INTO @T(A,COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) "
       "VALUES(:A,'AC$$ME','U$$1','G$$','20240101000000000',1)"},
      {"INSERT INTO $$T(A,COMPANY) SELECT X ,'AC$$ME' FROM  $$S WHERE Y='$$S'",
       "INSERT INTO @T(A,COMPANY) SELECT X ,'AC$$ME' FROM  @S WHERE Y='$$S'"},
      {"UPDATE $$T SET COMPANY='AC$$ME', MODIFIER='U$$1',  FLAG=(convert(int,$$T.FLAG))%999+1",
       "UPDATE @T SET COMPANY='AC$$ME', MODIFIER='U$$1',  FLAG=(convert(int,@T.FLAG))%999+1"},
      {"DELETE $$T FROM $$T WHERE A>='$$' AND B<='C$$9'",
       "DELETE @T FROM @T WHERE A>='$$' AND B<='C$$9'"},
      {"SELECT \"$$Q\", [$$R] FROM $$T -- $$ remark\n/* $$ */ WHERE 1=1",
       "SELECT \"$$Q\", [$$R] FROM @T -- $$ remark\r\n/* $$ */ WHERE 1=1"},
      {"SELECT * FROM $$T WHERE A='one\n$$two' AND B=$$T.B",
       "SELECT * FROM @T WHERE A='one\r\n$$two' AND B=@T.B"},
      {"SELECT * FROM $$T WHERE A='$$", "SELECT * FROM @T WHERE A='$$"},
      {" SELECT 'C$$02' ", " SELECT 'C$$02' "},
  };
  for (const Edition edition : {Edition::V90, Edition::V70}) {
    const std::string prefix = edition == Edition::V90 ? "DEMO.dbo." : "DEMO..";
    for (const auto& c : cases) {
      TdmBatch module(edition);
      module.Connection = "DEMO";
      module.qryMain->SetSQLText(c.sql);
      module.ResolveTablePrefix("qryMain");
      std::string expected = c.expected;
      // The search resumes after the inserted prefix. For "@T … @S" with "DEMO.dbo.", the first
      // replacement gives "DEMO.dbo.T … @S" and the next search starts past "DEMO.dbo.".
      for (size_t at = expected.find('@'); at != std::string::npos;
           at = expected.find('@', at + prefix.size())) {
        expected.replace(at, 1, prefix);
      }
      EXPECT_EQ(module.qryMain->SQLText(), expected) << EditionName(edition) << ": " << c.sql;
    }
  }
}

// The connection goes into statements unquoted: one that is no plain database
// name is refused, in either edition, before a statement is changed.
TEST_F(StatementServicesTest, AConnectionThatIsNoPlainNameIsNoTablePrefix) {
  for (const Edition edition : {Edition::V90, Edition::V70}) {
    // An injected clause, a blank and a bracketed name are each refused.
    for (const std::string connection : {"COMP.dbo.ADMMF WHERE 1=0 --", "CO MP", "[COMP]"}) {
      TdmBatch module(edition);
      module.Connection = connection;
      module.qryMain->SetSQLText("SELECT * FROM $$T");
      try {
        module.ResolveTablePrefix("All");
        ADD_FAILURE() << connection << ": accepted";
      } catch (const Exception& error) {
        EXPECT_NE(std::string(error.what()).find("'" + connection + "' is no plain database name"),
                  std::string::npos)
            << error.what();
      }
      EXPECT_EQ(module.qryMain->SQLText(), "SELECT * FROM $$T") << connection;
    }
  }
}

TEST_F(StatementServicesTest, MessagePrefixDependsOnTheDatabaseKind) {
  const struct {
    Edition edition;
    int dbKind;
    std::string prefix;
    std::string expected;
  } cases[] = {
      {Edition::V90, 0, "SYS", "FROM SYS.dbo.MSGCHT"}, {Edition::V90, 1, "SYS", "FROM SYS.MSGCHT"},
      {Edition::V90, 2, "SYS", "FROM SYS.MSGCHT"},     {Edition::V90, 0, "  ", "FROM MSGCHT"},
      {Edition::V70, 0, "SYS", "FROM SYS..MSGCHT"},    {Edition::V70, 1, "SYS", "FROM SYS.MSGCHT"},
  };
  for (const auto& c : cases) {
    TdmBatch module(c.edition);
    module.DBKind = c.dbKind;
    module.MessagePrefix = c.prefix;
    module.qryMsg->SetSQLText(" FROM $$MSGCHT \n WHERE X=1 ");
    module.ResolveMessagePrefix("All");
    EXPECT_EQ(module.qryMsg->SQLLines(), (std::vector<std::string>{c.expected, " WHERE X=1 "}))
        << c.dbKind << " " << c.prefix;
  }
}

TEST(PrefixFormsTest, DB2TakesTheOracleFormsOfBothPrefixesInBothEditions) {
  const struct {
    Edition edition;
    std::string table, message;
  } cases[] = {
      {Edition::V90, "FROM DEMO.dbo.T", "FROM SYS.MSGCHT"},
      {Edition::V70, "FROM DEMO.T", "FROM SYS.MSGCHT"},
  };
  for (const auto& c : cases) {
    // For kDBKindOracle and kDBKindDB2 alike, 9.0 keeps DEMO.dbo. for tables, 7.0 writes DEMO.,
    // and the message prefix is SYS. in both editions.
    for (const int dbKind : {kDBKindOracle, kDBKindDB2}) {
      TdmBatch module(c.edition);
      module.DBKind = dbKind;
      module.Connection = "DEMO";
      module.MessagePrefix = "SYS";
      module.qryMain->SetSQLText("FROM $$T");
      module.qryMsg->SetSQLText("FROM $$MSGCHT");
      module.ResolveTablePrefix("qryMain");
      module.ResolveMessagePrefix("qryMsg");
      EXPECT_EQ(module.qryMain->SQLText(), c.table) << EditionName(c.edition) << " " << dbKind;
      EXPECT_EQ(module.qryMsg->SQLText(), c.message) << EditionName(c.edition) << " " << dbKind;
    }
  }
}

TEST(ServerDateTimeTest, ServerStampOrLocalTimeWithoutConnection) {
  // ScopedEnv makes the fixed clock the time source for this scope, so the offline stamp is
  // predictable.
  FixedClockEnv clock(EncodeDateTime({2024, 3, 5, 9, 7, 2, 123}));
  ScopedEnv scoped(clock);
  TdmBatch offline;
  // Without a connection the local clock is used, written as year, month, day, hour, minute,
  // second and milliseconds: 2024, 03, 05, 09, 07, 02, 123 joined gives the 17 digits. The stamp
  // is also kept in StampText.
  EXPECT_EQ(offline.GetServerDateTime(), "20240305090702123");
  EXPECT_EQ(offline.StampText, "20240305090702123");

  TestJobDatabase db;
  db.InstallServerConfiguration();
  TdmBatch online;
  online.SetCompanyID("C01");
  // Once connected, the stamp comes from the server through qryGetDay, which stays open. Only the
  // length is checked, because the server's time is not fixed.
  const std::string stamp = online.GetServerDateTime();
  EXPECT_EQ(stamp.size(), 17u);
  EXPECT_EQ(online.StampText, stamp);
  EXPECT_TRUE(online.qryGetDay->Active());
}

}  // namespace
}  // namespace kvl
