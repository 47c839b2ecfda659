// The read-only registry file ("Registry Editor Version 5.00" export format).
#include "platform/Registry.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/ByteOrderMark.h"
#include "platform/Env.h"
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "platform/Text.h"

namespace kvl {
namespace {

const char* RootName(RootKey root) {
  switch (root) {
    case RootKey::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RootKey::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RootKey::CurrentUser:
      return "HKEY_CURRENT_USER";
  }
  return "";
}

// Upper-case key path with the root spelled out, single backslashes, no
// leading or trailing backslash.
std::string CanonicalKey(std::string_view path) {
  std::string s = UpperCase(Trim(path));
  std::string out;
  for (char c : s) {
    if (c == '/') c = '\\';
    if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  auto replacePrefix = [&out](const std::string& shortName, const std::string& longName) {
    if (out == shortName || out.rfind(shortName + "\\", 0) == 0) {
      out = longName + out.substr(shortName.size());
    }
  };
  replacePrefix("HKLM", "HKEY_LOCAL_MACHINE");
  replacePrefix("HKCR", "HKEY_CLASSES_ROOT");
  replacePrefix("HKCU", "HKEY_CURRENT_USER");
  return out;
}

// Decodes the text after the opening quote of a quoted string; `pos` ends after
// the closing quote.
std::string ReadQuoted(const std::string& line, size_t& pos, bool& closed) {
  std::string out;
  closed = false;
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == '\\' && pos < line.size()) {
      out += line[pos++];
    } else if (c == '"') {
      closed = true;
      return out;
    } else {
      out += c;
    }
  }
  return out;
}

bool IsHeaderLine(const std::string& line) {
  return line.rfind("Windows Registry Editor", 0) == 0 || line == "REGEDIT4";
}

std::string DecodeFile(const std::string& bytes) {
  if (std::optional<std::string> marked = DecodeByteOrderMark(bytes)) return *std::move(marked);
  return bytes;
}

// Every key of the file by its canonical path: its values (the first of a name
// counts when the key stands more than once) and its sub-keys in file order.
// A key that only has sub-keys in the file is not in it.
struct ParsedRegistry {
  struct Key {
    bool listed = false;                             // has a "[...]" line of its own
    std::map<std::string, TRegistry::Value> values;  // upper-case names
    std::vector<std::string> subKeys;
    std::set<std::string> knownSubKeys;
  };
  std::map<std::string, Key> keys;
};

std::atomic<size_t> parses{0};

// Reads every line of the file once; raises ERegistryException for a malformed
// line, naming the file, the line number and the line.
ParsedRegistry ParseRegistry(const std::string& file, const std::string& bytes) {
  parses.fetch_add(1, std::memory_order_relaxed);
  const std::vector<std::string> lines = SplitLines(DecodeFile(bytes));
  ParsedRegistry registry;
  ParsedRegistry::Key* current = nullptr;
  bool firstContent = true;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = Trim(lines[n]);
    if (line.empty()) continue;
    const bool first = std::exchange(firstContent, false);
    if (line[0] == ';' || (first && IsHeaderLine(line))) continue;
    const auto fail = [&](const char* what) {
      throw ERegistryException("Registry file " + file + " line " + std::to_string(n + 1) + ": " +
                               what + ": " + line);
    };
    if (line.front() == '[') {
      if (line.back() != ']') fail("unterminated key");
      const std::string key = CanonicalKey(line.substr(1, line.size() - 2));
      current = &registry.keys[key];
      current->listed = true;
      // The key is a sub-key of each key above it.
      for (size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1)) {
        ParsedRegistry::Key& parent = registry.keys[key.substr(0, cut)];
        std::string child = key.substr(cut + 1, key.find('\\', cut + 1) - cut - 1);
        if (parent.knownSubKeys.insert(child).second) parent.subKeys.push_back(std::move(child));
      }
      continue;
    }
    // A hex value may continue over several lines ending in "\".
    while (!line.empty() && line.back() == '\\' && n + 1 < lines.size() &&
           line.find("=hex") != std::string::npos) {
      line.pop_back();
      line += Trim(lines[++n]);
    }
    std::string name;
    size_t pos = 0;
    bool closed = true;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      pos = 1;
      name = ReadQuoted(line, pos, closed);
      if (!closed) fail("unterminated value name");
    } else {
      fail("not a key, a value or a comment");
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') fail("value without \"=\"");
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    TRegistry::Value value;
    if (pos < line.size() && line[pos] == '"') {
      ++pos;
      value.text = ReadQuoted(line, pos, closed);
      if (!closed) fail("unterminated text value");
    } else {
      value.isText = false;
      value.text = line.substr(pos);
      if (value.text == "-") continue;  // a deleted value
    }
    if (!current) continue;
    current->values.emplace(UpperCase(name), std::move(value));
  }
  // Only keys with a line of their own can be opened.
  std::erase_if(registry.keys, [](const auto& key) { return !key.second.listed; });
  return registry;
}

// The registry file as last parsed: its path and bytes, and what they gave.
struct LoadedRegistry {
  std::string file;
  std::string bytes;
  std::shared_ptr<const ParsedRegistry> parsed;
};

std::mutex loadedMutex;
LoadedRegistry loaded;

// The registry file's keys; read at every call, so that a change takes effect at
// the next open, and parsed again only when its bytes changed. Null for a
// missing file; raises ERegistryException for an unusable one.
std::shared_ptr<const ParsedRegistry> LoadRegistry() {
  const std::string file = RegistryFilePath();
  std::string bytes;
  std::string problem;
  if (!Env::Default().ReadRegularFile(file, kRegistryFileLimit, bytes, problem)) {
    if (problem.empty()) return nullptr;
    throw ERegistryException("Registry file unusable: " + problem);
  }
  const std::lock_guard<std::mutex> lock(loadedMutex);
  if (loaded.parsed && loaded.file == file && loaded.bytes == bytes) return loaded.parsed;
  auto parsed = std::make_shared<const ParsedRegistry>(ParseRegistry(file, bytes));
  loaded = LoadedRegistry{file, std::move(bytes), parsed};
  return parsed;
}

}  // namespace

std::string RegistryFilePath() {
  const char* env = std::getenv("KVL_REGISTRY_FILE");
  return env && *env ? env : "/etc/kvl/registry.reg";
}

TRegistry::TRegistry(RootKey root) : root_(root) {}

bool TRegistry::OpenKeyReadOnly(const std::string& keyPath) {
  CloseKey();
  const std::string wanted = CanonicalKey(std::string(RootName(root_)) + "\\" + keyPath);
  const std::shared_ptr<const ParsedRegistry> registry = LoadRegistry();
  if (!registry) return false;  // no file: an empty registry
  const auto key = registry->keys.find(wanted);
  if (key == registry->keys.end()) return false;
  values_ = key->second.values;
  subKeys_ = key->second.subKeys;
  open_ = true;
  keyPath_ = wanted;
  return true;
}

void TRegistry::CloseKey() {
  open_ = false;
  keyPath_.clear();
  values_.clear();
  subKeys_.clear();
}

bool TRegistry::ValueExists(const std::string& name) const {
  return open_ && values_.count(UpperCase(name)) > 0;
}

std::string TRegistry::ReadString(const std::string& name) const {
  if (!open_) return "";
  const auto it = values_.find(UpperCase(name));
  if (it == values_.end()) return "";
  if (!it->second.isText) {
    throw ERegistryException("Invalid data type for '" + (name.empty() ? "@" : name) + "' under [" +
                             keyPath_ + "]: " + it->second.text);
  }
  return it->second.text;
}

std::vector<std::string> TRegistry::SubKeyNames() const {
  return subKeys_;
}

size_t RegistryFileParses() {
  return parses.load(std::memory_order_relaxed);
}

}  // namespace kvl
