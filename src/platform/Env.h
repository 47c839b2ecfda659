// The environment seam: the clock and the file operations that the system's
// writers use (alert logs, the batch log, file update). Production code calls
// Env::Default(); a test installs its own Env (a fixed clock, a file operation
// that fails) with ScopedEnv and the process-wide default is restored after.
//
// Contract:
// - Paths are Linux paths (UTF-8). Operations report failure through their
//   result, never by an exception, unless the comment says otherwise.
// - NowLocal returns the local wall-clock time as a TDateTime with milliseconds.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace kvl {

// A file open for writing; Close (or the destructor) flushes and closes it.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual bool Append(std::string_view bytes) = 0;
  virtual bool Close() = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  virtual TDateTime NowLocal();

  virtual bool FileExists(const std::string& path);
  virtual bool DirectoryExists(const std::string& path);
  // Creates the folder and every missing parent; true when it exists afterwards.
  virtual bool CreateDirectories(const std::string& path);
  // Opens a file for appending (created when missing) or, with truncate, empty.
  virtual std::unique_ptr<WritableFile> OpenWritable(const std::string& path, bool truncate);
  // Appends the bytes to the file in one call (created when missing).
  virtual bool AppendToFile(const std::string& path, std::string_view bytes);
  // Replaces `to` by `from` in one step (rename within one file system).
  virtual bool RenameFile(const std::string& from, const std::string& to);
  virtual bool RemoveFile(const std::string& path);
  // Reads a whole file; false when it cannot be read.
  virtual bool ReadFile(const std::string& path, std::string& bytes);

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
