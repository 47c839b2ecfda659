// The environment seam: the clock and the file operations that the system's
// writers use (alert logs, the batch log, file update). Production code calls
// Env::Default(); a test installs its own Env (a fixed clock, a file operation
// that fails) with ScopedEnv and the process-wide default is restored after.
//
// Contract:
// - Paths are Linux paths (UTF-8). Operations report failure through their
//   result, never by an exception, unless the comment says otherwise.
// - NowLocal returns the local wall-clock time as a TDateTime with milliseconds.
// - Reads take regular files only: a folder, a device or a FIFO at the path is
//   reported, never read or waited on.
// - A file made by CreateLockedFile is locked while it stays open (an advisory
//   lock of the file system, released by the kernel when the process dies), so
//   TakeOrphanFile can tell a live writer's temporary file from a dead one's.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"

namespace kvl {

// A file open for writing; Close (or the destructor) flushes and closes it.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual bool Append(std::string_view bytes) = 0;
  // Flushes what was written to the disk (fsync).
  virtual bool Sync() { return true; }
  virtual bool Close() = 0;
};

// A file that its writer left behind (TakeOrphanFile), locked while this object
// lives, so that no one else takes it meanwhile. Remove and MoveTo act only while
// the path still names this very file.
class OrphanFile {
 public:
  virtual ~OrphanFile() = default;
  virtual long long Size() const = 0;
  virtual bool Remove() = 0;
  // Renames the file to `to`, never replacing anything there: false when `to`
  // exists or the rename fails.
  virtual bool MoveTo(const std::string& to) = 0;
};

// A file open for reading.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `size` bytes; the count read, 0 at the end, -1 on failure.
  virtual long long Read(char* buffer, size_t size) = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  virtual TDateTime NowLocal();

  virtual bool FileExists(const std::string& path);
  virtual bool DirectoryExists(const std::string& path);
  // Creates the folder and every missing parent; true when it exists afterwards.
  virtual bool CreateDirectories(const std::string& path);
  // An existing regular file this process may write to.
  virtual bool FileWritable(const std::string& path);
  // The names of a folder's entries ("." and ".." left out); empty when it cannot be read.
  virtual std::vector<std::string> FolderEntries(const std::string& folder);
  // Opens a regular file for appending (created when missing, mode 0666 less the
  // umask) or, with truncate, empty; null for a link at the path (never
  // followed), a folder, a FIFO or a device.
  virtual std::unique_ptr<WritableFile> OpenWritable(const std::string& path, bool truncate);
  // Creates a new file (CreateNewFile of platform/SafeFile.h: never through a link
  // or over anything at the path), locked while it stays open; null when the name is taken or
  // the file cannot be created (or was taken by TakeOrphanFile while being
  // created: the caller tries another name).
  virtual std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path);
  // Takes a file that no open CreateLockedFile holds: a regular file (not a
  // link) owned by this process's effective user. Null when it is held, is no
  // regular file, belongs to another user or cannot be opened; never waits.
  virtual std::unique_ptr<OrphanFile> TakeOrphanFile(const std::string& path);
  // Opens a regular file for reading; null when it cannot be opened.
  virtual std::unique_ptr<ReadableFile> OpenReadable(const std::string& path);
  // Appends the bytes to the file in one call (created when missing).
  virtual bool AppendToFile(const std::string& path, std::string_view bytes);
  // Replaces `to` by `from` in one step (rename within one file system).
  virtual bool RenameFile(const std::string& from, const std::string& to);
  virtual bool RemoveFile(const std::string& path);
  // Reads a whole regular file of at most `maxBytes` bytes, in one pass. False when
  // it cannot be read; `problem` then says why (naming the path), and is empty
  // when nothing exists at the path.
  virtual bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& bytes,
                               std::string& problem);
  // The value of the process's environment variable `name`; "" when unset.
  virtual std::string Variable(const std::string& name);

  // Reads a whole regular file of at most kReadFileLimit bytes; false when it
  // cannot be read, for whatever reason.
  bool ReadFile(const std::string& path, std::string& bytes);
  static constexpr size_t kReadFileLimit = 64 * 1024 * 1024;

  // The process-wide environment.
  static Env& Default();

 private:
  friend class ScopedEnv;
  static Env*& Current();
};

// Installs an environment for the lifetime of this object (tests only).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env) : previous_(Env::Current()) { Env::Current() = &env; }
  ~ScopedEnv() { Env::Current() = previous_; }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// An environment whose clock stands still at a given time (tests).
class FixedClockEnv : public Env {
 public:
  explicit FixedClockEnv(TDateTime now) : now_(now) {}
  TDateTime NowLocal() override { return now_; }
  void Set(TDateTime now) { now_ = now; }

 private:
  TDateTime now_;
};

}  // namespace kvl
