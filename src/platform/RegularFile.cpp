// Regular files opened for reading without waiting (RegularFile.h).
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kvl {

RegularFile RegularFile::Open(const std::string& path) {
  RegularFile file;
  do {
    // The open is retried after a signal interrupts it, and O_NONBLOCK lets a FIFO's open return
    // at once instead of waiting for a writer.
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (file.fd_ < 0 && errno == EINTR);
  if (file.fd_ < 0) {
    file.error_ = errno;
    // ENOTDIR also means nothing is at the path: for "a/b" where "a" is a file, "b" cannot exist.
    // A missing path gets no problem text.
    file.missing_ = file.error_ == ENOENT || file.error_ == ENOTDIR;
    if (!file.missing_) file.problem_ = "cannot open " + path + ": " + std::strerror(file.error_);
    return file;
  }
  // The kind is read from the opened descriptor, not from the path, so it is the kind of the very
  // file that was opened.
  if (::fstat(file.fd_, &file.status_) != 0) {
    file.error_ = errno;
    file.problem_ = "cannot read " + path + ": " + std::strerror(file.error_);
    file.Close();
    return file;
  }
  if (!S_ISREG(file.status_.st_mode)) {
    file.error_ = S_ISDIR(file.status_.st_mode) ? EISDIR : EINVAL;
    file.problem_ = path + " is " + FileKindName(file.status_.st_mode) + ", not a file";
    file.Close();
    return file;
  }
  // Reads of a regular file do not heed the flag; it goes all the same.
  ::fcntl(file.fd_, F_SETFL, ::fcntl(file.fd_, F_GETFL) & ~O_NONBLOCK);
  return file;
}

// The source's descriptor becomes -1, so only this object ever closes it.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      missing_(other.missing_),
      error_(other.error_),
      status_(other.status_),
      problem_(std::move(other.problem_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    // This object's own descriptor is closed first so that it is not leaked when it is replaced.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    missing_ = other.missing_;
    error_ = other.error_;
    status_ = other.status_;
    problem_ = std::move(other.problem_);
  }
  return *this;
}

RegularFile::~RegularFile() {
  Close();
}

int RegularFile::Release() {
  // From here on the caller must close the descriptor: Opened() turns false and the destructor
  // does nothing.
  return std::exchange(fd_, -1);
}

void RegularFile::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

std::string RegularFileProblem(const std::string& path) {
  // The temporary object closes the file when the statement ends; a missing path gives "".
  return RegularFile::Open(path).Problem();
}

}  // namespace kvl
