// Who holds a lock on a file: another process's advisory lock (POSIX record
// locks, as SQLite takes them on its database files), read from /proc/locks, so
// that a run that waited for a database in vain can name what held it.
//
// Contract:
// - FileLockHolder(path): the first process other than this one that holds a
//   POSIX lock on the file (matched by device and inode), with its command name
//   (/proc/<pid>/comm, "" when it cannot be read); nullopt when none does, the
//   file does not exist or /proc/locks cannot be read. The file is never
//   opened: closing a descriptor of it would drop this process's own locks.
// - LockHolderText: "sqlite3, pid 1234" ("pid 1234" without a command name).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kvl {

struct LockHolder {
  pid_t pid = 0;
  std::string command;
};

std::optional<LockHolder> FileLockHolder(const std::string& path);
std::string LockHolderText(const LockHolder& holder);

}  // namespace kvl
