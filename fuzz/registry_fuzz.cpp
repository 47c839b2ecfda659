// The registry file reader on arbitrary file contents: a malformed file may
// raise ERegistryException, nothing else may happen.
#include <cstdlib>

#include "FuzzEnv.h"
#include "platform/Errors.h"
#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvl::fuzz::InputEnv env(data, size);
  kvl::ScopedEnv scoped(env);
  for (const char* key :
       {"Software\\KVL\\Velmora", "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage"}) {
    kvl::TRegistry registry(kvl::RootKey::LocalMachine);
    try {
      if (!registry.OpenKeyReadOnly(key)) continue;
      (void)registry.SubKeyNames();
      for (const char* name : {"", "ServerPath", "ACP", "Count"}) {
        if (registry.ValueExists(name)) (void)registry.ReadString(name);
      }
    } catch (const kvl::ERegistryException&) {
      // a malformed file, or a value of another type, is reported this way
    }
  }
  return 0;
}
