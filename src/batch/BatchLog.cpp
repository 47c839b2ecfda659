// The batch log file: an HTML page of plain lines, LogFolder + QueueID + RunTag +
// ".htm", in the ANSI code page with CR LF line ends. The page is streamed to a
// temporary file while the run goes on and moved into place by CloseLog.
#include "batch/BatchLog.h"

#include <unistd.h>

#include <atomic>
#include <vector>

#include "batch/BaseBatchSD.h"
#include "config/IniFile.h"
#include "config/VelmoraINI.h"
#include "platform/DateTime.h"
#include "platform/Guid.h"
#include "platform/Paths.h"
#include "platform/SafeFile.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// The link under the maker's logo at the foot of every page, unless the server
// configuration names another in "WEBPAGE" of "BATCH Setting".
constexpr const char* kDefaultWebPage = "http://www.example.com/";
constexpr const char* kMakerDisplayName = "KVL Software";
const std::string kSeparatorLine(69, '=');

constexpr const char* kTemporaryPrefix = ".kvlog-";
constexpr const char* kTemporarySuffix = ".tmp";

// A name for a temporary file that no other run or process picks.
std::string UniqueTemporaryName() {
  static std::atomic<unsigned> counter{0};
  std::string unique;
  if (auto guid = CreateGuidText()) {
    unique = *guid;
  } else {
    unique = std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
             std::to_string(static_cast<long long>(Now() * 86400000.0));
  }
  return kTemporaryPrefix + unique + kTemporarySuffix;
}

bool IsTemporaryName(const std::string& name) {
  const std::string_view suffix = kTemporarySuffix;
  return name.rfind(kTemporaryPrefix, 0) == 0 && name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A new temporary file in `folder` (ending in "/"), locked while it is open so
// that no other run takes it for a leftover; null when none can be created.
std::unique_ptr<WritableFile> CreateTemporary(const std::string& folder, std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    path = folder + UniqueTemporaryName();
    if (auto file = Env::Default().CreateLockedFile(path)) return file;
  }
  path.clear();
  return nullptr;
}

// Removes the temporary files that killed runs left in `folder`: those no live
// run holds locked.
void RemoveLeftovers(const std::string& folder) {
  Env& env = Env::Default();
  for (const std::string& name : env.FolderEntries(folder)) {
    if (IsTemporaryName(name)) env.RemoveUnlockedFile(folder + name);
  }
}

// A folder the system keeps in Windows form (drive letter or network path):
// kept as written, and simply not found here. Such a folder is never created.
bool IsForeignFolder(const std::string& folder) {
  return IsWindowsAbsolute(folder) || folder.rfind("//", 0) == 0;
}

// Copies a file in chunks (never whole into memory); false on any failure.
bool CopyFileInChunks(const std::string& from, WritableFile& out) {
  auto in = Env::Default().OpenReadable(from);
  if (!in) return false;
  std::vector<char> chunk(64 * 1024);
  while (true) {
    const long long got = in->Read(chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got == 0) return out.Sync() && out.Close();
    if (!out.Append(std::string_view(chunk.data(), static_cast<size_t>(got)))) return false;
  }
}

// Why a log file name cannot be used, or "": it is made of values the host
// passes through from its queue and must name a file inside the log folder.
std::string LogFileNameProblem(const std::string& folder, const std::string& name) {
  const std::string problem = FileNameProblem(name);
  if (problem.empty()) return "";
  return "No log file written: its name [" + ShownName(name) +
         "] (queue id and run tag) cannot be used: " + problem + " (log folder '" + folder + "')";
}

}  // namespace

std::string EscapeLogMarkup(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '<' && (letter(next) || next == '/' || next == '!' || next == '?')) {
      escaped += "&lt;";
    } else if (c == '&' && (letter(next) || next == '#')) {
      escaped += "&amp;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// ---- BatchLogFile ----

std::unique_ptr<BatchLogFile> BatchLogFile::Open(const std::string& logFolder, int codePage) {
  std::unique_ptr<BatchLogFile> page(new BatchLogFile(codePage));
  page->buffer_.reserve(kFlushSize + 4096);
  const bool besideTarget = !logFolder.empty() && !IsForeignFolder(logFolder) &&
                            Env::Default().DirectoryExists(logFolder);
  if (!(besideTarget && page->StartTemporary(IncludeTrailingPathDelimiter(logFolder))) &&
      !page->StartTemporary(TempFolder())) {
    page->failed_ = true;
  }
  return page;
}

BatchLogFile::~BatchLogFile() {
  file_.reset();
  RemoveTemporary();
}

bool BatchLogFile::StartTemporary(const std::string& folder) {
  RemoveLeftovers(folder);
  file_ = CreateTemporary(folder, tempPath_);
  return file_ != nullptr;
}

void BatchLogFile::AddLine(std::string_view text) {
  if (failed_) return;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    buffer_.append(text.substr(start, i - start));
    buffer_.append("\r\n");
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  buffer_.append(text.substr(start));
  buffer_.append("\r\n");
  if (buffer_.size() >= kFlushSize) Flush();
}

void BatchLogFile::Flush() {
  if (buffer_.empty()) return;
  if (!failed_) {
    try {
      if (!file_ || !file_->Append(ToAnsi(buffer_, codePage_))) Fail();
    } catch (const std::exception&) {  // a code page that cannot be converted to
      Fail();
    }
  }
  buffer_.clear();
}

void BatchLogFile::Fail() {
  failed_ = true;
  buffer_.clear();
}

void BatchLogFile::RemoveTemporary() {
  if (tempPath_.empty()) return;
  Env::Default().RemoveFile(tempPath_);
  tempPath_.clear();
}

bool BatchLogFile::SaveAs(const std::string& target) {
  Flush();
  bool ok = !failed_ && file_ != nullptr && file_->Sync();
  if (file_) ok = file_->Close() && ok;
  file_.reset();
  Env& env = Env::Default();
  // A folder in the way, or a file the run may not write, is not replaced.
  if (ok && (!FileNameProblem(ExtractFileName(target)).empty() || env.DirectoryExists(target) ||
             (env.FileExists(target) && !env.FileWritable(target)))) {
    ok = false;
  }
  if (ok && env.RenameFile(tempPath_, target)) {
    tempPath_.clear();
    return true;
  }
  if (ok && ExtractFilePath(tempPath_) != ExtractFilePath(target)) {
    // Streamed elsewhere (the log folder did not exist yet, or lies on another
    // file system): copy beside the target first, so it is still replaced whole.
    std::string beside;
    auto copy = CreateTemporary(ExtractFilePath(target), beside);
    ok = copy && CopyFileInChunks(tempPath_, *copy) && env.RenameFile(beside, target);
    copy.reset();
    if (!ok && !beside.empty()) env.RemoveFile(beside);
  } else {
    ok = false;
  }
  RemoveTemporary();
  return ok;
}

// ---- The log operations of TdmBatch ----

void TdmBatch::OpenLog() {
  if (!LogEnabled) return;
  const std::string problem = LogFileNameProblem(LogFolder, QueueID + RunTag + ".htm");
  if (!problem.empty()) {
    // Nothing else of the run changes: its lines are dropped as with the log off.
    AddResultMessage(problem);
    return;
  }
  LogLines = BatchLogFile::Open(LogFolder, AnsiCodePage());
  LogLines->AddLine("<HTML>");
  LogLines->AddLine("<BODY>");
  LogLines->AddLine("<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#0000FF\" BACKGROUND=\"rightbg.gif\">");
  LogLines->AddLine("<FONT SIZE=3>");
  LogLines->AddLine("<PRE>");
  LogLines->AddLine(EscapeLogMarkup("LogFile of " + BatchID + " User :" + UserID +
                                    " DateTime: " + DefaultDateTimeText(Now())));
  LogLines->AddLine(kSeparatorLine);
}

void TdmBatch::WriteLog(const std::string& text) {
  if (LogEnabled && LogLines) LogLines->AddLine(EscapeLogMarkup(text));
}

bool TdmBatch::CloseLog() {
  if (!LogEnabled || !LogLines) {
    LogLines.reset();
    return true;
  }
  const std::unique_ptr<BatchLogFile> page = std::move(LogLines);
  page->AddLine("</PRE>");
  page->AddLine("<CENTER>");
  // Edition 7.0 links the fixed page; later editions read "WEBPAGE".
  const std::string webPage = GetEdition() == Edition::V70 ? kDefaultWebPage : GetWebPage();
  page->AddLine("<A HREF=\"" + webPage + "\"><IMG SRC=\"logos64.gif\" ALT=\"" + kMakerDisplayName +
                "\" border=0></A>");
  page->AddLine("</CENTER>");
  page->AddLine("</BODY>");
  page->AddLine("</HTML>");

  // No folder configured, or a folder that cannot be created (a Windows drive or
  // network path, a file in the way, no rights), is a failure: the run has no
  // log file and its result says so.
  try {
    if (LogFolder.empty() || IsForeignFolder(LogFolder) || !ForceDirectories(LogFolder)) {
      return false;
    }
    return page->SaveAs(LogFilePath());
  } catch (const std::exception&) {
    return false;
  }
}

std::string TdmBatch::LogFilePath() const {
  return LogFolder.empty() ? ""
                           : IncludeTrailingPathDelimiter(LogFolder) + QueueID + RunTag + ".htm";
}

std::string TdmBatch::GetWebPage() {
  std::string page = kDefaultWebPage;
  try {
    std::string iniFileName;
    {
      TVelmoraIniS ini(GetEdition());
      iniFileName = ini.IniFileName;
    }
    TIniFile file(iniFileName);
    const std::string configured = Trim(file.ReadString("BATCH Setting", "WEBPAGE", ""));
    if (!configured.empty()) page = configured;
  } catch (const std::exception&) {
    // the built-in link stays
  }
  return page;
}

}  // namespace kvl
