// Paths, folders and the identity of the process, mapped onto Linux:
// - The folder separator is "/". A folder the system keeps "with a trailing
//   backslash" ends in "/" here.
// - ResolveFolder(base, value): a value starting with "/" is an absolute Linux
//   folder; one starting with a drive letter and colon, or with "\\", is a Windows
//   absolute folder (kept as written, and simply not found here); one starting
//   with a single "\" is relative to the base (that "\" dropped), as is any other
//   value. Then every "\" becomes "/" and a trailing "/" is added. An empty value
//   resolves to the base itself. "." and ".." are not folded.
// - TempFolder(): $TMPDIR, else "/tmp/", always with a trailing "/".
// - HostProgramFolder(): the folder of /proc/self/exe, with a trailing "/".
// - UserName(): the name of the effective user id ("" when it has none).
#pragma once

#include <string>
#include <string_view>

namespace kvl {

std::string IncludeTrailingPathDelimiter(std::string_view folder);
std::string ExcludeTrailingPathDelimiter(std::string_view folder);
// Turns every "\" into "/".
std::string ToLinuxSeparators(std::string_view path);
// True for "C:..." and "\\..." (Windows absolute forms that do not exist here).
bool IsWindowsAbsolute(std::string_view path);
std::string ResolveFolder(std::string_view base, std::string_view value);

// File name and folder parts; both "/" and "\" count as separators.
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path);  // with its trailing separator
std::string ChangeFileExt(std::string_view path, std::string_view ext);

std::string TempFolder();
std::string HostProgramFolder();
std::string UserName();

bool FileExists(const std::string& path);        // through Env::Default()
bool DirectoryExists(const std::string& path);   // through Env::Default()
bool ForceDirectories(const std::string& path);  // creates with parents; true when it exists

// What lies at `path` when it is there but no regular file, for a message: "a
// folder", "a FIFO", "a device", "a socket"; "" for a regular file or nothing.
// Only looks (stat): never opens what it finds.
std::string NonRegularFileKind(const std::string& path);

}  // namespace kvl
