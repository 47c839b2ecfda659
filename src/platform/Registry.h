// The read-only registry, kept in one file in the "Registry Editor Version 5.00"
// export format:
//   [HKEY_LOCAL_MACHINE\Software\KVL\Velmora]
//   "ServerPath"="/srv/velmora"
//   @="default value"
//   "Count"=dword:00000010
//   "Blob"=hex:01,02
// Text values use the escapes \\ and \". dword: and hex...: values are values of
// a non-text type. Lines starting with ";" are comments.
//
// Contract:
// - The file is the environment variable KVL_REGISTRY_FILE, else
//   /etc/kvl/registry.reg. A missing file is an empty registry. Anything else
//   that cannot be used makes OpenKeyReadOnly raise ERegistryException saying
//   why: a folder, a device or a FIFO at the path (never read or waited on), a
//   file larger than kRegistryFileLimit, a file that cannot be read, and a
//   malformed line (naming the file, the line number and the line).
// - Key paths and value names match without regard to case; HKLM and HKCR stand
//   for HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT. The default value has the name "".
// - The file is read afresh by every OpenKeyReadOnly, so a change takes effect
//   at the next open; it is parsed, in one pass, only when its path or its bytes
//   differ from the last parse in the process. The file is UTF-8 (a UTF-8 or UTF-16LE
//   byte-order mark is accepted).
// - ReadString of a missing value returns ""; of a value of a non-text type it
//   raises ERegistryException naming the key and the value.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvl {

enum class RootKey { LocalMachine, ClassesRoot, CurrentUser };

// The registry file's path (KVL_REGISTRY_FILE or the default).
std::string RegistryFilePath();

// The largest registry file read; a registry export of an installation is a few
// kilobytes.
inline constexpr size_t kRegistryFileLimit = 16 * 1024 * 1024;

// How many times this process has parsed a registry file (see the contract).
size_t RegistryFileParses();

class TRegistry {
 public:
  explicit TRegistry(RootKey root = RootKey::LocalMachine);

  // Opens a key below the root, e.g. "Software\KVL\Velmora"; false when the key is
  // not in the file.
  bool OpenKeyReadOnly(const std::string& keyPath);
  void CloseKey();
  bool KeyOpen() const { return open_; }

  bool ValueExists(const std::string& name) const;
  std::string ReadString(const std::string& name) const;
  // The names of the sub-keys directly below the open key, upper-cased.
  std::vector<std::string> SubKeyNames() const;

  struct Value {
    bool isText = true;
    std::string text;  // text values; the raw text after the "=" for other values
  };

 private:
  RootKey root_;
  bool open_ = false;
  std::string keyPath_;                  // as opened, canonical upper case
  std::map<std::string, Value> values_;  // upper-case names
  std::vector<std::string> subKeys_;
};

}  // namespace kvl
