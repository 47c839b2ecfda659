// The holder of a file's lock from /proc/locks; see FileLocks.h.
#include "platform/FileLocks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kvl {

// Looks up the file's device and inode with stat, then scans /proc/locks line by line and returns
// the first matching lock that another process holds; the file itself is never opened.
std::optional<LockHolder> FileLockHolder(const std::string& path) {
  struct stat file {};
  // A missing file gives nullopt before /proc/locks is read; when /proc/locks cannot be opened,
  // the first getline fails and the loop is skipped.
  if (::stat(path.c_str(), &file) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 1073741824 1073741825"; a
    // waiting lock's line carries "->" after its number.
    std::istringstream fields(line);
    std::string number, kind, mode, access, device;
    long long pid = 0;
    fields >> number >> kind;
    // Steps past the marker so that mode, access, pid and device fall into the same fields as on a
    // held lock's line.
    if (kind == "->") fields >> kind;
    fields >> mode >> access >> pid >> device;
    // Skips unparsable lines, any kind other than POSIX, a pid of 0 or less and this process's own
    // locks.
    if (!fields || kind != "POSIX" || pid <= 0 || pid == ::getpid()) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    // The device field is major:minor in hex and then the inode in decimal: "08:01:5678" gives
    // major 8, minor 1, inode 5678.
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major != major(file.st_dev) || minor != minor(file.st_dev) || inode != file.st_ino) {
      continue;
    }
    LockHolder holder;
    holder.pid = static_cast<pid_t>(pid);
    // When comm cannot be read, command stays empty, and LockHolderText then prints only the pid.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, holder.command);
    return holder;
  }
  return std::nullopt;
}

std::string LockHolderText(const LockHolder& holder) {
  const std::string pid = "pid " + std::to_string(holder.pid);
  return holder.command.empty() ? pid : holder.command + ", " + pid;
}

}  // namespace kvl
