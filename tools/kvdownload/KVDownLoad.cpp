// Stand-in for the outside download library KVDownLoad.so that the module
// updater loads. The "remote" folder is a plain folder path (local or mounted);
// downloading copies the packed file, unpacking extracts a zip archive.
//
// Entry points (C linkage; texts are zero-terminated UTF-8 paths; message
// buffers hold 256 bytes, the text is cut to fit; null out-pointers are allowed):
//
//   int CompareFileToDown(stamp, localFile)
//     Non-zero when the local file must be fetched: it is missing, or its
//     modification time is earlier than the stamp. The stamp is the local date
//     and time of the current version, written "YYYY-MM-DD hh:nn:ss" (any
//     separators, or none, between the fields; the seconds may be left out, so
//     12 or 14 digits in all). A stamp that is no such date keeps an existing
//     local file as it is.
//
//   int KVDownLoadFileEx(0, user, product, timeout, remoteFile, localFile,
//                        &bytesCopied, message, &errorCode, 0)
//     Copies remoteFile to localFile, through a new file
//     ".kvdownload-<random>.part" beside it renamed into place: a file or link
//     at localFile is replaced, never written through. The user, product and
//     time-out texts are accepted and not used: a folder copy needs no log-in
//     and has no time-out. The remote path is matched
//     without regard to case, as on the Windows share it stands for, and "\"
//     counts as a folder separator. Only a regular file is copied: a folder, a
//     FIFO, a device or a socket at the remote path is refused with a message
//     naming it, and never waited on. Outputs: the bytes copied, and the errno
//     of the failure (0 on success). Non-zero on success.
//
//   int UnZipFilesOrDir(zipFile, destinationFolder, message, &entryCount)
//     Extracts every entry of the zip archive below destinationFolder. An update
//     archive holds files and folders only: the archive is refused as a whole,
//     before anything is written, when an entry is a link (symbolic or hard) or
//     anything else, or would land outside the folder (an absolute name, a ".."
//     step). The entries are unpacked into a new folder beside the destination
//     and moved into place only when every one of them was written; a failure
//     leaves the destination as it was. An archive that would unpack to more
//     than 200 times its own size (but at least 64 MiB, and never more than
//     1 GiB; KVDOWNLOAD_UNPACK_LIMIT may set a lower limit in bytes) is refused
//     with a message that says so: the sizes its entries declare are checked
//     first, and the bytes actually unpacked are counted, since a declared size
//     may lie. Files are replaced by a rename, so a
//     process that has the old file mapped keeps it. Output: the number of
//     entries extracted. Non-zero on success.
//
//   CompareFileToDownEx, NeedDownLoad, UnZipFilesList, UnZipFilesXML,
//   GetFileList: present for the loader, do nothing and return 0.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Errors.h"
#include "platform/Numbers.h"
#include "platform/RegularFile.h"
#include "platform/SafeFile.h"

#define KVDOWNLOAD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace fs = std::filesystem;
using kvl::FileKindName;
using kvl::RegularFile;

constexpr size_t kMessageBufferSize = 256;

// What an archive may unpack to: 200 times its own size, but at least 64 MiB (a
// small archive of a module that packs well is no bomb) and never more than
// 1 GiB. KVDOWNLOAD_UNPACK_LIMIT (bytes) may set a lower limit.
constexpr long long kUnpackRatio = 200;
constexpr long long kUnpackFloor = 64LL << 20;
constexpr long long kUnpackCeiling = 1LL << 30;
constexpr const char* kUnpackLimitVariable = "KVDOWNLOAD_UNPACK_LIMIT";

// The limit for an archive of `archiveSize` bytes; false, with the reason, when
// KVDOWNLOAD_UNPACK_LIMIT is set to something that is no number of bytes (a
// lower limit that cannot be read is not silently replaced by a higher one);
// set empty, it sets no limit.
bool UnpackLimit(long long archiveSize, long long& limit, std::string& reason) {
  limit = std::min(kUnpackCeiling, std::max(kUnpackFloor, kUnpackRatio * archiveSize));
  const char* lower = std::getenv(kUnpackLimitVariable);
  if (!lower || !*lower) return true;
  const std::string_view text(lower);
  const kvl::NumberPrefix<long long> value = kvl::IntegerPrefix(text);
  if (value.used == 0 || value.used != text.size() || value.outOfRange || value.value < 0) {
    reason = std::string(kUnpackLimitVariable) + "=[" + lower +
             "] is no number of bytes; nothing was written";
    return false;
  }
  limit = std::min(limit, value.value);
  return true;
}

std::string TooLarge(const char* zipFile, long long limit) {
  return "archive [" + std::string(zipFile) + "] would unpack to more than " +
         std::to_string(limit) +
         " bytes, the limit for an archive of its size; nothing was written";
}

// Copies the text into the caller's buffer, cut at a character boundary.
void SetMessage(char* buffer, const std::string& text) {
  if (!buffer) return;
  size_t length = std::min(text.size(), kMessageBufferSize - 1);
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    --length;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

void SetInt(int* out, long long value) {
  if (out) *out = static_cast<int>(std::min<long long>(value, INT_MAX));
}

std::string Text(const char* text) {
  return text ? std::string(text) : std::string();
}

// The stamp as a local time; false when it is no date.
bool ParseStamp(const std::string& stamp, time_t& when) {
  std::string digits;
  for (char c : stamp) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() != 12 && digits.size() != 14) return false;
  // At most four digits: the value is always in range.
  auto field = [&](size_t at, size_t length) {
    return static_cast<int>(kvl::IntegerPrefix(std::string_view(digits).substr(at, length)).value);
  };
  std::tm parts{};
  parts.tm_year = field(0, 4) - 1900;
  parts.tm_mon = field(4, 2) - 1;
  parts.tm_mday = field(6, 2);
  parts.tm_hour = field(8, 2);
  parts.tm_min = field(10, 2);
  parts.tm_sec = digits.size() == 14 ? field(12, 2) : 0;
  parts.tm_isdst = -1;
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 59) {
    return false;
  }
  when = std::mktime(&parts);
  return when != static_cast<time_t>(-1);
}

std::string ToSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The existing path that matches `path` when each step is compared without
// regard to case; the path itself when nothing matches.
std::string FindIgnoringCase(const std::string& path) {
  std::error_code error;
  if (fs::exists(path, error)) return path;
  const fs::path wanted(path);
  fs::path found = wanted.root_path();
  for (const fs::path& step : wanted.relative_path()) {
    const fs::path exact = found / step;
    if (fs::exists(exact, error)) {
      found = exact;
      continue;
    }
    const std::string folder = found.empty() ? std::string(".") : found.string();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return path;
    bool matched = false;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (::strcasecmp(entry->d_name, step.c_str()) == 0) {
        found /= entry->d_name;
        matched = true;
        break;
      }
    }
    if (!matched) return path;
  }
  return found.string();
}

// The steps of a relative name with "." and ".." folded; false when a ".." would
// climb above the folder the name is taken from, or the name is absolute.
bool FoldSteps(const std::string& name, std::vector<std::string>& steps) {
  const std::string path = ToSlashes(name);
  if (path.empty() || path[0] == '/') return false;
  if (path.size() >= 2 && path[1] == ':') return false;  // a drive letter
  steps.clear();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string step = path.substr(start, end - start);
    if (step == "..") {
      if (steps.empty()) return false;
      steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    start = end + 1;
  }
  return true;
}

// True when the name, taken relative to the destination folder, stays inside it.
bool StaysInside(const std::string& name) {
  std::vector<std::string> steps;
  return FoldSteps(name, steps);
}

// The name with "\" as "/" and "." and ".." folded (it was checked to stay inside);
// a folder entry keeps its trailing "/".
std::string FoldedName(const std::string& name) {
  std::vector<std::string> steps;
  FoldSteps(name, steps);
  std::string folded;
  for (const std::string& step : steps) folded += (folded.empty() ? "" : "/") + step;
  const std::string path = ToSlashes(name);
  if (!path.empty() && path.back() == '/') folded += '/';
  return folded;
}

// The reason an entry is refused, or "": it is no file or folder, or it would
// land outside the destination.
std::string RefusalReason(archive_entry* entry) {
  const std::string entryName = Text(archive_entry_pathname(entry));
  const mode_t type = archive_entry_filetype(entry);
  if (archive_entry_symlink(entry) || archive_entry_hardlink(entry) || type == AE_IFLNK) {
    return "entry [" + entryName + "] is a link; an update archive holds files and folders only";
  }
  if (type != AE_IFREG && type != AE_IFDIR) {
    return "entry [" + entryName + "] is no file or folder";
  }
  if (!StaysInside(entryName)) return "entry [" + entryName + "] lies outside the folder";
  return "";
}

struct ArchiveReader {
  archive* handle = archive_read_new();
  ~ArchiveReader() { archive_read_free(handle); }
};

struct DiskWriter {
  archive* handle = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(handle); }
};

bool OpenZip(ArchiveReader& reader, const char* zipFile, std::string& reason) {
  archive_read_support_format_zip(reader.handle);
  if (archive_read_open_filename(reader.handle, zipFile, 64 * 1024) != ARCHIVE_OK) {
    reason = "cannot open [" + Text(zipFile) + "]: " + Text(archive_error_string(reader.handle));
    return false;
  }
  return true;
}

// First pass: every entry is a file or folder inside the destination, and the
// sizes the entries declare stay within the limit.
bool CheckEntries(const char* zipFile, long long limit, std::string& reason) {
  ArchiveReader reader;
  if (!OpenZip(reader, zipFile, reason)) return false;
  archive_entry* entry = nullptr;
  int status;
  long long declared = 0;
  while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
    reason = RefusalReason(entry);
    if (!reason.empty()) return false;
    if (archive_entry_size_is_set(entry))
      declared += std::max<la_int64_t>(archive_entry_size(entry), 0);
    if (declared > limit) {
      reason = TooLarge(zipFile, limit);
      return false;
    }
  }
  if (status != ARCHIVE_EOF) {
    reason = "cannot read [" + Text(zipFile) + "]: " + Text(archive_error_string(reader.handle));
    return false;
  }
  return true;
}

// Copies one entry's data; `left` is what may still be unpacked, whatever the
// entry declared. False when the data cannot be read or written, or would pass
// the limit (`tooLarge` then set).
bool CopyData(archive* from, archive* to, long long& left, bool& tooLarge) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int status;
  while ((status = archive_read_data_block(from, &block, &size, &offset)) == ARCHIVE_OK) {
    if (static_cast<long long>(size) > left) {
      tooLarge = true;
      return false;
    }
    left -= static_cast<long long>(size);
    if (archive_write_data_block(to, block, size, offset) != ARCHIVE_OK) return false;
  }
  return status == ARCHIVE_EOF;
}

// Second pass: extract below `folder` (ending in "/"), the staging folder.
bool ExtractEntries(const char* zipFile, const std::string& folder, long long limit, int& count,
                    std::string& reason) {
  ArchiveReader reader;
  if (!OpenZip(reader, zipFile, reason)) return false;
  DiskWriter writer;
  archive_write_disk_set_options(writer.handle, ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                    ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                    ARCHIVE_EXTRACT_SAFE_WRITES);
  archive_write_disk_set_standard_lookup(writer.handle);
  archive_entry* entry = nullptr;
  int status;
  long long left = limit;
  bool tooLarge = false;
  while ((status = archive_read_next_header(reader.handle, &entry)) == ARCHIVE_OK) {
    const std::string name = FoldedName(Text(archive_entry_pathname(entry)));
    archive_entry_set_pathname(entry, (folder + name).c_str());
    // The data is copied even when the entry declares none: a declared size
    // may lie, the bytes unpacked are what counts against the limit.
    const bool written = archive_write_header(writer.handle, entry) == ARCHIVE_OK &&
                         (archive_entry_filetype(entry) == AE_IFDIR ||
                          CopyData(reader.handle, writer.handle, left, tooLarge)) &&
                         archive_write_finish_entry(writer.handle) == ARCHIVE_OK;
    if (tooLarge) {
      reason = TooLarge(zipFile, limit);
      return false;
    }
    if (!written) {
      reason = "cannot write [" + name + "]: " + Text(archive_error_string(writer.handle));
      return false;
    }
    ++count;
  }
  if (status != ARCHIVE_EOF) {
    reason = "cannot read [" + Text(zipFile) + "]: " + Text(archive_error_string(reader.handle));
    return false;
  }
  if (archive_write_close(writer.handle) != ARCHIVE_OK) {
    reason = "cannot write: " + Text(archive_error_string(writer.handle));
    return false;
  }
  return true;
}

// A folder of its own for unpacking, removed with everything in it unless it
// was moved into place.
class StagingFolder {
 public:
  // Beside `destination` (a path without trailing "/"), on the same file system,
  // so that its entries can be renamed into place; inside it when the folder
  // beside cannot be made there.
  bool Create(const fs::path& destination, std::string& reason) {
    std::error_code error;
    const bool destinationExists = fs::is_directory(destination, error);
    struct stat destinationStatus {};
    if (destinationExists) {
      ::stat(destination.c_str(), &destinationStatus);
    } else {
      fs::create_directories(destination.parent_path(), error);
    }
    const std::string pattern = "." + destination.filename().string() + ".unzip-XXXXXX";
    for (const fs::path& parent : {destination.parent_path(), destination}) {
      if (parent == destination && !destinationExists) break;
      std::string path = (parent / pattern).string();
      if (::mkdtemp(path.data()) == nullptr) continue;
      struct stat status {};
      ::stat(path.c_str(), &status);
      if (destinationExists && status.st_dev != destinationStatus.st_dev) {
        ::rmdir(path.c_str());
        continue;
      }
      path_ = path;
      return true;
    }
    reason = "cannot create a folder to unpack into beside [" + destination.string() +
             "]: " + std::strerror(errno);
    return false;
  }
  ~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  // The folder was renamed into place as a whole.
  void Moved() { path_.clear(); }

 private:
  std::string path_;
};

// Moves the unpacked tree below `staging` into `destination`. Every place is
// checked before anything moves: a folder of the archive needs a folder (or
// nothing) there, never a link to one; a file needs no folder there.
bool MoveIntoPlace(StagingFolder& staging, const fs::path& destination, std::string& reason) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(destination, error))) {
    if (::rename(staging.Path().c_str(), destination.c_str()) != 0) {
      reason = "cannot move into [" + destination.string() + "]: " + std::strerror(errno);
      return false;
    }
    staging.Moved();
    return true;
  }
  std::vector<fs::path> entries;  // relative, folders before what they hold
  for (auto it = fs::recursive_directory_iterator(staging.Path(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    entries.push_back(fs::relative(it->path(), staging.Path()));
  }
  if (error) {
    reason = "cannot read the unpacked files: " + error.message();
    return false;
  }
  for (const fs::path& entry : entries) {
    const fs::path from = fs::path(staging.Path()) / entry;
    const fs::file_status there = fs::symlink_status(destination / entry, error);
    const bool folder = fs::is_directory(fs::symlink_status(from, error));
    const bool clash =
        folder ? fs::exists(there) && !fs::is_directory(there) : fs::is_directory(there);
    if (clash) {
      reason = "cannot replace [" + (destination / entry).string() +
               "]: " + (folder ? "it is no folder" : "it is a folder");
      return false;
    }
  }
  size_t moved = 0;
  for (const fs::path& entry : entries) {
    const fs::path from = fs::path(staging.Path()) / entry;
    const fs::path to = destination / entry;
    const bool done = fs::is_directory(fs::symlink_status(from, error))
                          ? (fs::is_directory(to, error) || ::mkdir(to.c_str(), 0755) == 0)
                          : ::rename(from.c_str(), to.c_str()) == 0;
    if (!done) {
      reason = "cannot move [" + to.string() + "] into place (" + std::to_string(moved) + " of " +
               std::to_string(entries.size()) + " moved): " + std::strerror(errno);
      return false;
    }
    ++moved;
  }
  return true;
}

// The source of a download, opened without waiting and checked to be a regular
// file; Path() names that very file (the descriptor), so it is the file that
// was checked that is read, whatever is put at its name meanwhile.
class SourceFile {
 public:
  SourceFile(const std::string& path, std::string& refusal) : file_(RegularFile::Open(path)) {
    if (file_.Opened()) return;
    const mode_t kind = file_.Status().st_mode;  // 0 when the open itself failed
    refusal = "cannot read [" + path + "]: " +
              (kind != 0 ? "it is " + FileKindName(kind) + ", not a regular file"
                         : std::string(std::strerror(file_.Error())));
  }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(file_.Descriptor()); }
  int Error() const { return file_.Error(); }

 private:
  RegularFile file_;
};

}  // namespace

KVDOWNLOAD_EXPORT int CompareFileToDown(const char* stamp, const char* localFile) {
  struct stat status {};
  if (!localFile || ::stat(localFile, &status) != 0) return 1;
  time_t versionTime = 0;
  if (!ParseStamp(Text(stamp), versionTime)) return 0;
  return status.st_mtime < versionTime ? 1 : 0;
}

KVDOWNLOAD_EXPORT int KVDownLoadFileEx(int /*mode*/, const char* /*user*/, const char* /*product*/,
                                       const char* /*timeout*/, const char* remoteFile,
                                       const char* localFile, int* bytesCopied, char* message,
                                       int* errorCode, int /*flags*/) {
  SetInt(bytesCopied, 0);
  SetInt(errorCode, 0);
  SetMessage(message, "");
  if (!remoteFile || !*remoteFile || !localFile || !*localFile) {
    SetInt(errorCode, EINVAL);
    SetMessage(message, "no remote or local file named");
    return 0;
  }
  const std::string source = FindIgnoringCase(ToSlashes(remoteFile));
  const std::string target = localFile;
  // Only a regular file is copied; it is opened without waiting (a FIFO would
  // block the open until a writer came) and looked at before it is read.
  std::string refusal;
  const SourceFile checked(source, refusal);
  if (!refusal.empty()) {
    SetInt(errorCode, checked.Error());
    SetMessage(message, refusal);
    return 0;
  }
  std::ifstream in(checked.Path(), std::ios::binary);
  if (!in) {
    const int error = errno;
    SetInt(errorCode, error);
    SetMessage(message, "cannot read [" + source + "]: " + std::strerror(error));
    return 0;
  }
  // A new file beside the target, renamed over it when complete: whatever is
  // at the target (a link too) is replaced, never written through, and a copy
  // cut short leaves the earlier file whole.
  const fs::path targetPath(target);
  const std::string folder = targetPath.parent_path().string();
  const std::string name = targetPath.filename().string();
  try {
    kvl::TemporaryFile part = kvl::TemporaryFile::Create(folder, ".kvdownload-", ".part");
    std::vector<char> chunk(64 * 1024);
    long long size = 0;
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      part.Write(std::string_view(chunk.data(), static_cast<size_t>(got)));
      size += got;
    }
    if (in.bad()) {
      const int error = errno ? errno : EIO;
      SetInt(errorCode, error);
      SetMessage(message, "cannot read [" + source + "]: " + std::strerror(error));
      return 0;
    }
    part.CommitAs(name);
    SetInt(bytesCopied, size);
    return 1;
  } catch (const kvl::EInOutError& error) {
    SetInt(errorCode, error.Code());
    SetMessage(message, error.what());
    return 0;
  } catch (const std::exception& error) {
    SetInt(errorCode, EIO);
    SetMessage(message, "cannot write [" + target + "]: " + error.what());
    return 0;
  }
}

KVDOWNLOAD_EXPORT int UnZipFilesOrDir(const char* zipFile, const char* destinationFolder,
                                      char* message, int* entryCount) {
  SetInt(entryCount, 0);
  SetMessage(message, "");
  std::string destination = ToSlashes(Text(destinationFolder));
  if (!zipFile || !*zipFile || destination.empty()) {
    SetMessage(message, "no archive or folder named");
    return 0;
  }
  // Entry names were checked against the folder and are joined to it, so the
  // folder itself is spelt without "." or ".." steps.
  std::error_code error;
  fs::path folder = fs::weakly_canonical(fs::absolute(destination, error), error);
  if (error) {
    SetMessage(message, "cannot use folder [" + destination + "]: " + error.message());
    return 0;
  }
  if (!folder.has_filename()) folder = folder.parent_path();  // no trailing "/"
  struct stat archiveStatus {};
  if (::stat(zipFile, &archiveStatus) != 0) {
    SetMessage(message, "cannot open [" + Text(zipFile) + "]: " + std::strerror(errno));
    return 0;
  }
  if (!S_ISREG(archiveStatus.st_mode)) {
    SetMessage(message, "cannot open [" + Text(zipFile) + "]: it is no regular file");
    return 0;
  }
  long long limit = 0;
  std::string reason;
  int count = 0;
  StagingFolder staging;
  const bool done = UnpackLimit(static_cast<long long>(archiveStatus.st_size), limit, reason) &&
                    CheckEntries(zipFile, limit, reason) && staging.Create(folder, reason) &&
                    ExtractEntries(zipFile, staging.Path() + "/", limit, count, reason) &&
                    MoveIntoPlace(staging, folder, reason);
  SetInt(entryCount, done ? count : 0);
  SetMessage(message, reason);
  return done ? 1 : 0;
}

KVDOWNLOAD_EXPORT int CompareFileToDownEx() {
  return 0;
}
KVDOWNLOAD_EXPORT int NeedDownLoad() {
  return 0;
}
KVDOWNLOAD_EXPORT int UnZipFilesList() {
  return 0;
}
KVDOWNLOAD_EXPORT int UnZipFilesXML() {
  return 0;
}
KVDOWNLOAD_EXPORT int GetFileList() {
  return 0;
}
