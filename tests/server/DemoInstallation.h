// A demo company installed in a temporary folder (tools/demo/make-company.py:
// main database VELMORA, company DEMO with 120 documents), with a registry file
// and VelmoraS.ini that point rqx-host at it, a log folder, and the sibling job
// RQX20 in the server's module folder; and RQX40 run on it through the real
// host process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "server/HostProcess.h"

namespace kvl::testing {

class DemoInstallation {
 public:
  DemoInstallation() {
    char pattern[] = "/tmp/kvl-demo-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::filesystem::create_directories(folder_ + "/server/S_PKG");
    std::filesystem::copy_file(std::string(KVL_BUILD_LIB_DIR) + "/RQX20S.so",
                               folder_ + "/server/S_PKG/RQX20S.so");
    const std::string schema = KVL_SCHEMA_DIR;
    const std::string make = "python3 " + schema + "/../tools/demo/make-company.py --schema-dir " +
                             schema + " --data-dir " + folder_ +
                             "/data --main VELMORA --company DEMO --documents 120 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("make-company.py failed");
    std::ofstream(folder_ + "/registry.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                             << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
                                             << "\"ServerPath\"=\"" << folder_ << "/server\"\r\n";
    std::ofstream(folder_ + "/server/VelmoraS.ini")
        << "[DBE Setting]\r\nMainDBName=VELMORA\r\nMainServerName=sqlite:" << folder_
        << "/data\r\n[BATCH Setting]\r\nBATCHPath=" << folder_ << "/logs/\r\n";
  }
  ~DemoInstallation() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  DemoInstallation(const DemoInstallation&) = delete;
  DemoInstallation& operator=(const DemoInstallation&) = delete;

  const std::string& Folder() const { return folder_; }
  std::string Company() const { return folder_ + "/data/DEMO.db"; }
  std::string LogFolder() const { return folder_ + "/logs/"; }

  // rqx-host run RQX40S.so with `options` (already quoted for the shell).
  HostRun Run(const std::string& options, const std::string& environment = "") const {
    return RunHost(folder_, "run " + std::string(KVL_BUILD_LIB_DIR) + "/RQX40S.so " + options,
                   "KVL_REGISTRY_FILE=" + folder_ + "/registry.reg " + environment);
  }

  // The usual run of queue Q1 with the run tag `tag`, from 2024-01, all
  // customers, followed by `extra`.
  HostRun Rebuild(const std::string& tag, const std::string& extra,
                  const std::string& environment = "") const {
    return Run("--queue-id Q1 --company DEMO --user DS --connection DEMO --run-tag " + tag +
                   " --job-params '[\"\", \"202401\", \"\", \"Y\", \"\"]' " + extra,
               environment);
  }

 private:
  std::string folder_;
};

}  // namespace kvl::testing
