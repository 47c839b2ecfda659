// The server and client configuration loaded from real files in a temporary
// installation folder, with a registry file of the test's own.
#include "config/VelmoraINI.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/ConfigTestSupport.h"
#include "config/QuorvinGeneratorU.h"
#include "data/DbEngine.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

namespace kvl {
namespace {

using test::ScopedEnvVar;
using test::ScopedRegistry;
using test::TempDir;
using test::WriteBytes;
using Values = std::map<std::string, std::string>;

// Each test gets a fresh temporary folder whose "srv" subfolder plays the installation folder, and
// TMPDIR points at that same folder for the whole test.
class VelmoraINITest : public ::testing::Test {
 protected:
  // The installation folder as the registry names it (without its trailing "/").
  std::string Srv() const { return dir_.Path() + "srv"; }
  ScopedRegistry Registry(Values values = {}, std::optional<int> acp = std::nullopt) {
    values.emplace("ServerPath", Srv());
    return ScopedRegistry(dir_.Path(), values, acp);
  }
  // Each call overwrites the whole file, which lets the loops below give every case its own
  // profile. A non-empty folder must end in "/", as "Profile/<user>/" does.
  void Profile(const std::string& text, const std::string& folder = "") {
    WriteBytes(Srv() + "/" + folder + "VelmoraS.ini", text);
  }

  TempDir dir_;
  // This must stay declared after dir_, because members are built in declaration order and this
  // one reads dir_.Path().
  ScopedEnvVar tmp_{"TMPDIR", dir_.Path()};
};

// The first scope has no registry values at all. The second has a key that lacks ServerPath, so it
// fails differently.
TEST_F(VelmoraINITest, MissingKeyOrServerPathStopsTheLoadInAField) {
  {
    // Even with no values, the code page 950 still reaches SystemCodePage, UICodePage and both
    // conversion modes, which the failed load does not reset.
    const ScopedRegistry registry(dir_.Path(), std::nullopt, 950);
    const TVelmoraIniS ini;
    EXPECT_EQ(ini.ErrorCode, "E;000015");
    EXPECT_FALSE(ini.Loaded());
    EXPECT_TRUE(ini.WorkDLLPaths.Empty());
    EXPECT_EQ(ini.SystemCodePage, "950");
    EXPECT_EQ(ini.UICodePage, "950");
    EXPECT_EQ(ini.UIConvertMode, 2);
    EXPECT_EQ(ini.DBConvertMode, 2);
    EXPECT_EQ(TVelmoraIniC().ErrorCode, "E;000015");
  }
  // With a key but no ServerPath, ErrorCode stays empty yet nothing loads.
  const ScopedRegistry registry(dir_.Path(), Values{{"ProfileType", "0"}});
  const TVelmoraIniS ini;
  EXPECT_EQ(ini.ErrorCode, "");
  EXPECT_FALSE(ini.Loaded());
  EXPECT_EQ(ini.IniFileName, "");
  EXPECT_EQ(ini.GetConnectionString(),
            "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=;Initial Catalog=;"
            "Data Source=;Auto Translate=False;Connect Timeout=;Extended Properties=\"Command "
            "Timeout=\"");
}

// A value stored as a dword rather than as text makes the constructor throw, and the message names
// the value.
TEST_F(VelmoraINITest, NonTextRegistryValueRaisesNamingIt) {
  const ScopedRegistry registry(dir_.Path(), Values{{"ServerPath", "dword:00000001"}});
  try {
    TVelmoraIniS ini;
    FAIL() << "no exception";
  } catch (const ERegistryException& error) {
    EXPECT_NE(std::string(error.what()).find("ServerPath"), std::string::npos) << error.what();
  }
}

TEST_F(VelmoraINITest, NoConfigurationFileGivesEveryDefault) {
  const auto registry = Registry();
  const TVelmoraIniS ini;
  EXPECT_EQ(ini.ErrorCode, "");
  // The registry gives the folder without a separator, and ServerPath gains a trailing "/".
  EXPECT_EQ(ini.ServerPath, Srv() + "/");
  EXPECT_EQ(ini.ProfileFolder, Srv() + "/");
  EXPECT_EQ(ini.IniFileName, Srv() + "/VelmoraS.ini");
  EXPECT_EQ(ini.GetConnectionString(),
            "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial Catalog=;"
            "Data Source=;Auto Translate=False;Connect Timeout=300;Extended "
            "Properties=\"Command Timeout=3000\"");
  struct Case {
    int row, column;
    Variant value;
  };
  const std::vector<Case> cases = {
      {0, 0, "Vevuda"},
      {0, 1, "sa"},
      {0, 2, ""},
      {0, 3, "MSSQL"},
      {0, 6, 300},
      {0, 7, 3000},
      {1, 0, "ZuruzaDuze"},
      {1, 3, "PARADOX"},
      {1, 5, "PostgreSQL"},
      {2, 0, ""},
      {2, 1, 211},
      {2, 2, 1024},
      {2, 3, "Chinese_Taiwan_Stroke_BIN"},
      {3, 0, "EDIDATA"},
      {3, 1, "sa"},
      {3, 2, ""},
      {2, 4, Variant()},
      {3, 7, Variant()},
  };
  for (const Case& c : cases) {
    const Variant& value = ini.DBSettings.At(c.row, c.column);
    EXPECT_EQ(value.Type(), c.value.Type()) << c.row << "," << c.column;
    if (!c.value.IsEmpty()) {
      EXPECT_EQ(value, c.value) << c.row << "," << c.column;
    }
  }
  EXPECT_EQ(ini.DBKind, 0);
  // With no [WorkDLLPath] section, the only module folder is S_PKG under the server folder.
  EXPECT_EQ(ini.WorkDLLPaths.Lines(), (std::vector<std::string>{Srv() + "/S_PKG/"}));
  EXPECT_FALSE(ini.SupportCallBack);
  // a folder that already ends in its separator is kept
  const ScopedRegistry slash(dir_.Path(), Values{{"ServerPath", Srv() + "/"}});
  EXPECT_EQ(TVelmoraIniS().ServerPath, Srv() + "/");
}

TEST_F(VelmoraINITest, ReadsEverySettingOfTheFile) {
  const auto registry = Registry();
  // MainCommandTimeOut is written as 0x10 and comes out as Command Timeout=16. A
  // SystemControlAddress of spaces counts as blank, and ComputerName is trimmed to "pwhost".
  Profile(
      "[ProductVersion]\nVersion=9.0.1\n"
      "[DBE Setting]\nMainUserName=kvl\nXXXXXX=B0986C\nMainAlias=Main\nMainDBType=MSSQL\n"
      "MainDBName=KVLDB\nMainServerName=sqlsrv\nSystemControlAddress=   \n"
      "OtherSystemControlAddress=ctl2\nMainConnectionTimeOut=15\nMainCommandTimeOut=0x10\n"
      "TempPassword=ZZ\nEctPassword=B0986C\nTempDriverName=Drv\n"
      "[DBPasswordCtrl]\nComputerName=  pwhost  \nServerPort=99\nSupportCallBack=yes\n");
  const TVelmoraIniS ini;
  EXPECT_EQ(ini.Version, "9.0.1");
  EXPECT_EQ(ini.GetConnectionString(),
            "Provider=SQLOLEDB.1;Password=abc;Persist Security Info=True;User ID=kvl;Initial "
            "Catalog=KVLDB;Data Source=sqlsrv;Auto Translate=False;Connect Timeout=15;Extended "
            "Properties=\"Command Timeout=16\"");
  EXPECT_EQ(ini.GetServerName(), "sqlsrv");
  // The blank SystemControlAddress falls back to MainServerName "sqlsrv".
  EXPECT_EQ(ini.SystemControlAddress, "sqlsrv");
  EXPECT_EQ(ini.OtherSystemControlAddress, "ctl2");
  EXPECT_EQ(ini.DBSettings.At(dbMain, dbAlias).ToString(), "Main");
  // TempPassword=ZZ cannot be read as a password, so its cell holds kPasswordError.
  EXPECT_EQ(ini.DBSettings.At(dbTemp, dbPassword).ToString(), kPasswordError);
  // TempDriverName lands in the dbServerName column of the dbTemp row.
  EXPECT_EQ(ini.DBSettings.At(dbTemp, dbServerName).ToString(), "Drv");
  EXPECT_EQ(ini.DBSettings.At(dbEDI, dbPassword).ToString(), "B0986C");
  EXPECT_EQ(ini.DBSettings.At(dbPasswordCtrl, 0).ToString(), "pwhost");
  EXPECT_EQ(ini.DBSettings.At(dbPasswordCtrl, 1).ToInt(), 99);
  EXPECT_TRUE(ini.SupportCallBack);
  // The malformed password left its entry in the alert log under the server folder.
  EXPECT_NE(test::ReadBytes(Srv() + "/Log/Alert_QuorvinGenerator_" +
                            FormatDateTime("yyyymmdd", Now()) + ".log")
                .find("22596CF62395A65126D42C"),
            std::string::npos);

  // Edition V70 leaves both control addresses empty even though the file sets them. The connection
  // string stays the same.
  const TVelmoraIniS earlier(Edition::V70);
  EXPECT_EQ(earlier.SystemControlAddress, "");
  EXPECT_EQ(earlier.OtherSystemControlAddress, "");
  EXPECT_EQ(earlier.GetConnectionString(), ini.GetConnectionString());
}

// The file holds each password through EncodeSQLSa. The connection string quotes any value
// containing ';' or '"' and doubles the inner quotes, so "\"q\" " becomes "\"\"\"q\"\" \"" with
// its trailing space kept. ParseConnectionString must give back the original text and the server.
TEST_F(VelmoraINITest, ConnectionStringKeepsAwkwardValuesWhole) {
  const auto registry = Registry();
  struct Case {
    std::string password, written;
  };
  const std::vector<Case> cases = {
      {"pw", "Password=pw;"},
      {"a;Data Source=evil", "Password=\"a;Data Source=evil\";"},
      {"\"q\" ", "Password=\"\"\"q\"\" \";"},
  };
  for (const Case& c : cases) {
    Profile("[DBE Setting]\nXXXXXX=" + EncodeSQLSa(c.password) + "\nMainServerName=db1\n");
    const std::string text = TVelmoraIniS().GetConnectionString();
    // The leading ";" makes sure Password starts its own key=value pair and has not been swallowed
    // into another value.
    EXPECT_NE(text.find(";" + c.written), std::string::npos) << text;
    const ConnectionSettings settings = ParseConnectionString(text);
    EXPECT_EQ(settings.password, c.password);
    EXPECT_EQ(settings.dataSource, "db1");
  }
}

// Type names match without regard to case: oracle gives 1, Db2 gives 2, and anything else, Sybase
// included, gives 0. For flags, only yes, 1, y and True count as true, so "on" is false.
TEST_F(VelmoraINITest, DatabaseKindAndFlagTexts) {
  const auto registry = Registry();
  const std::vector<std::pair<std::string, int>> kinds = {
      {"oracle", 1}, {"Db2", 2}, {"MSSQL", 0}, {"Sybase", 0}};
  for (const auto& [type, kind] : kinds) {
    Profile("[DBE Setting]\nMainDBType=" + type + "\n");
    EXPECT_EQ(TVelmoraIniS().DBKind, kind) << type;
  }
  const std::vector<std::pair<std::string, bool>> flags = {
      {"yes", true}, {"1", true},  {"y", true}, {"True", true},
      {"on", false}, {"0", false}, {"", false}, {"no", false}};
  for (const auto& [text, flag] : flags) {
    Profile("[DBPasswordCtrl]\nSupportCallBack=" + text + "\n");
    EXPECT_EQ(TVelmoraIniS().SupportCallBack, flag) << text;
    // FlagTextIsTrue must agree with the loader on every text.
    EXPECT_EQ(FlagTextIsTrue(text), flag) << text;
  }
}

TEST_F(VelmoraINITest, SystemControlAddressesFallBackToTheServerName) {
  const auto registry = Registry();
  struct Case {
    std::string lines, address, other;
  };
  // A value of tab and space counts as blank just like an empty one. A leading space is trimmed
  // from " ctl2".
  const std::vector<Case> cases = {
      {"", "db1", "db1"},
      {"SystemControlAddress=\t \nOtherSystemControlAddress=", "db1", "db1"},
      {"SystemControlAddress=ctl\nOtherSystemControlAddress= ctl2", "ctl", "ctl2"},
  };
  for (const Case& c : cases) {
    Profile("[DBE Setting]\nMainServerName=db1\n" + c.lines + "\n");
    const TVelmoraIniS ini;
    EXPECT_EQ(ini.SystemControlAddress, c.address) << c.lines;
    EXPECT_EQ(ini.OtherSystemControlAddress, c.other) << c.lines;
  }
}

// ProfileType 1 uses Profile/<user>/ only once that folder holds its own file. Until then the
// shared file at the server folder is read, though ProfileUser is already set.
TEST_F(VelmoraINITest, PerUserProfileFolderWithAndWithoutItsFile) {
  const std::string user = UserName();
  // The per-user folder path is built from this name.
  ASSERT_FALSE(user.empty());
  const auto registry = Registry({{"ProfileType", "1"}});
  Profile("[ProductVersion]\nVersion=shared\n");
  {
    const TVelmoraIniS ini;
    EXPECT_EQ(ini.ProfileUser, user);
    EXPECT_EQ(ini.ProfileFolder, Srv() + "/");
    EXPECT_EQ(ini.IniFileName, Srv() + "/VelmoraS.ini");
    EXPECT_EQ(ini.Version, "shared");
  }
  Profile("[ProductVersion]\nVersion=own\n", "Profile/" + user + "/");
  const TVelmoraIniS ini;
  EXPECT_EQ(ini.ProfileType, "1");
  EXPECT_EQ(ini.ProfileFolder, Srv() + "/Profile/" + user + "/");
  EXPECT_EQ(ini.IniFileName, Srv() + "/Profile/" + user + "/VelmoraS.ini");
  EXPECT_EQ(ini.Version, "own");
  EXPECT_EQ(ini.ServerPath, Srv() + "/");
}

// Relative entries and ones that start with a backslash resolve under the server folder. Drive,
// share and absolute paths are kept as they are. Backslashes become "/", an empty entry gives the
// server folder itself, and every entry ends in "/".
TEST_F(VelmoraINITest, ModuleFoldersResolveAgainstTheServerFolder) {
  const auto registry = Registry();
  Profile(
      "[WorkDLLPath]\nA=Pkg\nB=\\Pkg2\\\nC=E:\\Lib\nD=\\\\Host\\Share\\Lib\nE=/opt/kvl/lib\n"
      "F=\nG=sub/dir/\na=Other\n");
  const TVelmoraIniS ini;
  const std::string srv = Srv() + "/";
  // The lower-case key "a" still adds an eighth entry, yet it resolves to A's value "Pkg" and not
  // to "Other".
  const std::vector<std::string> expected = {srv + "Pkg/",        srv + "Pkg2/",   "E:/Lib/",
                                             "//Host/Share/Lib/", "/opt/kvl/lib/", srv,
                                             srv + "sub/dir/",    srv + "Pkg/"};
  EXPECT_EQ(ini.WorkDLLPaths.Lines(), expected);
  // GetWorkDLLPaths replaces the list's content, so "stale" must be gone.
  TStringList copy{"stale"};
  ini.GetWorkDLLPaths(copy);
  EXPECT_EQ(copy.Lines(), expected);
}

// The log folder is where the configuration says, whatever the working folder
// of the server: a relative one is taken from the configuration file's folder.
TEST_F(VelmoraINITest, BatchLogFolderResolvesAgainstTheConfigurationFile) {
  // Values are trimmed and backslashes become "/". A relative folder resolves against the
  // configuration file's folder, and a blank value gives "".
  const std::string srv = Srv() + "/";
  const struct {
    std::string value;
    std::string folder;
  } cases[] = {
      {"logs", srv + "logs/"},   {" Logs\\Batch ", srv + "Logs/Batch/"},
      {"\\Logs", srv + "Logs/"}, {"/var/log/kvl", "/var/log/kvl/"},
      {"D:\\Logs", "D:/Logs/"},  {"   ", ""},
  };
  for (const auto& c : cases) {
    Profile("[BATCH Setting]\nBATCHPath=" + c.value + "\n");
    EXPECT_EQ(ConfiguredBatchLogFolder(srv + "VelmoraS.ini"), c.folder) << c.value;
  }
  // A section without BATCHPath also gives "".
  Profile("[BATCH Setting]\nWEBPAGE=x\n");
  EXPECT_EQ(ConfiguredBatchLogFolder(srv + "VelmoraS.ini"), "");
}

TEST_F(VelmoraINITest, CodePagesAndConversionModes) {
  struct Case {
    int acp;
    std::string lines;
    std::string system, ui, db;
    int uiMode, dbMode;
  };
  // With no [CodePage] lines, the system and UI pages follow the ACP, except that 1252 and 65001
  // give 437, and DB defaults to 936. The DB mode does not depend on the DB page alone: with DB
  // 936 it is 2 when UI is 950 and 0 when UI is 936. Under 65001, the UI page stays 437 whatever
  // the file says.
  const std::vector<Case> cases = {
      {1252, "", "437", "437", "936", 0, 0},
      {1252, "UICodePage=950", "437", "950", "936", 2, 2},
      {936, "", "936", "936", "936", 0, 0},
      {936, "DBCodePage=950", "936", "936", "950", 0, 1},
      {950, "", "950", "950", "936", 2, 2},
      {950, "UICodePage=936", "950", "936", "936", 4, 0},
      {65001, "UICodePage=437\nDBCodePage=950", "437", "437", "950", 0, 0},
  };
  for (const Case& c : cases) {
    // Each case builds its own registry with that ACP. The previous one is destroyed at the end of
    // its iteration.
    const auto registry = Registry({}, c.acp);
    Profile("[CodePage]\n" + c.lines + "\n");
    const TVelmoraIniS ini;
    const std::string label = std::to_string(c.acp) + " " + c.lines;
    EXPECT_EQ(ini.SystemCodePage, c.system) << label;
    EXPECT_EQ(ini.UICodePage, c.ui) << label;
    EXPECT_EQ(ini.DBCodePage, c.db) << label;
    EXPECT_EQ(ini.UIConvertMode, c.uiMode) << label;
    EXPECT_EQ(ini.DBConvertMode, c.dbMode) << label;
  }
}

TEST_F(VelmoraINITest, ClientConfigurationListsItsServers) {
  const std::string cli = dir_.Path() + "cli/";
  const ScopedRegistry registry(dir_.Path(), Values{{"ClientPath", dir_.Path() + "cli"}});
  struct Case {
    std::string lines;
    std::string errorCode;
    std::vector<std::string> hosts;
    int port;
  };
  const std::vector<Case> cases = {
      {"", "", {"127.0.0.1"}, 211},
      {"ComputerName=AppSrv1;AppSrv2;\nServerPort=300", "", {"AppSrv1", "AppSrv2"}, 300},
      {"ComputerName=AppSrv1;;AppSrv2", "", {"AppSrv1", "", "AppSrv2"}, 211},
      {"ComputerName=   ", "E;000016", {}, 0},
      {"ComputerName=;", "E;000016", {}, 0},
  };
  for (const Case& c : cases) {
    WriteBytes(cli + "VelmoraC.ini", "[Server Information]\n" + c.lines + "\n");
    const TVelmoraIniC ini;
    EXPECT_EQ(ini.ClientPath, cli);
    EXPECT_EQ(ini.IniFileName, cli + "VelmoraC.ini");
    EXPECT_EQ(ini.ErrorCode, c.errorCode) << c.lines;
    if (c.hosts.empty()) {
      EXPECT_FALSE(ini.Servers.IsArray()) << c.lines;
      continue;
    }
    // Servers is two-dimensional: row 0 holds the hosts and row 1 the same port for each, so the
    // high bound of dimension 2 is the host count minus one.
    ASSERT_EQ(ini.Servers.HighBound(2), static_cast<int>(c.hosts.size()) - 1) << c.lines;
    for (int i = 0; i < static_cast<int>(c.hosts.size()); ++i) {
      EXPECT_EQ(ini.Servers.At(0, i).ToString(), c.hosts[i]) << c.lines;
      EXPECT_EQ(ini.Servers.At(1, i).ToInt(), c.port) << c.lines;
    }
    // A client with no [WorkDLLPath] gets C_PKG under the client folder as its only module folder.
    EXPECT_EQ(ini.WorkDLLPaths.Lines(), (std::vector<std::string>{cli + "C_PKG/"}));
    EXPECT_EQ(ini.LangType, "ENG");
    EXPECT_EQ(ini.LoginCheck, "0");
  }
}

}  // namespace
}  // namespace kvl
