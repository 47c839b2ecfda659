// The places a SQLite database can run out of room (DiskFull.h).
#include "data/DiskFull.h"

#include <sys/statvfs.h>

#include <filesystem>

#include "platform/Env.h"

namespace kvl {
namespace {

// " (N MiB free)" of the file system holding `folder`; "" when it cannot be read.
std::string FreeSpace(const std::string& folder) {
  // Zero-initialised so nothing is read from an unset struct when the call fails.
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) != 0) return "";
  // Blocks free to unprivileged users times the fragment size: 2621440 blocks of 4096 bytes make
  // 10737418240 bytes, shown as 10240 MiB.
  const unsigned long long bytes = static_cast<unsigned long long>(space.f_bavail) *
                                   static_cast<unsigned long long>(space.f_frsize);
  return " (" + std::to_string(bytes / (1024 * 1024)) + " MiB free)";
}

}  // namespace

// A variable counts only when it is set, non-empty and names an existing folder; otherwise the
// next candidate is tried.
std::string SqliteTemporaryFolder(Env& env) {
  for (const char* name : {"SQLITE_TMPDIR", "TMPDIR"}) {
    const std::string folder = env.Variable(name);
    if (!folder.empty() && env.DirectoryExists(folder)) return folder;
  }
  for (const char* folder : {"/var/tmp", "/usr/tmp", "/tmp"}) {
    if (env.DirectoryExists(folder)) return folder;
  }
  return "/tmp";
}

std::string DiskFullText(const std::string& message, const std::string& databaseFile, Env& env) {
  std::string text = message + ": no room in the database's folder";
  if (!databaseFile.empty()) {
    // A bare file name has an empty parent, so the folder is named as '' and, since statvfs of ""
    // fails, no free space is given.
    const std::string folder = std::filesystem::path(databaseFile).parent_path().string();
    text += " '" + folder + "'" + FreeSpace(folder);
  }
  const std::string temporary = SqliteTemporaryFolder(env);
  return text + " or in the temporary folder '" + temporary + "'" + FreeSpace(temporary) +
         ", where temporary tables and sorts are kept";
}

}  // namespace kvl
