// Output files created as new temporary files beside their final name and
// renamed into place (platform/SafeFile.h).
#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Errors.h"

namespace kvl {
namespace {

// Sixteen letters and digits from the system's random source; with no random
// source, the process id, a counter and the clock, which still differ between
// the names one process asks for.
std::string RandomPart() {
  // The alphabet has 62 symbols; sizeof counts the closing NUL as well, hence the "- 1" below.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16];
  size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so the loop continues until all 16 are filled.
  // EINTR is retried; any other failure, or 0, falls through to the fallback name.
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled == sizeof bytes) {
    std::string part;
    // Each byte picks a symbol by its remainder modulo 62, e.g. byte 65 gives 65 % 62 = 3, which
    // is 'D'.
    for (unsigned char b : bytes) part += kAlphabet[b % (sizeof kAlphabet - 1)];
    return part;
  }
  // The counter is atomic, so two threads of one process in the same clock tick still get
  // different names.
  static std::atomic<unsigned> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(now.tv_sec) + std::to_string(now.tv_nsec);
}

std::string FolderWithSlash(const std::string& folder) {
  // "" stays "" (the current folder once joined), "out" becomes "out/", and "out/" is kept as it
  // is.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

std::string ShownFolder(const std::string& folder) {
  return folder.empty() ? "." : folder;
}

[[noreturn]] void Raise(std::string_view name, const std::string& folder, const std::string& reason,
                        int code) {
  throw EInOutError("Cannot write '" + ShownName(name) + "' in the folder '" + ShownFolder(folder) +
                        "': " + reason,
                    code);
}

}  // namespace

std::string FileNameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "the name is \"" + std::string(name) + "\"";
  // The limit counts bytes, not letters: 100 three-byte UTF-8 letters make 300 bytes and are
  // refused.
  if (name.size() > kMaxFileNameBytes) {
    return "the name is longer than " + std::to_string(kMaxFileNameBytes) + " bytes";
  }
  // The checks return the first problem found; NUL is tested before the general control-character
  // test so that it gets its own message. Bytes from 128 up pass, so UTF-8 names are allowed.
  for (char c : name) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '/') return "the name holds a \"/\"";
    if (c == '\\') return "the name holds a \"\\\"";
    if (c == '\0') return "the name holds a NUL";
    if (code < 32 || code == 127) return "the name holds a control character";
  }
  return "";
}

std::string ShownName(std::string_view name) {
  std::string shown;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const auto code = static_cast<unsigned char>(c);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (code == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // A control character of the second set (U+0080 to U+009F) in UTF-8,
      // which some terminals obey as they obey ESC.
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", next);
      shown += escaped;
      ++i;
    } else if (c == '\0') {
      shown += "\\0";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (code < 32 || code == 127) {
      char hex[5];
      // Five bytes hold the backslash, the "x", two hex digits and the NUL; e.g. ESC (27) is shown
      // as "\x1B".
      std::snprintf(hex, sizeof hex, "\\x%02X", code);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown;
}

int CreateNewFile(const std::string& path, mode_t mode) {
  int fd;
  do {
    // O_CREAT with O_EXCL fails with EEXIST when anything already has the name; the mode, less the
    // umask, applies from creation on.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ---- TemporaryFile ----

TemporaryFile TemporaryFile::Create(const std::string& folder, std::string_view prefix,
                                    std::string_view suffix, mode_t mode) {
  const std::string base = FolderWithSlash(folder);
  int error = 0;
  // Only a taken name (EEXIST) leads to another try, up to 16 names; any other error, e.g. EACCES,
  // ends the loop at once and is reported.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = base + std::string(prefix) + RandomPart() + std::string(suffix);
    const int fd = CreateNewFile(path, mode);
    if (fd >= 0) {
      // Locked while open, so that a cleanup tells it from a killed writer's.
      ::flock(fd, LOCK_EX | LOCK_NB);
      return TemporaryFile(base, path, fd);
    }
    error = errno;
    if (error != EEXIST) break;
  }
  throw EInOutError(
      "Cannot create a new file in the folder '" + ShownFolder(base) + "': " + std::strerror(error),
      error);
}

// The source is left with an empty path and descriptor -1, so its destructor neither closes nor
// removes the file this object now owns.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::exchange(other.path_, std::string())),
      fd_(std::exchange(other.fd_, -1)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    // Discard first closes and removes this object's own uncommitted file.
    Discard();
    folder_ = std::move(other.folder_);
    path_ = std::exchange(other.path_, std::string());
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() {
  Discard();
}

bool WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked; the pointer advances by what was written and the loop
    // sends the rest.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void TemporaryFile::Discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The file is removed only while path_ is set; CommitAs clears it, so a committed file is never
  // removed here.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

void TemporaryFile::Write(std::string_view bytes) {
  // After Close or CommitAs the descriptor is -1, which is reported as EBADF.
  if (fd_ < 0) throw EInOutError("Cannot write '" + path_ + "': the file is closed", EBADF);
  if (!WriteAll(fd_, bytes)) {
    // errno is taken at once, before building the message can change it.
    const int error = errno;
    throw EInOutError("Cannot write '" + path_ + "': " + std::strerror(error), error);
  }
}

void TemporaryFile::Sync() {
  // Once the file is closed there is nothing to sync, and no error is raised.
  if (fd_ >= 0 && ::fsync(fd_) != 0) {
    const int error = errno;
    throw EInOutError("Cannot write '" + path_ + "' to disk: " + std::strerror(error), error);
  }
}

void TemporaryFile::Close() {
  if (fd_ < 0) return;
  // The descriptor is set to -1 before close, so a failing close is never closed again by Discard;
  // path_ stays, so the destructor still removes the file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    throw EInOutError("Cannot write '" + path_ + "': " + std::strerror(error), error);
  }
}

std::string TemporaryFile::CommitAs(std::string_view name) {
  const std::string problem = FileNameProblem(name);
  // The name is checked first, so a bad name leaves the temporary file in place for the destructor
  // to remove.
  if (!problem.empty()) Raise(name, folder_, problem, EINVAL);
  // A second CommitAs finds path_ cleared and raises ENOENT.
  if (path_.empty()) Raise(name, folder_, "its temporary file is gone", ENOENT);
  // The data reaches the disk before the rename, so the final name never points at bytes that are
  // not yet written.
  Sync();
  Close();
  // folder_ ends in "/" or is "", e.g. "out/" + "report.json" gives "out/report.json", and "" +
  // name is relative to the current folder.
  const std::string target = folder_ + std::string(name);
  // rename replaces a file or link of the target name itself, without following it. When it fails,
  // path_ stays set, so the destructor removes the temporary file.
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    const int error = errno;
    Raise(name, folder_, std::strerror(error), error);
  }
  path_.clear();
  // The new name itself reaches the disk with the folder.
  const int folderFd =
      ::open(folder_.empty() ? "." : folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or sync the folder raises nothing; the file is already under its final name.
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return target;
}

std::string WriteFileSafely(const std::string& folder, std::string_view name,
                            std::string_view bytes, mode_t mode) {
  const std::string problem = FileNameProblem(name);
  // The name is checked before any temporary file exists, so a bad name leaves nothing behind.
  if (!problem.empty()) Raise(name, FolderWithSlash(folder), problem, EINVAL);
  TemporaryFile file = TemporaryFile::Create(folder, ".kvl-", ".tmp", mode);
  // If Write throws, the temporary file's destructor removes it.
  file.Write(bytes);
  return file.CommitAs(name);
}

std::string CreatePrivateFolder(const std::string& parent, std::string_view prefix) {
  const std::string base = FolderWithSlash(parent);
  int error = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = base + std::string(prefix) + RandomPart();
    // mkdir applies 0700 less the umask. The path is returned with its "/" so it can be passed on
    // as a folder.
    if (::mkdir(path.c_str(), 0700) == 0) return path + "/";
    error = errno;
    // As with the files, only a taken name leads to another try.
    if (error != EEXIST) break;
  }
  throw EInOutError("Cannot create a new folder in the folder '" + ShownFolder(base) +
                        "': " + std::strerror(error),
                    error);
}

}  // namespace kvl
