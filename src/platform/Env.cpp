// The default environment: the system clock and POSIX file operations.
#include "platform/Env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "platform/RegularFile.h"
#include "platform/SafeFile.h"

namespace kvl {
namespace {

// Owns the descriptor. After Close, Append and Sync return false, and a second Close returns true.
class PosixWritableFile : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override { Close(); }
  bool Append(std::string_view bytes) override { return fd_ >= 0 && WriteAll(fd_, bytes); }
  bool Sync() override { return fd_ >= 0 && ::fsync(fd_) == 0; }
  bool Close() override {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

class PosixReadableFile : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }
  // Retries a read that a signal interrupts. Any other error gives -1, and the end of the file
  // gives 0.
  long long Read(char* buffer, size_t size) override {
    while (true) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
};

// A descriptor closed when the holder goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  // Hands the descriptor to a file object so that it is not closed. Every early return before this
  // closes it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  // Compares the device and inode, so two names or two opens of one file match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A leftover file held by its lock; the lock goes with the descriptor.
class PosixOrphanFile : public OrphanFile {
 public:
  // `opened` is the status taken when the file was taken, so Size reports the size at that time.
  PosixOrphanFile(int fd, std::string path, const struct stat& opened)
      : fd_(fd), path_(std::move(path)), opened_(opened) {}
  ~PosixOrphanFile() override { ::close(fd_); }
  long long Size() const override { return static_cast<long long>(opened_.st_size); }
  bool Remove() override { return StillNamed() && ::unlink(path_.c_str()) == 0; }
  bool MoveTo(const std::string& to) override {
    if (!StillNamed()) return false;
    // RENAME_NOREPLACE fails with EEXIST when `to` exists. Only EINVAL or ENOSYS, meaning the flag
    // is not supported, lead to the fallback below.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      path_ = to;
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without a rename that refuses to replace: a second name
    // (refused when taken), then the first one goes.
    if (::link(path_.c_str(), to.c_str()) != 0) return false;
    ::unlink(path_.c_str());
    path_ = to;
    return true;
  }

 private:
  bool StillNamed() const {
    struct stat named {};
    // lstat is used so that a link placed at the path is not followed.
    return ::lstat(path_.c_str(), &named) == 0 && SameFile(opened_, named);
  }

  int fd_;
  std::string path_;
  struct stat opened_;
};

}  // namespace

TDateTime Env::NowLocal() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm local{};
  // The local time comes from the process's time zone, and the microseconds are truncated: 123999
  // µs gives 123 ms.
  const time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &local);
  DateTimeParts p;
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  p.millisecond = static_cast<int>(tv.tv_usec / 1000);
  return EncodeDateTime(p);
}

bool Env::FileExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts as a file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Env::DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Env::CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // Errors are ignored because the result is read from DirectoryExists, so a folder that already
  // exists also gives true.
  std::filesystem::create_directories(path, ec);
  return DirectoryExists(path);
}

bool Env::FileWritable(const std::string& path) {
  // access checks the real user and group, not the effective ones.
  return FileExists(path) && ::access(path.c_str(), W_OK) == 0;
}

std::vector<std::string> Env::FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  // The closedir deleter closes the folder on every return. The names come in readdir's order,
  // unsorted.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

std::unique_ptr<WritableFile> Env::OpenWritable(const std::string& path, bool truncate) {
  // Never through a link at the name, and never a FIFO or a device: without
  // blocking, opening a FIFO would wait for a reader.
  const int flags =
      O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (truncate ? O_TRUNC : O_APPEND);
  // The mode 0666 is reduced by the umask.
  FileDescriptor fd(::open(path.c_str(), flags, 0666));
  struct stat st {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixWritableFile>(fd.Release());
}

std::unique_ptr<WritableFile> Env::CreateLockedFile(const std::string& path) {
  // Never through a link or over anything already at the path.
  FileDescriptor fd(CreateNewFile(path));
  if (fd.Get() < 0) return nullptr;
  // Someone sweeping the folder may have locked and removed the new file before
  // this lock was taken: the path must still name this very file.
  struct stat opened {};
  struct stat named {};
  // Waits while another process holds the lock, for example a sweeper that took the new file with
  // TakeOrphanFile, and retries after a signal.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return nullptr;
  }
  if (::fstat(fd.Get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      !SameFile(opened, named)) {
    return nullptr;
  }
  return std::make_unique<PosixWritableFile>(fd.Release());
}

std::unique_ptr<OrphanFile> Env::TakeOrphanFile(const std::string& path) {
  // O_NONBLOCK makes opening a FIFO return at once, and O_NOFOLLOW makes a link at the path fail.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_uid != ::geteuid()) {
    return nullptr;
  }
  // A live writer holds the lock, so LOCK_NB fails here at once instead of waiting.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  // Still the file that was opened (names of temporary files are never reused).
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !SameFile(opened, named)) return nullptr;
  return std::make_unique<PosixOrphanFile>(fd.Release(), path, opened);
}

std::unique_ptr<ReadableFile> Env::OpenReadable(const std::string& path) {
  RegularFile file = RegularFile::Open(path);
  if (!file.Opened()) return nullptr;
  // Ownership of the descriptor passes to the file object.
  return std::make_unique<PosixReadableFile>(file.Release());
}

bool Env::AppendToFile(const std::string& path, std::string_view bytes) {
  auto file = OpenWritable(path, false);
  if (!file) return false;
  const bool written = file->Append(bytes);
  // Close runs even after a failed Append, and both must succeed.
  return file->Close() && written;
}

bool Env::RenameFile(const std::string& from, const std::string& to) {
  // On POSIX an existing `to` is replaced.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool Env::RemoveFile(const std::string& path) {
  // A link at the path is removed itself, not its target.
  return ::unlink(path.c_str()) == 0;
}

bool Env::ReadRegularFile(const std::string& path, size_t maxBytes, std::string& bytes,
                          std::string& problem) {
  // Cleared first so that every failure leaves both strings as the caller will find them.
  bytes.clear();
  problem.clear();
  RegularFile file = RegularFile::Open(path);
  if (!file.Opened()) {
    problem = file.Problem();
    return false;
  }
  const struct stat& st = file.Status();
  FileDescriptor fd(file.Release());
  const auto tooLarge = [&] {
    problem = path + " is larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  };
  // Checked against the size at open time, before any bytes are read.
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return tooLarge();
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  while (true) {
    // One byte more than the limit tells a file that grew past it.
    if (have == bytes.size()) bytes.resize(std::min(maxBytes + 1, have + 64 * 1024));
    // Reached when the buffer is already maxBytes + 1 long and full.
    if (have == bytes.size()) break;
    const ssize_t n = ::read(fd.Get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "cannot read " + path + ": " + std::strerror(errno);
      // Partial data is dropped on failure.
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  bytes.resize(have);
  if (have > maxBytes) {
    bytes.clear();
    return tooLarge();
  }
  return true;
}

bool Env::ReadFile(const std::string& path, std::string& bytes) {
  std::string problem;
  // The reason is discarded, which leaves only the result.
  return ReadRegularFile(path, kReadFileLimit, bytes, problem);
}

std::string Env::Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable and one set to "" look the same.
  return value ? value : "";
}

Env*& Env::Current() {
  // Null until a ScopedEnv installs an environment.
  static Env* current = nullptr;
  return current;
}

Env& Env::Default() {
  // Built on first use and returned whenever no ScopedEnv is active.
  static Env system;
  Env* current = Current();
  return current ? *current : system;
}

}  // namespace kvl
