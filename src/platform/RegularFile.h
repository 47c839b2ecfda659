// Files opened for reading that must be regular files, without ever waiting at
// the open: every file the system opens that no one named as a stream (a
// configuration, a library, a database, a download) goes through here first.
//
// Contract:
// - RegularFile::Open(path) opens the path read-only with O_NONBLOCK (a FIFO
//   would otherwise hold the open until a writer came) and O_CLOEXEC, and looks
//   at what it opened (fstat): a folder, a FIFO, a device or a socket is closed
//   again unread. Links are followed.
// - Opened(): a regular file is open; Descriptor() reads it (reads block as
//   for any file) and Status() is what fstat told. The object owns the
//   descriptor; Release() hands it over.
// - Otherwise Missing() tells that nothing is at the path (ENOENT, ENOTDIR),
//   Error() holds the reason as an errno value (EISDIR for a folder, EINVAL for
//   another kind) and Problem() says it, naming the path: "cannot open P:
//   <reason>", or "P is a FIFO, not a file" ("" when nothing is at the path).
// - FileKindName(mode): "a folder", "a FIFO", "a device", "a socket", "a
//   regular file" or "no regular file", for messages.
// - RegularFileProblem(path): "" for a regular file or nothing at the path,
//   else Problem(); the file is not kept open.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kvl {

class RegularFile {
 public:
  static RegularFile Open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  bool Opened() const { return fd_ >= 0; }
  bool Missing() const { return missing_; }
  int Descriptor() const { return fd_; }
  int Release();
  const struct stat& Status() const { return status_; }
  int Error() const { return error_; }
  const std::string& Problem() const { return problem_; }

 private:
  RegularFile() = default;
  void Close() noexcept;

  int fd_ = -1;
  bool missing_ = false;
  int error_ = 0;
  struct stat status_ {};
  std::string problem_;
};

std::string FileKindName(mode_t mode);
std::string RegularFileProblem(const std::string& path);

}  // namespace kvl
