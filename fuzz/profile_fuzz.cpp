// The profile (INI) file reader on arbitrary file contents: every read gives a
// value or its default, never an error.
#include "FuzzEnv.h"
#include "config/IniFile.h"
#include "platform/StringList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvl::fuzz::InputEnv env(data, size);
  kvl::ScopedEnv scoped(env);
  const kvl::TIniFile file("/fuzz/VelmoraS.ini");
  kvl::TStringList sections;
  file.ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i) {
    kvl::TStringList keys;
    file.ReadSectionValues(sections[i], keys);
    for (int k = 0; k < keys.Count(); ++k) {
      (void)file.ReadInteger(sections[i], keys[k].substr(0, keys[k].find('=')), 0);
    }
  }
  (void)file.ReadString("DBE Setting", "MainServerName", "");
  return 0;
}
