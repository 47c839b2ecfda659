// Environments for fuzz targets: nothing is written to disk, and every file
// read returns the fuzzer's input (InputEnv) or finds no file (QuietEnv).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Env.h"

namespace kvl::fuzz {

class QuietEnv : public Env {
 public:
  bool ReadRegularFile(const std::string& /*path*/, size_t /*maxBytes*/, std::string& bytes,
                       std::string& problem) override {
    bytes.clear();
    problem.clear();
    return false;
  }
  bool FileExists(const std::string& /*path*/) override { return false; }
  bool DirectoryExists(const std::string& /*path*/) override { return true; }
  bool CreateDirectories(const std::string& /*path*/) override { return true; }
  bool AppendToFile(const std::string& /*path*/, std::string_view /*bytes*/) override {
    return true;
  }
};

class InputEnv : public QuietEnv {
 public:
  InputEnv(const uint8_t* data, size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {}
  bool ReadRegularFile(const std::string& /*path*/, size_t maxBytes, std::string& bytes,
                       std::string& problem) override {
    problem.clear();
    if (bytes_.size() > maxBytes) {
      problem = "too large";
      return false;
    }
    bytes = bytes_;
    return true;
  }
  bool FileExists(const std::string& /*path*/) override { return true; }

 private:
  std::string bytes_;
};

}  // namespace kvl::fuzz
