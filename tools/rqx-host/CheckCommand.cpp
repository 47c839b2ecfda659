// rqx-host check [--connection DB]: loads the server configuration as a run
// does and tests every part of it for real, one line per item:
//   "ok    <item>: <what was found>"  or  "FAIL  <item>: <what is wrong>".
// The exit status is 0 only when every item passed. Items that depend on one
// that failed are still tried where they can be, so one check names all faults.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "HostCommands.h"
#include "config/MissingConfiguration.h"
#include "config/VelmoraINI.h"
#include "data/DatabaseName.h"
#include "data/DbEngine.h"
#include "data/KvADO.h"
#include "data/TransactionGuard.h"
#include "language/LangCommon.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "update/KVDownLoadNewFileU.h"

namespace kvl::host {
namespace {

struct CheckResult {
  bool ok = false;
  std::string text;
};

CheckResult Ok(std::string text) {
  return {true, std::move(text)};
}
CheckResult Fail(std::string text) {
  return {false, std::move(text)};
}

std::string Setting(const TVelmoraIniS& ini, int row, int column) {
  if (!ini.Loaded()) return "";
  const Variant& value = ini.DBSettings.At(row, column);
  return value.IsEmptyOrNull() ? std::string() : value.ToString();
}

// The engine a connection string selects, as the data-access layer chooses it.
std::string EngineName(const std::string& dataSource) {
  if (IsSqliteDataSource(dataSource)) {
    return "embedded SQLite, folder " + dataSource.substr(kSqliteDataSourcePrefix.size());
  }
  if (IsOdbcDataSource(dataSource)) {
    return "ODBC, DSN " + dataSource.substr(kOdbcDataSourcePrefix.size());
  }
  return "SQL Server over ODBC, server " + dataSource;
}

// The folder can take new files: a file is created in it and removed again.
bool FolderWritable(const std::string& folder) {
  std::string probe = IncludeTrailingPathDelimiter(folder) + ".rqx-host-check-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// The registry file is read as a run reads it: what is no regular file, too
// large or malformed is named with the reason a run would give.
CheckResult CheckRegistryFile() {
  const std::string path = RegistryFilePath();
  if (!FileExists(path) && NonRegularFileKind(path).empty()) {
    return Fail("'" + path + "' not found (set KVL_REGISTRY_FILE to the registry file)");
  }
  try {
    TRegistry registry(RootKey::LocalMachine);
    registry.OpenKeyReadOnly(kVelmoraRegistryKey);
  } catch (const ERegistryException& error) {
    return Fail(error.what());
  }
  return Ok(path);
}

CheckResult CheckRegistryKey(const TVelmoraIniS& ini) {
  const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kVelmoraRegistryKey;
  if (!ini.ErrorCode.empty()) return Fail("no key [" + key + "] (" + ini.ErrorCode + ")");
  if (ini.ServerPath.empty()) return Fail("no value \"ServerPath\" under [" + key + "]");
  if (!DirectoryExists(ini.ServerPath)) {
    return Fail("ServerPath '" + ini.ServerPath + "' is no folder");
  }
  return Ok("ServerPath=" + ini.ServerPath + ", ProfileType=" + ini.ProfileType);
}

CheckResult CheckProfile(const TVelmoraIniS& ini) {
  if (ini.IniFileName.empty()) return Fail("not looked for: no ServerPath");
  if (const std::string kind = NonRegularFileKind(ini.IniFileName); !kind.empty()) {
    return Fail("'" + ini.IniFileName + "' is " + kind + ", not a regular file");
  }
  if (!FileExists(ini.IniFileName)) return Fail("'" + ini.IniFileName + "' not found");
  if (!ini.IniFileProblem.empty()) return Fail(ini.IniFileProblem);
  const std::string server = Setting(ini, dbMain, dbServerName);
  if (Trim(server).empty()) {
    return Fail("no MainServerName in [DBE Setting] of '" + ini.IniFileName + "'");
  }
  return Ok(ini.IniFileName + " (MainServerName=" + server +
            ", MainDBName=" + Setting(ini, dbMain, dbName) + ", version " + ini.Version + ")");
}

// Opens the main database as a run does and runs one statement on it.
CheckResult CheckDatabase(const TVelmoraIniS& ini, TKvADOConnection& connection) {
  const std::string missing = MissingConfiguration(ini);
  if (!missing.empty()) return Fail("not tried: " + missing);
  const std::string connectionString = ini.GetConnectionString();
  const std::string engine = EngineName(ParseConnectionString(connectionString).dataSource);
  try {
    connection.SetConnectionString(connectionString);
    connection.Open();
    TKvADOQuery query;
    query.SetConnection(&connection);
    query.SetSQLText("Select TODAY=getdate()");
    query.Open();
    const std::string today = query.FieldByName("TODAY").AsString();
    query.Close();
    return Ok(engine + ", database " + Setting(ini, dbMain, dbName) + "; server time " + today);
  } catch (const std::exception& error) {
    return Fail(engine + ": " + error.what());
  }
}

// A ledger row of blanks and zeros in the columns every edition writes, as a
// run inserts its rows.
std::string ProbeRowInsert(const std::string& company) {
  return "INSERT INTO " + company +
         ".dbo.ACRLB(LB001,LB002,LB003,LB004,LB005,LB006,LB007,LB008,LB009,LB010,"
         "LB011,LB012,LB013,LB014,LB015,LB016,LB017,LB018,LB019,LB020,"
         "LB021,LB022,LB023,LB024,LB025,LB026) "
         "VALUES('','','','','','','',0,'','',0,'',0,0,0,0,0,0,0,'','','','','','','')";
}

// The company database is read, then written as a run writes it: one ledger
// row inserted inside a transaction that is rolled back, so nothing stays.
CheckResult CheckCompany(const std::string& company, TKvADOConnection& connection) {
  if (!connection.Connected()) return Fail("not tried: no database connection");
  // The name is written into the statements below as their table prefix.
  if (!IsPlainDatabaseName(company)) {
    return Fail("'" + company +
                "' is no plain database name, a run refuses it: " + DatabaseNameProblem(company));
  }
  std::string rows;
  try {
    TKvADOQuery query;
    query.SetConnection(&connection);
    query.SetSQLText("SELECT COUNT(*) AS LEDGER_ROWS FROM " + company + ".dbo.ACRLB");
    query.Open();
    rows = query.FieldByName("LEDGER_ROWS").AsString();
    query.Close();
  } catch (const std::exception& error) {
    return Fail(company + ": " + error.what());
  }
  try {
    TransactionGuard transaction(connection);
    // The run lock first, as a run takes it, without waiting: a rebuild that
    // is running now is no fault of the configuration, and its writes would
    // hold the test row up until it ends.
    if (!connection.LockForRun(company, std::chrono::seconds(0))) {
      return Ok(company + " (" + rows +
                " rows in ACRLB; a rebuild of it is running now: writing not tested)");
    }
    TKvADOQuery insert;
    insert.SetConnection(&connection);
    insert.SetSQLText(ProbeRowInsert(company));
    insert.ExecSQL();
    connection.FlushPendingWrites();
    transaction.Rollback();
  } catch (const std::exception& error) {
    return Fail(company + " (" + rows +
                " rows in ACRLB) cannot be written, a run would fail: " + error.what());
  }
  return Ok(company + " (" + rows +
            " rows in ACRLB; writable: a test row was inserted and rolled back)");
}

CheckResult CheckLogFolder(const TVelmoraIniS& ini) {
  const std::string folder = ConfiguredLogFolder(ini);
  if (folder.empty()) {
    return Fail("no BATCHPath in [BATCH Setting]" +
                (ini.IniFileName.empty() ? std::string() : " of '" + ini.IniFileName + "'") +
                ": runs write no log file");
  }
  if (IsWindowsAbsolute(folder) || folder.rfind("//", 0) == 0) {
    return Fail("'" + folder + "' is a Windows folder, which a run cannot create here");
  }
  const std::string path = ExcludeTrailingPathDelimiter(folder);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return Fail("'" + folder + "' is not a folder");
    if (!FolderWritable(folder)) return Fail("'" + folder + "' is not writable");
    return Ok(folder);
  }
  // A run creates the folder with its parents: the nearest one that exists
  // must be a folder that takes new entries.
  std::string parent = path;
  do {
    const size_t slash = parent.find_last_of('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
  } while (::stat(parent.c_str(), &st) != 0 && parent != "/" && parent != ".");
  if (!S_ISDIR(st.st_mode)) {
    return Fail("'" + folder + "' cannot be created: '" + parent + "' is not a folder");
  }
  if (!FolderWritable(parent)) {
    return Fail("'" + folder + "' cannot be created: '" + parent + "' is not writable");
  }
  return Ok("'" + folder + "' does not exist yet: will be created by the first run");
}

CheckResult CheckModuleFolders(const TVelmoraIniS& ini) {
  const auto& folders = ini.WorkDLLPaths.Lines();
  if (folders.empty()) return Fail("none configured");
  std::string found;
  std::string missing;
  for (const std::string& folder : folders) {
    std::string& list = DirectoryExists(folder) ? found : missing;
    list += (list.empty() ? "" : ", ") + folder;
  }
  if (found.empty()) return Fail("none exists: " + missing);
  // A module folder that does not exist is no fault as long as one does: the
  // installation layout lists folders of every product.
  return Ok(found + (missing.empty() ? "" : " (absent: " + missing + ")"));
}

// A sibling job library as a run finds it: the first module folder that has it.
CheckResult CheckJobLibrary(const TVelmoraIniS& ini, const std::string& fileName) {
  for (const std::string& folder : ini.WorkDLLPaths.Lines()) {
    const std::string path = folder + fileName;
    if (!FileExists(path)) continue;
    const DynamicLibrary library = DynamicLibrary::Load(path);
    if (!library) return Fail(path + ": " + library.Error());
    if (!library.Symbol("GetSvrController")) return Fail(path + " has no GetSvrController");
    return Ok(path);
  }
  return Fail("not in any module folder");
}

// An outside library loaded by bare name through the loader's search path.
CheckResult CheckLoaderLibrary(const std::string& name) {
  const DynamicLibrary library = DynamicLibrary::Load(name);
  if (!library) return Fail(library.Error());
  return Ok(library.Path().empty() ? name : library.Path());
}

CheckResult CheckLanguageFolder(const TVelmoraIniS& ini) {
  const std::string code = LanguageCodeOf(ini.UICodePage);
  if (code.empty()) return Ok("none for code page " + ini.UICodePage + ": built-in texts");
  const std::string expected = ini.ServerPath + "MultiLanguage/" + code + "/";
  const std::string folder = LanguageFolder(ini.ServerPath, ini.UICodePage);
  if (folder.empty()) return Ok("'" + expected + "' absent: built-in texts");
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return Fail("'" + folder + "' is not readable");
  return Ok(folder);
}

using CheckResults = std::vector<std::pair<std::string, CheckResult>>;

int PrintResults(const CheckResults& results, const CheckOptions& options) {
  bool allOk = true;
  for (const auto& [item, result] : results) {
    std::cout << (result.ok ? "ok    " : "FAIL  ") << item << ": " << result.text << "\n";
    allOk = allOk && result.ok;
  }
  if (options.connection.empty()) {
    std::cout << "--    company database: not tested (give --connection)\n";
  }
  std::cout << (allOk ? "All checks passed.\n" : "Some checks failed.\n");
  return allOk ? 0 : 1;
}

}  // namespace

int CheckCommand(const CheckOptions& options) {
  CheckResults results;
  const auto add = [&](const std::string& item, const std::function<CheckResult()>& check) {
    try {
      results.emplace_back(item, check());
    } catch (const std::exception& error) {
      results.emplace_back(item, Fail(error.what()));
    }
  };
  add("registry file", CheckRegistryFile);
  std::optional<TVelmoraIniS> loaded;
  try {
    loaded.emplace();
  } catch (const std::exception& error) {  // an unusable file, a value of the wrong type
    loaded.reset();
    const bool fileFailed = !results.back().second.ok;
    results.emplace_back("registry key",
                         Fail(fileFailed ? "not read: the registry file cannot be used"
                                         : std::string(error.what())));
  }
  if (!loaded) return PrintResults(results, options);
  const TVelmoraIniS& ini = *loaded;
  add("registry key", [&] { return CheckRegistryKey(ini); });
  add("VelmoraS.ini", [&] { return CheckProfile(ini); });
  TKvADOConnection connection("dbCheck");
  add("database", [&] { return CheckDatabase(ini, connection); });
  if (!options.connection.empty()) {
    add("company database", [&] { return CheckCompany(options.connection, connection); });
  }
  add("log folder", [&] { return CheckLogFolder(ini); });
  add("module folders", [&] { return CheckModuleFolders(ini); });
  add("RQX20S.so", [&] { return CheckJobLibrary(ini, "RQX20S.so"); });
  add(kDownloadLibraryName, [] { return CheckLoaderLibrary(kDownloadLibraryName); });
  add("Kvlanguage.so", [] { return CheckLoaderLibrary("Kvlanguage.so"); });
  add("language folder", [&] { return CheckLanguageFolder(ini); });

  return PrintResults(results, options);
}

}  // namespace kvl::host
