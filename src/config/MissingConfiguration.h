// What keeps a server configuration from connecting a run, in words an
// administrator can act on.
//
// Contract:
// - MissingConfiguration(ini) is "" when the configuration names a database:
//   the registry file exists and holds HKEY_LOCAL_MACHINE\Software\KVL\Velmora
//   with a ServerPath, the profile file "VelmoraS.ini" found there exists, and
//   it sets MainServerName in [DBE Setting]. Otherwise it names the first thing
//   missing: the registry file (and KVL_REGISTRY_FILE), the key, the value
//   ServerPath, the profile file with its expected path (or what is there
//   instead of a regular file: a folder, a FIFO, ...), a profile file that
//   cannot be read ("server configuration file unusable: " and why, e.g. larger
//   than the reader's limit), or the key MainServerName with the file it is
//   missing from.
#pragma once

#include <string>

#include "config/VelmoraINI.h"

namespace kvl {

std::string MissingConfiguration(const TVelmoraIniS& ini);

}  // namespace kvl
