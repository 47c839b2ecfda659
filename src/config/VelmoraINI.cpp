// The server and client configuration readers.
#include "config/VelmoraINI.h"

#include "config/IniFile.h"
#include "config/QuorvinGeneratorU.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// What the registry tells about one installation.
struct InstallSettings {
  // Lets BeginLoad tell a missing registry key (ErrorCode kRegistryKeyMissing) from a key that
  // names no folder (false with no error code).
  bool keyFound = false;
  std::string folder;  // ends in "/" unless empty
  std::string profileType;
};

// Returns the defaults with keyFound false when the key cannot be opened; a folder read is turned
// to forward slashes and given a trailing delimiter, so callers can append "Profile/" or a file
// name directly.
InstallSettings ReadInstallSettings(const char* folderValue) {
  InstallSettings settings;
  TRegistry registry(RootKey::LocalMachine);
  if (!registry.OpenKeyReadOnly(kVelmoraRegistryKey)) return settings;
  settings.keyFound = true;
  settings.folder = registry.ReadString(folderValue);
  settings.profileType = registry.ReadString("ProfileType");
  registry.CloseKey();
  // An empty folder is left empty so that BeginLoad can stop on installFolder.empty().
  if (!settings.folder.empty()) {
    settings.folder = IncludeTrailingPathDelimiter(ToLinuxSeparators(settings.folder));
  }
  return settings;
}

// Finds the profile file: the per-user folder when per-user profiles are on and
// the file is there, else the installation folder (whose file is not checked).
void LocateProfile(const std::string& installFolder, const std::string& profileType,
                   const char* fileName, std::string& profileUser, std::string& profileFolder,
                   std::string& iniFileName) {
  // The installation folder is the default, so ProfileFolder names it whenever per-user profiles
  // are off.
  profileFolder = installFolder;
  // Any profile type other than "" or "0" turns per-user profiles on: type "1" with user "u1"
  // looks for installFolder + "Profile/u1/" + fileName.
  if (!profileType.empty() && profileType != "0") {
    std::string user = UserName();
    // A longer name becomes "", so ProfileUser is "" and the folder looked in is installFolder +
    // "Profile//".
    if (user.size() > 31) user.clear();  // does not fit the 32-byte name buffer
    profileUser = user;
    profileFolder = installFolder + "Profile/" + user + "/";
  }
  iniFileName = profileFolder + fileName;
  // The fallback resets ProfileFolder as well, so it always matches IniFileName; the installation
  // file is not checked, so IniFileName may name a file that does not exist.
  if (!FileExists(iniFileName)) {
    profileFolder = installFolder;
    iniFileName = installFolder + fileName;
  }
}

// Replaces every "key=value" line by the folder of its value resolved against base;
// an empty list becomes the single default folder.
void ResolveModuleFolders(TStringList& lines, const std::string& base, const char* defaultFolder) {
  // With base "/opt/v/" and default "S_PKG/", an empty list becomes the single line
  // "/opt/v/S_PKG/".
  if (lines.Empty()) {
    lines.Add(base + defaultFolder);
    return;
  }
  // The results go to a separate list and replace the lines only at the end, so the loop still
  // reads the original key=value lines.
  TStringList folders;
  for (int i = 0; i < lines.Count(); ++i) {
    // Each line already holds the value of the first line with its key.
    folders.Add(ResolveFolder(base, lines.ValueFromIndex(i)));
  }
  lines.Assign(folders);
}

// A connection-string value as written, unless it could be taken for more than
// one value (a ";", an opening quote, blanks at either end): then in double
// quotes with inner double quotes doubled.
std::string ConnectionValue(const std::string& value) {
  // Trim(value) == value detects blanks at either end. An empty value counts as plain, so
  // "Password=" is followed by nothing; "ab;c" becomes "\"ab;c\"", and '"a' becomes '"""a"', which
  // ParseConnectionString reads back as '"a'.
  const bool plain = value.find(';') == std::string::npos && Trim(value) == value &&
                     (value.empty() || (value[0] != '"' && value[0] != '\''));
  if (plain) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

}  // namespace

// Only 936 and 950 are kept; any other ANSI code page, 1252 for example, is reported as "437".
std::string SystemCodePageText(int ansiCodePage) {
  if (ansiCodePage == 936 || ansiCodePage == 950) return std::to_string(ansiCodePage);
  return "437";
}

uint8_t UIConvertModeFor(std::string_view uiCodePage, std::string_view systemCodePage) {
  if (uiCodePage == "950") return 2;
  if (uiCodePage == "936" && systemCodePage == "950") return 4;
  return 0;
}

uint8_t DBConvertModeFor(std::string_view uiCodePage, std::string_view dbCodePage) {
  if (uiCodePage == "950" && dbCodePage == "936") return 2;
  if (uiCodePage == "936" && dbCodePage == "950") return 1;
  return 0;
}

// Only the leading digits of the trimmed version count: " 7.00 " gives major "7", compared with
// the edition name up to its first '.', or the whole name when it has no '.'.
bool VersionFitsEdition(std::string_view version, Edition edition) {
  const std::string text = Trim(version);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // A version with no leading digit, such as "" or "V9", is taken to fit any edition.
  if (digits == 0) return true;
  const std::string major = text.substr(0, digits);
  const std::string editionName = EditionName(edition);
  return major == editionName.substr(0, editionName.find('.'));
}

bool FlagTextIsTrue(std::string_view text) {
  const std::string upper = UpperCase(text);
  return upper == "1" || upper == "Y" || upper == "YES" || upper == "TRUE";
}

std::string ConfiguredBatchLogFolder(const std::string& iniFileName) {
  const TIniFile file(iniFileName);
  const std::string folder = Trim(file.ReadString("BATCH Setting", "BATCHPath", ""));
  if (folder.empty()) return "";
  // A bare file name with no folder resolves the configured folder against "./".
  const std::string base = ExtractFilePath(iniFileName);
  return ResolveFolder(base.empty() ? "./" : base, folder);
}

// ---- common to both ----

bool TVelmoraProfile::BeginLoad(const char* folderValue, const char* profileName,
                                std::string& installFolder) {
  // Every common field is reset and the conversion modes are set from these defaults, so an early
  // return below still leaves consistent values.
  ErrorCode.clear();
  installFolder.clear();
  ProfileFolder.clear();
  ProfileType = "0";
  ProfileUser = "Default";
  SystemCodePage = SystemCodePageText(AnsiCodePage());
  UICodePage = SystemCodePage;
  DBCodePage = "936";
  SupportCallBack = false;
  IniFileName.clear();
  IniFileProblem.clear();
  SetConvertModes();

  const InstallSettings install = ReadInstallSettings(folderValue);
  if (!install.keyFound) {
    ErrorCode = kRegistryKeyMissing;
    return false;
  }
  installFolder = install.folder;
  // The registry's profile type replaces "0" and may be empty; LocateProfile treats empty as
  // per-user profiles off.
  ProfileType = install.profileType;
  if (installFolder.empty()) return false;
  LocateProfile(installFolder, ProfileType, profileName, ProfileUser, ProfileFolder, IniFileName);
  return true;
}

void TVelmoraProfile::SetConvertModes() {
  UIConvertMode = UIConvertModeFor(UICodePage, SystemCodePage);
  DBConvertMode = DBConvertModeFor(UICodePage, DBCodePage);
}

// ---- server configuration ----

TVelmoraIniS::TVelmoraIniS(Edition edition) {
  Load(edition);
}

void TVelmoraIniS::Load(Edition edition) {
  // On an early return DBSettings is never assigned, so Loaded() is false and GetConnectionString
  // gives empty values.
  if (!BeginLoad("ServerPath", "VelmoraS.ini", ServerPath)) return;

  const TIniFile file(IniFileName);
  // The problem is only recorded; reading goes on with the defaults passed to each Read call
  // below.
  IniFileProblem = file.Problem();
  // Four rows by eight columns, indexed by DBSettingsRow and DBSettingsColumn; the dbPasswordCtrl
  // row uses columns 0 to 3 as computer name, server port, client socket port and code order, not
  // as the column names say.
  DBSettings = Variant::CreateArray({{0, 3}, {0, 7}});
  const auto set = [this](int row, int column, Variant value) {
    DBSettings.At(row, column) = std::move(value);
  };
  const char* dbe = "DBE Setting";
  Version = file.ReadString("ProductVersion", "Version", "");
  // The code pages must be read before SetConvertModes runs further down, or the modes would stay
  // those of the defaults.
  UICodePage = file.ReadString("CodePage", "UICodePage", SystemCodePage);
  DBCodePage = file.ReadString("CodePage", "DBCodePage", "936");
  set(dbMain, dbUserName, file.ReadString(dbe, "MainUserName", "sa"));
  set(dbMain, dbPassword, DecodeSQLSa(file.ReadString(dbe, "XXXXXX", "")));
  set(dbMain, dbAlias, file.ReadString(dbe, "MainAlias", "Vevuda"));
  set(dbMain, dbType, file.ReadString(dbe, "MainDBType", "MSSQL"));
  set(dbMain, dbName, file.ReadString(dbe, "MainDBName", ""));
  set(dbMain, dbServerName, file.ReadString(dbe, "MainServerName", ""));
  // GetServerName reads the main row's server name set just above, so that assignment must come
  // before these blank-address fallbacks.
  if (edition == Edition::V90) {
    SystemControlAddress = file.ReadString(dbe, "SystemControlAddress", "");
    if (Trim(SystemControlAddress).empty()) SystemControlAddress = GetServerName();
    OtherSystemControlAddress = file.ReadString(dbe, "OtherSystemControlAddress", "");
    if (Trim(OtherSystemControlAddress).empty()) OtherSystemControlAddress = GetServerName();
  }
  set(dbMain, dbConnectTimeOut, file.ReadInteger(dbe, "MainConnectionTimeOut", 300));
  set(dbMain, dbCommandTimeOut, file.ReadInteger(dbe, "MainCommandTimeOut", 3000));
  set(dbTemp, dbAlias, file.ReadString(dbe, "TempAlias", "ZuruzaDuze"));
  set(dbTemp, dbUserName, file.ReadString(dbe, "TempUserName", "sa"));
  set(dbTemp, dbPassword, DecodeSQLSa(file.ReadString(dbe, "TempPassword", "")));
  set(dbTemp, dbType, file.ReadString(dbe, "TempDBType", "PARADOX"));
  set(dbTemp, dbName, file.ReadString(dbe, "TempDBName", ""));
  set(dbTemp, dbServerName, file.ReadString(dbe, "TempDriverName", "PostgreSQL"));
  set(dbTemp, dbConnectTimeOut, file.ReadInteger(dbe, "TempConnectionTimeOut", 300));
  set(dbTemp, dbCommandTimeOut, file.ReadInteger(dbe, "TempCommandTimeOut", 3000));
  set(dbPasswordCtrl, 0, Trim(file.ReadString("DBPasswordCtrl", "ComputerName", "")));
  set(dbPasswordCtrl, 1, file.ReadInteger("DBPasswordCtrl", "ServerPort", 211));
  set(dbPasswordCtrl, 2, file.ReadInteger("DBPasswordCtrl", "ClientSocketPort", 1024));
  // The server reads this flag from [DBPasswordCtrl], the client from [Server Information].
  SupportCallBack = FlagTextIsTrue(file.ReadString("DBPasswordCtrl", "SupportCallBack", "0"));
  set(dbPasswordCtrl, 3, file.ReadString(dbe, "DataBaseCodeOrder", "Chinese_Taiwan_Stroke_BIN"));
  set(dbEDI, dbAlias, file.ReadString(dbe, "EctAlias", "EDIDATA"));
  set(dbEDI, dbUserName, file.ReadString(dbe, "EctUserName", "sa"));
  set(dbEDI, dbPassword, file.ReadString(dbe, "EctPassword", ""));
  // The raw key=value lines read here become folders only in the ResolveModuleFolders call at the
  // end of Load.
  file.ReadSectionValues("WorkDLLPath", WorkDLLPaths);

  const std::string type = SettingText(dbMain, dbType);
  // The type is compared without regard to case; any other type, empty included, is taken as SQL
  // Server.
  DBKind = SameText(type, "ORACLE") ? kDBKindOracle
           : SameText(type, "DB2")  ? kDBKindDB2
                                    : kDBKindSqlServer;
  SetConvertModes();
  ResolveModuleFolders(WorkDLLPaths, ServerPath, "S_PKG/");
}

std::string TVelmoraIniS::SettingText(int row, int column) const {
  // Before loading, DBSettings is not an array, so every setting reads as "".
  if (!DBSettings.IsArray()) return "";
  const Variant& value = DBSettings.At(row, column);
  // Numbers come out as text, so a connect timeout of 300 gives "300".
  return value.IsEmptyOrNull() ? std::string() : value.ToString();
}

std::string TVelmoraIniS::GetServerName() const {
  return SettingText(dbMain, dbServerName);
}

std::string TVelmoraIniS::GetConnectionString() const {
  // The timeouts are not passed through ConnectionValue since they are numbers; the command
  // timeout sits inside a double-quoted Extended Properties value, e.g. ...;Connect
  // Timeout=300;Extended Properties="Command Timeout=3000".
  return "Provider=SQLOLEDB.1;Password=" + ConnectionValue(SettingText(dbMain, dbPassword)) +
         ";Persist Security Info=True;User ID=" + ConnectionValue(SettingText(dbMain, dbUserName)) +
         ";Initial Catalog=" + ConnectionValue(SettingText(dbMain, dbName)) +
         ";Data Source=" + ConnectionValue(GetServerName()) +
         ";Auto Translate=False;Connect Timeout=" + SettingText(dbMain, dbConnectTimeOut) +
         ";Extended Properties=\"Command Timeout=" + SettingText(dbMain, dbCommandTimeOut) + "\"";
}

// ---- client configuration ----

TVelmoraIniC::TVelmoraIniC(Edition edition) {
  Load(edition);
}

void TVelmoraIniC::Load(Edition edition) {
  if (!BeginLoad("ClientPath", "VelmoraC.ini", ClientPath)) return;

  const TIniFile file(IniFileName);
  IniFileProblem = file.Problem();
  const char* server = "Server Information";
  LangType = file.ReadString("Client Components", "LangType", "ENG");
  Version = file.ReadString("ProductVersion", "Version", "");
  CreateGifBeforeSendEF = file.ReadString("UserDefine", "CreateGifBeforeSendEF", "Y");
  UICodePage = file.ReadString("CodePage", "UICodePage", SystemCodePage);
  DBCodePage = file.ReadString("CodePage", "DBCodePage", "936");
  SupportCallBack = FlagTextIsTrue(file.ReadString(server, "SupportCallBack", "0"));
  std::string hosts = Trim(file.ReadString(server, "ComputerName", "127.0.0.1"));
  // This one port is given to every host in the list.
  const int port = file.ReadInteger(server, "ServerPort", 211);
  file.ReadSectionValues("WorkDLLPath", WorkDLLPaths);
  if (edition == Edition::V90) {
    const char* tasks = "TaskMessageCenter Setting";
    AutoCheckNewMsg = file.ReadString(tasks, "AutoCheckNewMsg", "1");
    CheckInterval = file.ReadString(tasks, "CheckInterval", "1");
    PopupMsg = file.ReadString(tasks, "PopupMsg", "1");
    LoginCheck = file.ReadString(tasks, "LoginCheck", "0");
  }
  SetConvertModes();

  // Dropping one trailing ';' makes a value of just ";" count as no host (kNoServerHost) instead
  // of one empty host; after a host, a trailing ';' adds no entry either way, because the loop
  // stops once the rest is empty.
  if (!hosts.empty() && hosts.back() == ';') hosts.pop_back();
  if (hosts.empty()) {
    ErrorCode = kNoServerHost;
    return;
  }
  // Two rows and one column to start; RedimHigh adds a column for each further host, so "h1;h2"
  // with port 211 gives [0,0] "h1", [1,0] 211, [0,1] "h2", [1,1] 211.
  Servers = Variant::CreateArray({{0, 1}, {0, 0}});
  for (int i = 0; !hosts.empty(); ++i) {
    if (i > 0) Servers.RedimHigh(i);
    const size_t at = hosts.find(';');
    Servers.At(0, i) = hosts.substr(0, at);
    // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the whole
    // rest and the loop would never end. Empty entries between two ';' stay as empty hosts.
    hosts = at == std::string::npos ? std::string() : hosts.substr(at + 1);
    Servers.At(1, i) = port;
  }
  ResolveModuleFolders(WorkDLLPaths, ClientPath, "C_PKG/");
}

}  // namespace kvl
