// A throw-away client installation for tests of language packages and code
// conversion: a folder with a registry file (ClientPath, and the machine's ANSI
// code page) and VelmoraC.ini with a user-interface code page, pointed at by
// KVL_REGISTRY_FILE until the object goes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kvl::testing {

class ClientConfiguration {
 public:
  ClientConfiguration(const std::string& uiCodePage, const std::string& ansiCodePage = "936") {
    char pattern[] = "/tmp/kvl-client-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::ofstream(folder_ + "/registry.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage]\r\n"
        << "\"ACP\"=\"" << ansiCodePage << "\"\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
        << "\"ClientPath\"=\"" << folder_ << "/\"\r\n";
    std::ofstream(folder_ + "/VelmoraC.ini") << "[CodePage]\r\nUICodePage=" << uiCodePage << "\r\n";
    ::setenv("KVL_REGISTRY_FILE", (folder_ + "/registry.reg").c_str(), 1);
  }
  ~ClientConfiguration() {
    ::setenv("KVL_REGISTRY_FILE", "/nonexistent/registry.reg", 1);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ClientConfiguration(const ClientConfiguration&) = delete;
  ClientConfiguration& operator=(const ClientConfiguration&) = delete;

  const std::string& Folder() const { return folder_; }
  // Writes a package into the language folder of `code` (CHS, CHT, ENG).
  void WritePackage(const std::string& code, const std::string& className,
                    const std::string& xml) const {
    const std::string folder = folder_ + "/MultiLanguage/" + code + "/";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + className + ".Lng") << xml;
  }

 private:
  std::string folder_;
};

}  // namespace kvl::testing
