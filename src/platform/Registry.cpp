// The read-only registry file ("Registry Editor Version 5.00" export format).
#include "platform/Registry.h"

#include <cstdlib>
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

}  // namespace

std::string RegistryFilePath() {
  const char* env = std::getenv("KVL_REGISTRY_FILE");
  return env && *env ? env : "/etc/kvl/registry.reg";
}

TRegistry::TRegistry(RootKey root) : root_(root) {}

bool TRegistry::OpenKeyReadOnly(const std::string& keyPath) {
  CloseKey();
  const std::string wanted = CanonicalKey(std::string(RootName(root_)) + "\\" + keyPath);
  const std::string file = RegistryFilePath();
  std::string bytes;
  std::string problem;
  if (!Env::Default().ReadRegularFile(file, kRegistryFileLimit, bytes, problem)) {
    if (problem.empty()) return false;  // no file: an empty registry
    throw ERegistryException("Registry file unusable: " + problem);
  }
  const std::vector<std::string> lines = SplitLines(DecodeFile(bytes));

  bool found = false;
  bool inKey = false;
  bool firstContent = true;
  std::set<std::string> knownSubKeys;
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
      inKey = key == wanted;
      found = found || inKey;
      if (!inKey && key.size() > wanted.size() && key.compare(0, wanted.size(), wanted) == 0 &&
          key[wanted.size()] == '\\') {
        const std::string rest = key.substr(wanted.size() + 1);
        const std::string child = rest.substr(0, rest.find('\\'));
        if (knownSubKeys.insert(child).second) subKeys_.push_back(child);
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
    Value value;
    if (pos < line.size() && line[pos] == '"') {
      ++pos;
      value.text = ReadQuoted(line, pos, closed);
      if (!closed) fail("unterminated text value");
    } else {
      value.isText = false;
      value.text = line.substr(pos);
      if (value.text == "-") continue;  // a deleted value
    }
    if (!inKey) continue;
    const std::string upper = UpperCase(name);
    if (values_.find(upper) == values_.end()) values_.emplace(upper, std::move(value));
  }
  if (!found) {
    values_.clear();
    subKeys_.clear();
    return false;
  }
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

}  // namespace kvl
