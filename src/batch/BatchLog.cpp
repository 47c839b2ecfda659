// The batch log file: an HTML page of plain lines, LogFolder + QueueID + RunTag +
// ".htm", in the ANSI code page with CR LF line ends. The page is streamed to a
// temporary file while the run goes on and moved into place by CloseLog.
#include "batch/BatchLog.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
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
constexpr const char* kPartialSuffix = ".partial";
// Room left in a temporary name (at most 255 bytes) for the log file's name.
constexpr size_t kNamedFileLimit = 180;

// A part of a temporary name that no other run or process picks; it holds no ".".
std::string UniquePart() {
  static std::atomic<unsigned> counter{0};
  if (auto guid = CreateGuidText()) return *guid;
  return std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
         std::to_string(static_cast<long long>(Now() * 86400000.0));
}

// ".kvlog-<file name>.<unique>.tmp": whose log it is shows in the name.
std::string TemporaryName(const std::string& fileName) {
  return kTemporaryPrefix + fileName.substr(0, kNamedFileLimit) + "." + UniquePart() +
         kTemporarySuffix;
}

// The log file name that a temporary page's name carries ("" for a name that
// carries none); nothing when the name is no temporary page's.
std::optional<std::string> LoggedFileName(const std::string& name) {
  const std::string_view prefix = kTemporaryPrefix;
  const std::string_view suffix = kTemporarySuffix;
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  const std::string middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const size_t dot = middle.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string();
  return middle.substr(0, dot);
}

// A new temporary file in `folder` (ending in "/"), locked while it is open so
// that no other run takes it for a leftover; null when none can be created
// (errno then tells why).
std::unique_ptr<WritableFile> CreateTemporary(const std::string& folder,
                                              const std::string& fileName, std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    path = folder + TemporaryName(fileName);
    if (auto file = Env::Default().CreateLockedFile(path)) return file;
  }
  path.clear();
  return nullptr;
}

// Takes over the temporary pages that killed runs left in `folder`: those of
// this user that no live run holds. An empty one is removed; one with lines is
// evidence of the killed run and stays, under a visible name that says whose log
// it is and that it is incomplete.
void TakeOverLeftovers(const std::string& folder) {
  Env& env = Env::Default();
  for (const std::string& name : env.FolderEntries(folder)) {
    const std::optional<std::string> logged = LoggedFileName(name);
    if (!logged) continue;
    const std::unique_ptr<OrphanFile> orphan = env.TakeOrphanFile(folder + name);
    if (!orphan) continue;
    if (orphan->Size() == 0) {
      orphan->Remove();
      continue;
    }
    const std::string shown = logged->empty() ? name.substr(1) : *logged;
    for (int copy = 1; copy <= 100; ++copy) {
      const std::string number = copy == 1 ? "" : "." + std::to_string(copy);
      if (orphan->MoveTo(folder + shown + number + kPartialSuffix)) break;
    }
  }
}

// A folder the system keeps in Windows form (drive letter or network path):
// kept as written, and simply not found here. Such a folder is never created.
bool IsForeignFolder(const std::string& folder) {
  return IsWindowsAbsolute(folder) || folder.rfind("//", 0) == 0;
}

// Copies a file in chunks (never whole into memory), leaving `out` open; false
// on any failure.
bool CopyFileInChunks(const std::string& from, WritableFile& out) {
  auto in = Env::Default().OpenReadable(from);
  if (!in) return false;
  std::vector<char> chunk(64 * 1024);
  while (true) {
    const long long got = in->Read(chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got == 0) return true;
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

// The buffered lines in the code page: lines of ASCII alone are the same in
// every code page, so only the lines that hold other characters are converted
// (each whole, as the conversion keeps no state from one line to the next).
std::string InCodePage(std::string_view lines, int codePage) {
  std::string bytes;
  bytes.reserve(lines.size());
  size_t start = 0;
  while (start < lines.size()) {
    const size_t at = FirstNonAscii(lines, start);
    if (at == lines.size()) {
      bytes.append(lines.substr(start));
      break;
    }
    const size_t lineEnd = lines.rfind('\n', at);
    const size_t first = lineEnd == std::string_view::npos || lineEnd < start ? start : lineEnd + 1;
    size_t last = lines.find('\n', at);
    last = last == std::string_view::npos ? lines.size() : last + 1;
    bytes.append(lines.substr(start, first - start));
    bytes.append(ToAnsi(lines.substr(first, last - first), codePage));
    start = last;
  }
  return bytes;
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

std::unique_ptr<BatchLogFile> BatchLogFile::Open(const std::string& logFolder,
                                                 const std::string& fileName, int codePage) {
  std::unique_ptr<BatchLogFile> page(new BatchLogFile(fileName, codePage));
  page->buffer_.reserve(kFlushSize + 4096);
  page->lastWrite_ = std::chrono::steady_clock::now();
  bool started = false;
  if (!logFolder.empty() && !IsForeignFolder(logFolder) && ForceDirectories(logFolder)) {
    const std::string folder = IncludeTrailingPathDelimiter(logFolder);
    TakeOverLeftovers(folder);
    started = page->StartTemporary(folder);
  }
  // Only the log folder is searched for leftovers, never the temporary folder,
  // which other programs and users share.
  if (!started && !page->StartTemporary(TempFolder())) page->Fail(page->error_);
  return page;
}

BatchLogFile::~BatchLogFile() {
  // Removed while still locked, so no other run takes it for a leftover first.
  RemoveTemporary();
  file_.reset();
}

bool BatchLogFile::StartTemporary(const std::string& folder) {
  file_ = CreateTemporary(folder, fileName_, tempPath_);
  if (!file_ && error_ == 0) error_ = errno;
  return file_ != nullptr;
}

void BatchLogFile::AddLine(std::string_view text) {
  if (failed_) return;
  size_t start = 0;
  // The next CR and LF are each looked for with one fast scan, and looked for
  // again only once passed.
  size_t cr = text.find('\r');
  size_t lf = text.find('\n');
  while (cr != std::string_view::npos || lf != std::string_view::npos) {
    size_t i = std::min(cr, lf);
    buffer_.append(text.substr(start, i - start));
    buffer_.append("\r\n");
    if (i == cr && lf == i + 1) ++i;
    start = i + 1;
    if (cr != std::string_view::npos && cr < start) cr = text.find('\r', start);
    if (lf != std::string_view::npos && lf < start) lf = text.find('\n', start);
  }
  buffer_.append(text.substr(start));
  buffer_.append("\r\n");
  // A second's lines at most are lost when the run is killed.
  if (buffer_.size() >= kFlushSize ||
      std::chrono::steady_clock::now() - lastWrite_ >= std::chrono::seconds(1)) {
    Flush();
  }
}

void BatchLogFile::Flush() {
  lastWrite_ = std::chrono::steady_clock::now();
  if (buffer_.empty()) return;
  if (!failed_) {
    try {
      const std::string bytes = InCodePage(buffer_, codePage_);
      if (!file_ || !file_->Append(bytes)) Fail(errno);
    } catch (const std::exception&) {  // a code page that cannot be converted to
      Fail(0);
    }
  }
  buffer_.clear();
}

void BatchLogFile::Fail(int error) {
  failed_ = true;
  if (error_ == 0) error_ = error;
  buffer_.clear();
}

void BatchLogFile::RemoveTemporary() {
  if (tempPath_.empty()) return;
  Env::Default().RemoveFile(tempPath_);
  tempPath_.clear();
}

bool BatchLogFile::SaveAs(const std::string& target) {
  Flush();
  Env& env = Env::Default();
  bool ok = !failed_ && file_ != nullptr;
  if (ok && !file_->Sync()) {
    Fail(errno);
    ok = false;
  }
  // A name that is no file name, a folder in the way, or a file the run may not
  // write is not replaced.
  if (ok && (!FileNameProblem(ExtractFileName(target)).empty() || env.DirectoryExists(target) ||
             (env.FileExists(target) && !env.FileWritable(target)))) {
    ok = false;
  }
  // The file is moved while it is still open and locked: a run opening its log
  // in the same folder meanwhile never takes it for a leftover.
  bool saved = ok && env.RenameFile(tempPath_, target);
  if (saved) {
    tempPath_.clear();
  } else if (ok && ExtractFilePath(tempPath_) != ExtractFilePath(target)) {
    // Streamed elsewhere (the log folder could not be created at the start, or
    // lies on another file system): copy beside the target first, so it is
    // still replaced whole.
    std::string beside;
    auto copy = CreateTemporary(ExtractFilePath(target), fileName_, beside);
    saved = copy && CopyFileInChunks(tempPath_, *copy) && copy->Sync() &&
            env.RenameFile(beside, target);
    if (!saved) {
      Fail(errno);
      if (!beside.empty()) env.RemoveFile(beside);
    }
    if (copy) saved = copy->Close() && saved;
  } else if (ok) {
    Fail(errno);
  }
  RemoveTemporary();
  if (file_) saved = file_->Close() && saved;
  file_.reset();
  return saved;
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
  LogLines = BatchLogFile::Open(LogFolder, QueueID + RunTag + ".htm", AnsiCodePage());
  LogLines->AddLine("<HTML>");
  LogLines->AddLine("<BODY>");
  LogLines->AddLine("<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#0000FF\" BACKGROUND=\"rightbg.gif\">");
  LogLines->AddLine("<FONT SIZE=3>");
  LogLines->AddLine("<PRE>");
  LogLines->AddLine(EscapeLogMarkup("LogFile of " + BatchID + " User :" + UserID +
                                    " DateTime: " + DefaultDateTimeText(Now())));
  LogLines->AddLine(kSeparatorLine);
  // On disk at once: a run that is killed leaves at least who ran it and when.
  LogLines->Flush();
}

void TdmBatch::WriteLog(const std::string& text) {
  if (!LogEnabled || !LogLines) return;
  if (dbBatch != nullptr) {
    const int64_t sentUpTo = WriteHeldLogOfSentExecutions();
    const int64_t execution = dbBatch->ExecutionsStarted();
    if (!HeldLog.empty() || execution > sentUpTo) {
      HeldLog.push_back({execution, text});
      // A queue that fills slowly would hold the log of a whole step: past
      // this many lines the engine sends what it holds (a failure then ends
      // the step as at any other statement), and the lines are written.
      if (HeldLog.size() >= kMostHeldLogLines) {
        dbBatch->FlushPendingWrites();
        WriteHeldLogOfSentExecutions();
      }
      return;
    }
  }
  AddLogLine(text);
}

int64_t TdmBatch::WriteHeldLogOfSentExecutions() {
  const int64_t firstHeld = dbBatch->FirstExecutionHeldBack();
  if (firstHeld == INT64_MAX) HeldLogCut = false;  // nothing held any more
  const int64_t sentUpTo = HeldLogCut ? INT64_MAX : firstHeld;
  while (!HeldLog.empty() && HeldLog.front().execution <= sentUpTo) {
    AddLogLine(HeldLog.front().text);
    HeldLog.pop_front();
  }
  return sentUpTo;
}

void TdmBatch::CutHeldLog(const std::exception_ptr& error) {
  std::optional<int64_t> failed;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const EDBEngineError& engineError) {
    failed = engineError.FailedExecution();
  } catch (...) {
    // no execution named: every held line is written
  }
  for (HeldLogLine& line : HeldLog) {
    if (failed && line.execution > *failed) break;
    if (LogEnabled && LogLines) AddLogLine(line.text);
  }
  HeldLog.clear();
  HeldLogCut = true;
}

void TdmBatch::AddLogLine(const std::string& text) {
  // Most lines (one per ledger row) hold neither character: added without a copy.
  // Two scans for one character each are much faster than one for either of two.
  if (text.find('<') == std::string::npos && text.find('&') == std::string::npos) {
    LogLines->AddLine(text);
  } else {
    LogLines->AddLine(EscapeLogMarkup(text));
  }
}

bool TdmBatch::CloseLog() {
  LogFolderFull = false;
  for (const HeldLogLine& line : HeldLog) {
    if (LogEnabled && LogLines) AddLogLine(line.text);
  }
  HeldLog.clear();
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
    if (page->SaveAs(LogFilePath())) return true;
    LogFolderFull = page->ErrorNumber() == ENOSPC || page->ErrorNumber() == EDQUOT;
    return false;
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
