// The page of one run's batch log, streamed to disk while the run goes on.
//
// Contract:
// - Open starts a page in a temporary file: beside the final log when the log
//   folder exists already, else in the temporary folder. Lines are kept in
//   UTF-8 in a bounded buffer and written out, converted to the given ANSI code
//   page, whenever the buffer fills; memory stays constant however many lines a
//   run logs.
// - AddLine appends one logged text. Every line ends with CR LF; a text that
//   itself holds line breaks (CR LF, CR or LF) becomes several lines. It never
//   raises; a failed write is remembered and later lines are dropped.
// - SaveAs writes what is left and moves the page into place as `target`,
//   replacing any file of that name, so the file appears whole or not at all. It
//   returns false when any write failed, when the target cannot be replaced (it
//   is a folder, or an existing file without write permission) or when the move
//   or copy fails; the temporary file is removed in every case.
// - The destructor removes a temporary file that was never saved. A temporary
//   file is locked while its run writes it; one that no live run holds (its run
//   was killed) is removed when the next page opens in the same folder.
// - File operations go through Env::Default() (platform/Env.h); the temporary
//   file is a new file (never opened through a link planted at its name) and
//   reaches the disk (fsync) before it is moved into place.
// - EscapeLogMarkup keeps the texts a run logs (values and statements of its
//   data) from being read as markup by a browser: a "<" followed by a letter,
//   "/", "!" or "?" becomes "&lt;", an "&" followed by a letter or "#" becomes
//   "&amp;". Nothing else changes, so ">=", "<>" and ">>" stay as they are.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Env.h"

namespace kvl {

std::string EscapeLogMarkup(std::string_view text);

class BatchLogFile {
 public:
  // `logFolder` is the folder the page will end in (may be empty or missing).
  static std::unique_ptr<BatchLogFile> Open(const std::string& logFolder, int codePage);
  ~BatchLogFile();
  BatchLogFile(const BatchLogFile&) = delete;
  BatchLogFile& operator=(const BatchLogFile&) = delete;

  void AddLine(std::string_view text);
  bool SaveAs(const std::string& target);

  // The temporary file the lines go to ("" when none could be created).
  const std::string& TemporaryPath() const { return tempPath_; }
  bool Failed() const { return failed_; }

 private:
  BatchLogFile(int codePage) : codePage_(codePage) {}
  bool StartTemporary(const std::string& folder);
  void Flush();
  void Fail();
  void RemoveTemporary();

  static constexpr size_t kFlushSize = 64 * 1024;

  const int codePage_;
  std::string tempPath_;
  std::unique_ptr<WritableFile> file_;
  std::string buffer_;  // UTF-8 lines, each already ending in CR LF
  bool failed_ = false;
};

}  // namespace kvl
