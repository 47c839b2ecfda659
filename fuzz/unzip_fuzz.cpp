// The stand-in unzip on arbitrary archives: whatever it is given, nothing may
// appear outside the destination folder, and a refused archive leaves nothing.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Declared here with C linkage. A zero result is treated as a refused archive, and the message
// buffer is printed in the diagnostics.
extern "C" int UnZipFilesOrDir(const char* zipFile, const char* destinationFolder, char* message,
                               int* entryCount);

namespace fs = std::filesystem;

namespace {

// Created once per process on first use; the process aborts if the folder cannot be made.
const std::string& Sandbox() {
  static const std::string folder = [] {
    std::string pattern = fs::temp_directory_path().string() + "/kvl-unzip-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string zip = Sandbox() + "/in.zip";
  const std::string destination = Sandbox() + "/dest";
  // Each input overwrites in.zip, and the destination folder is left to the call under test to
  // create.
  std::ofstream(zip, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  char message[256] = {};
  int count = 0;
  const int done = UnZipFilesOrDir(zip.c_str(), destination.c_str(), message, &count);
  // After extraction only in.zip and dest may exist in the sandbox; any other name is an escape
  // from the destination.
  for (const auto& entry : fs::directory_iterator(Sandbox())) {
    const std::string name = entry.path().filename().string();
    if (name != "in.zip" && name != "dest") {
      std::fprintf(stderr, "left outside the destination: %s (%s)\n", name.c_str(), message);
      std::abort();
    }
  }
  std::error_code ignored;
  // A refused archive must leave no destination folder at all.
  if (!done && fs::exists(destination, ignored)) {
    std::fprintf(stderr, "a refused archive left files: %s\n", message);
    std::abort();
  }
  // Clearing the destination lets the next input start with none.
  fs::remove_all(destination, ignored);
  return 0;
}
