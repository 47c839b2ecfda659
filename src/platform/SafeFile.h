// Output files created safely: every file a run writes goes through here, so it
// stays inside the folder it is meant for and appears whole or not at all.
//
// Contract:
// - FileNameProblem(name) says why a name cannot name a file directly inside a
//   folder ("" when it can): it is empty, "." or "..", longer than
//   kMaxFileNameBytes bytes, or holds "/", "\" (a separator of the system's
//   paths), NUL or another control character (codes below 32, and 127).
//   ShownName(name) is the name (or any text) for a message or a terminal,
//   control characters as "\0", "\t", "\r", "\n", "\xNN", and those of the
//   second set (U+0080 to U+009F, in UTF-8) as "\uNNNN".
// - CreateNewFile(path) creates a file that did not exist, open for writing
//   (O_CREAT | O_EXCL | O_NOFOLLOW): a file, folder or link already at the path
//   (a dangling link too) makes it fail with EEXIST, so nothing planted there is
//   ever followed or opened. The mode is `mode` (0666 unless said;
//   kPrivateFileMode for a file only this user may read) less the process's
//   umask, from the file's creation on. It returns the descriptor, or -1 with
//   errno set.
// - WriteAll(fd, bytes) writes all of `bytes` (again after a short write or an
//   interrupted one); false with errno set on a failure.
// - TemporaryFile::Create(folder) makes a new file of an unpredictable name
//   "<prefix><random><suffix>" in the folder through CreateNewFile, trying other
//   names while one is taken; the file is locked (flock) while it is open, so
//   that Env::TakeOrphanFile tells a live writer's from a killed one's. The
//   object owns the descriptor; Write, Sync and
//   Close raise EInOutError naming the file and the reason. CommitAs(name)
//   flushes the file to disk (fsync), closes it and renames it over
//   folder + name: a file or link of that name is replaced, never followed or
//   written through, and a writer killed before that leaves no part of a file
//   under the final name. The name is checked first. A temporary file that was
//   not committed is removed by the destructor.
// - WriteFileSafely(folder, name, bytes) does all of that for bytes in memory
//   and returns folder + name.
// - CreatePrivateFolder(parent, prefix) makes a new folder
//   "<parent><prefix><random>" that only this user can enter (mode 0700), for
//   files that have no folder of their own; raises EInOutError when it cannot.
// - Every error raised names the file (or name), the folder and the reason.
//   `folder` may be given with or without its trailing "/"; "" is the current
//   folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kvl {

inline constexpr size_t kMaxFileNameBytes = 255;
inline constexpr mode_t kPrivateFileMode = 0600;

std::string FileNameProblem(std::string_view name);
std::string ShownName(std::string_view name);

int CreateNewFile(const std::string& path, mode_t mode = 0666);
bool WriteAll(int fd, std::string_view bytes);

class TemporaryFile {
 public:
  static TemporaryFile Create(const std::string& folder, std::string_view prefix = ".kvl-",
                              std::string_view suffix = ".tmp", mode_t mode = 0666);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  int Descriptor() const { return fd_; }

  void Write(std::string_view bytes);
  void Sync();
  void Close();
  // Syncs, closes and renames the file to Folder() + name; returns that path.
  std::string CommitAs(std::string_view name);

 private:
  TemporaryFile(std::string folder, std::string path, int fd)
      : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
  void Discard() noexcept;

  std::string folder_;  // with its trailing "/" ("" for the current folder)
  std::string path_;    // "" once committed
  int fd_ = -1;
};

std::string WriteFileSafely(const std::string& folder, std::string_view name,
                            std::string_view bytes, mode_t mode = 0666);

std::string CreatePrivateFolder(const std::string& parent, std::string_view prefix);

}  // namespace kvl
