// The server and client configuration: registry values under
// HKEY_LOCAL_MACHINE\Software\KVL\Velmora and the profile files "VelmoraS.ini"
// (server) and "VelmoraC.ini" (client). An object reads everything once, when it
// is constructed, into plain fields; it keeps no file open and writes nothing.
//
// Construction never fails on missing settings: a missing registry key leaves
// ErrorCode "E;000015"; an empty installation folder leaves the tables unassigned
// (DBSettings / Servers); a missing profile file gives every default. Only a
// registry value of a non-text type raises (ERegistryException naming it).
// Folders end in "/"; module folders are resolved with ResolveFolder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kvl/Variant.h"
#include "platform/Edition.h"
#include "platform/StringList.h"

namespace kvl {

inline constexpr const char* kVelmoraRegistryKey = "Software\\KVL\\Velmora";
inline constexpr const char* kRegistryKeyMissing = "E;000015";
inline constexpr const char* kNoServerHost = "E;000016";

// The database kinds of DBKind, from the main database's type.
inline constexpr int kDBKindSqlServer = 0;  // SQL Server, and any type not named below
inline constexpr int kDBKindOracle = 1;
inline constexpr int kDBKindDB2 = 2;

// Rows and columns of TVelmoraIniS::DBSettings.
enum DBSettingsRow { dbMain = 0, dbTemp = 1, dbPasswordCtrl = 2, dbEDI = 3 };
enum DBSettingsColumn {
  dbAlias = 0,
  dbUserName = 1,
  dbPassword = 2,
  dbType = 3,
  dbName = 4,
  dbServerName = 5,  // the driver name in the temporary database's row
  dbConnectTimeOut = 6,
  dbCommandTimeOut = 7,
};

// The machine's ANSI code page reduced to "936", "950" or "437".
std::string SystemCodePageText(int ansiCodePage);
// 2 when ui is "950"; 4 when ui is "936" and system "950"; 0 otherwise.
uint8_t UIConvertModeFor(std::string_view uiCodePage, std::string_view systemCodePage);
// 2 when ui "950" and db "936"; 1 when ui "936" and db "950"; 0 otherwise.
uint8_t DBConvertModeFor(std::string_view uiCodePage, std::string_view dbCodePage);
// "1", "Y", "YES" and "TRUE" (any case) are true.
bool FlagTextIsTrue(std::string_view text);
// The batch log folder that the configuration file `iniFileName` names: the
// trimmed "BATCHPath" of [BATCH Setting], resolved (ResolveFolder) against the
// folder of the configuration file, never against the working folder; "" when
// the key is absent or empty. Raises what TIniFile raises for an unreadable file.
std::string ConfiguredBatchLogFolder(const std::string& iniFileName);

// True when a profile's "Version" (e.g. "9.0", "7.00") names the major number of
// `edition`, or names no number at all (no version to compare).
bool VersionFitsEdition(std::string_view version, Edition edition);

// What the server and the client configuration have in common: where the
// profile file is, its code pages and conversion modes, and how loading went.
class TVelmoraProfile {
 public:
  std::string ProfileFolder;  // where the profile file was looked for
  std::string ProfileType = "0";
  std::string ProfileUser = "Default";
  std::string UICodePage;
  std::string DBCodePage = "936";
  std::string SystemCodePage;
  uint8_t UIConvertMode = 0;  // 0, 2 or 4
  uint8_t DBConvertMode = 0;  // 0, 1 (Big5 to GB) or 2 (GB to Big5)
  bool SupportCallBack = false;
  std::string IniFileName;     // the profile file read (or that would be read)
  std::string IniFileProblem;  // why it could not be read (TIniFile::Problem); "" when read
  std::string ErrorCode;       // "E;000015" when the registry key is missing
  TStringList WorkDLLPaths;    // absolute module folders, each ending in "/"
  std::string Version;

 protected:
  // Resets the common settings, reads the installation folder from the
  // registry value `folderValue` into `installFolder` and finds the profile
  // file `profileName`. False when there is nothing to read: the key is
  // missing (ErrorCode says so) or names no folder.
  bool BeginLoad(const char* folderValue, const char* profileName, std::string& installFolder);
  // The conversion modes of the code pages read.
  void SetConvertModes();
};

class TVelmoraIniS : public TVelmoraProfile {
 public:
  explicit TVelmoraIniS(Edition edition = Edition::V90);

  std::string ServerPath;                 // ends in "/" after loading
  Variant DBSettings;                     // [0..3, 0..7] once the file was read, else empty
  uint8_t DBKind = kDBKindSqlServer;      // one of the kDBKind values
  std::string SystemControlAddress;       // edition 9.0 only
  std::string OtherSystemControlAddress;  // edition 9.0 only

  // True when the profile settings were read (DBSettings is assigned).
  bool Loaded() const { return DBSettings.IsArray(); }
  // The ADO connection string of the main database; values of an unloaded
  // configuration are empty. A value holding ";", starting with a quote or with
  // blanks at either end is double-quoted so that it stays one value.
  std::string GetConnectionString() const;
  std::string GetServerName() const;
  void GetWorkDLLPaths(TStringList& paths) const { paths.Assign(WorkDLLPaths); }

 private:
  void Load(Edition edition);
  std::string SettingText(int row, int column) const;
};

// ErrorCode: "E;000015" no registry key, "E;000016" no server host.
class TVelmoraIniC : public TVelmoraProfile {
 public:
  explicit TVelmoraIniC(Edition edition = Edition::V90);

  std::string ClientPath;  // ends in "/" after loading
  Variant Servers;         // [0..1, 0..n-1]: [0,i] host, [1,i] port
  std::string LangType;
  std::string CreateGifBeforeSendEF;
  std::string AutoCheckNewMsg;  // edition 9.0 only
  std::string CheckInterval;    // edition 9.0 only
  std::string PopupMsg;         // edition 9.0 only
  std::string LoginCheck;       // edition 9.0 only

 private:
  void Load(Edition edition);
};

}  // namespace kvl
