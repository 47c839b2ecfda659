// The page of one run's batch log, streamed to disk while the run goes on.
//
// Contract:
// - Open starts a page in a temporary file beside the final log: the log folder
//   is created when it is missing. Only when it cannot be created does the page
//   go to the temporary folder. The temporary file is named
//   ".kvlog-<file name>.<unique>.tmp", so it shows whose log it is.
// - Lines are kept in UTF-8 in a bounded buffer and written out, converted to the
//   given ANSI code page, whenever the buffer fills, when Flush is called and when
//   a line comes more than a second after the last write; memory stays constant
//   however many lines a run logs, and a run that is killed leaves what it logged
//   up to its last second.
// - AddLine appends one logged text. Every line ends with CR LF; a text that
//   itself holds line breaks (CR LF, CR or LF) becomes several lines. It never
//   raises; a failed write is remembered and later lines are dropped.
// - SaveAs writes what is left, flushes it to the disk (fsync) and moves the
//   page into place as `target`, replacing any file of that name, so the file
//   appears whole or not at all. The temporary file stays locked until it
//   carries its final name. It returns false when any write failed, when the
//   target cannot be replaced (it is a folder, or an existing file without write
//   permission) or when the move or copy fails; the temporary file is removed in
//   every case.
// - The destructor removes a temporary file that was never saved.
// - Leftovers: a temporary file is locked while its run writes it. When a page
//   opens in the log folder, the temporary files there that no live run holds
//   (their run was killed) and that belong to this user are taken over: an empty
//   one is removed, one with lines is kept as evidence under the visible name
//   "<file name>.partial" (for a log Q101.htm: "Q101.htm.partial"; when that is
//   taken, "Q101.htm.2.partial" and so on), never replacing a file. Files of
//   other users, links and anything else are left alone, and the temporary
//   folder is never searched.
// - ErrorNumber is the errno of the first failure (0 when none is known).
// - File operations go through Env::Default() (platform/Env.h); the temporary
//   file is a new file (never opened through a link planted at its name).
// - EscapeLogMarkup keeps the texts a run logs (values and statements of its
//   data) from being read as markup by a browser: a "<" followed by a letter,
//   "/", "!" or "?" becomes "&lt;", an "&" followed by a letter or "#" becomes
//   "&amp;". Nothing else changes, so ">=", "<>" and ">>" stay as they are.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Env.h"

namespace kvl {

std::string EscapeLogMarkup(std::string_view text);

class BatchLogFile {
 public:
  // `logFolder` is the folder the page will end in (may be empty or missing),
  // `fileName` the name it will have there (without folder).
  static std::unique_ptr<BatchLogFile> Open(const std::string& logFolder,
                                            const std::string& fileName, int codePage);
  ~BatchLogFile();
  BatchLogFile(const BatchLogFile&) = delete;
  BatchLogFile& operator=(const BatchLogFile&) = delete;

  void AddLine(std::string_view text);
  // Writes the lines buffered so far.
  void Flush();
  bool SaveAs(const std::string& target);

  // The temporary file the lines go to ("" when none could be created).
  const std::string& TemporaryPath() const { return tempPath_; }
  bool Failed() const { return failed_; }
  int ErrorNumber() const { return error_; }

 private:
  BatchLogFile(std::string fileName, int codePage)
      : fileName_(std::move(fileName)), codePage_(codePage) {}
  bool StartTemporary(const std::string& folder);
  void Fail(int error);
  void RemoveTemporary();

  static constexpr size_t kFlushSize = 64 * 1024;

  const std::string fileName_;
  const int codePage_;
  std::string tempPath_;
  std::unique_ptr<WritableFile> file_;
  std::string buffer_;  // UTF-8 lines, each already ending in CR LF
  bool failed_ = false;
  int error_ = 0;
  std::chrono::steady_clock::time_point lastWrite_;
};

}  // namespace kvl
