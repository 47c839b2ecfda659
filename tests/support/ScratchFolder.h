// A folder of its own for a test, removed with everything in it when the test
// ends, and the whole content of a file read back as bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace kvl::testing {

class ScratchFolder {
 public:
  // A new folder under the test's temporary folder, named after `purpose`.
  explicit ScratchFolder(const std::string& purpose) {
    std::string pattern = ::testing::TempDir() + "kvl-" + purpose + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a scratch folder from " << pattern;
      return;
    }
    path_ = pattern + "/";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's path, ending in "/".
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The bytes of the file at `path` ("" when it cannot be read).
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace kvl::testing
