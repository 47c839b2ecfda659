// Paths, folders and the identity of the process on Linux.
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/Env.h"
#include "platform/RegularFile.h"

namespace kvl {
namespace {

// Splitting accepts both separators, whereas the trailing-delimiter functions only handle "/".
bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Returns npos when the path has no separator.
size_t LastSeparator(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string IncludeTrailingPathDelimiter(std::string_view folder) {
  std::string result(folder);
  // An empty folder becomes "/".
  if (result.empty() || result.back() != '/') result += '/';
  return result;
}

std::string ExcludeTrailingPathDelimiter(std::string_view folder) {
  std::string result(folder);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string ToLinuxSeparators(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

// Any ASCII letter followed by ":" counts as a drive, so "c:data" is absolute too.
bool IsWindowsAbsolute(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return true;
  }
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::string ResolveFolder(std::string_view base, std::string_view value) {
  // The base is returned with "/" separators and a trailing "/".
  if (value.empty()) return IncludeTrailingPathDelimiter(ToLinuxSeparators(base));
  std::string resolved;
  if (value[0] == '/' || IsWindowsAbsolute(value)) {
    resolved = std::string(value);
  } else {
    // Base "/srv/app" with value "\logs" gives "/srv/app/logs/".
    if (value[0] == '\\') value.remove_prefix(1);
    resolved = IncludeTrailingPathDelimiter(ToLinuxSeparators(base)) + std::string(value);
  }
  // An absolute value is converted as well: "C:\data" becomes "C:/data/".
  return IncludeTrailingPathDelimiter(ToLinuxSeparators(resolved));
}

std::string ExtractFileName(std::string_view path) {
  const size_t at = LastSeparator(path);
  // "dir/a.txt" gives "a.txt"; a path without a separator is returned whole.
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string ExtractFilePath(std::string_view path) {
  const size_t at = LastSeparator(path);
  // "dir\a.txt" gives "dir\": the separator is kept as written.
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  const size_t separator = LastSeparator(path);
  const size_t dot = path.rfind('.');
  // The dot must lie after the last separator, so "dir.d/file" with ".log" gives "dir.d/file.log",
  // and a name like ".bashrc" is treated as all extension and replaced.
  const bool hasExt =
      dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
  return std::string(hasExt ? path.substr(0, dot) : path) + std::string(ext);
}

std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return IncludeTrailingPathDelimiter(tmp && *tmp ? tmp : "/tmp");
}

std::string HostProgramFolder() {
  std::vector<char> buffer(4096);
  // readlink writes no terminating null, so the returned length bounds the text.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  return ExtractFilePath(std::string_view(buffer.data(), static_cast<size_t>(length)));
}

std::string UserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // Uses the reentrant lookup with its own buffer; an error, or a user id with no entry, gives "".
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return "";
  }
  return found->pw_name ? found->pw_name : "";
}

bool FileExists(const std::string& path) {
  return Env::Default().FileExists(path);
}
bool DirectoryExists(const std::string& path) {
  return Env::Default().DirectoryExists(path);
}
bool ForceDirectories(const std::string& path) {
  // The trailing "/" is removed before the folders are created.
  return Env::Default().CreateDirectories(ExcludeTrailingPathDelimiter(path));
}

std::string NonRegularFileKind(const std::string& path) {
  struct stat st {};
  // Gives "" for an empty path, a missing path or a regular file; stat follows symbolic links, so
  // a link to a regular file counts as regular.
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  return FileKindName(st.st_mode);
}

}  // namespace kvl
