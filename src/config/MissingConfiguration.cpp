// What keeps a server configuration from connecting a run (MissingConfiguration.h).
#include "config/MissingConfiguration.h"

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace kvl {

std::string MissingConfiguration(const TVelmoraIniS& ini) {
  const std::string registryFile = RegistryFilePath();
  const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kVelmoraRegistryKey;
  // The checks run in order and each returns at once, so the message names only the earliest
  // missing piece.
  if (!FileExists(registryFile)) {
    return "registry file '" + registryFile + "' not found (set KVL_REGISTRY_FILE to its path)";
  }
  if (!ini.ErrorCode.empty()) {
    return "registry file '" + registryFile + "' has no key [" + key + "]";
  }
  if (ini.ServerPath.empty()) {
    return "no value \"ServerPath\" under [" + key + "] in registry file '" + registryFile + "'";
  }
  // This runs before the existence check, so a folder or FIFO at the path is named as what it is.
  if (const std::string kind = NonRegularFileKind(ini.IniFileName); !kind.empty()) {
    return "server configuration file '" + ini.IniFileName + "' is " + kind +
           ", not a regular file";
  }
  if (ini.IniFileName.empty() || !FileExists(ini.IniFileName)) {
    return "server configuration file '" +
           (ini.IniFileName.empty() ? ini.ServerPath + "VelmoraS.ini" : ini.IniFileName) +
           "' not found (ServerPath is '" + ini.ServerPath + "')";
  }
  if (!ini.IniFileProblem.empty()) {
    return "server configuration file unusable: " + ini.IniFileProblem;
  }
  // A server name of blanks counts as missing.
  if (!ini.Loaded() || Trim(ini.DBSettings.At(dbMain, dbServerName).ToString()).empty()) {
    return "no MainServerName in [DBE Setting] of '" + ini.IniFileName + "'";
  }
  return "";
}

}  // namespace kvl
