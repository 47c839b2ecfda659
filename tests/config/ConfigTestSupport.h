// Test fixtures of the configuration tests: a temporary folder removed at the end,
// a registry file of the tests' own, and whole-file reads and writes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace kvl::test {

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvlcfgXXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder with a trailing "/".
  std::string Path() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable for the lifetime of the object.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A registry file in `folder` holding the installation key with the given text
// values (none: the key is absent) and, when given, the machine's ANSI code page;
// KVL_REGISTRY_FILE points at it while the object lives.
class ScopedRegistry {
 public:
  ScopedRegistry(const std::string& folder,
                 const std::optional<std::map<std::string, std::string>>& velmoraValues,
                 std::optional<int> ansiCodePage = std::nullopt)
      : path_(folder + "registry.reg"), variable_("KVL_REGISTRY_FILE", path_) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    if (velmoraValues) {
      text += "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n";
      for (const auto& [name, value] : *velmoraValues) {
        text +=
            "\"" + name + "\"=" + (value.rfind("dword:", 0) == 0 ? value : Quoted(value)) + "\r\n";
      }
      text += "\r\n";
    }
    if (ansiCodePage) {
      text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage]\r\n";
      text += "\"ACP\"=\"" + std::to_string(*ansiCodePage) + "\"\r\n";
    }
    WriteBytes(path_, text);
  }

 private:
  static std::string Quoted(const std::string& value) {
    std::string quoted = "\"";
    for (const char c : value) {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
    return quoted + "\"";
  }

  std::string path_;
  ScopedEnvVar variable_;
};

}  // namespace kvl::test
