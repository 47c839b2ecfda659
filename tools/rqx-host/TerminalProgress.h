// The terminal progress bar of rqx-host.
//
// Contract:
// - ScopedTerminalProgress: while it lives, and only when standard error is a
//   terminal, the process-wide progress renderer draws every progress reporter of
//   the run on standard error; the renderer it replaced is put back when it goes,
//   and a line still being drawn is finished with a newline.
// - TerminalProgressRenderer draws one line per phase (one Start of a reporter):
//   the fixed prefix (the phase's step name when the job gives one, else the
//   caption and label), "step k of n", a bar, the steps done of total (rows,
//   statements or a plain count, as the phase says), the phase's ETA, the
//   whole run's ETA, rate and elapsed time, each labelled, redrawn in place ("\r",
//   the line, erase to its end) at most every kRedrawInterval seconds. A step
//   costs a counter and one clock reading. A new phase, and the end of a
//   reporter, draw the phase's last state and end its line with "\n".
//   The run's ETA: for the first reporter drawn, when it announced its phase
//   count, the time since its first phase started times the part of the run
//   left over the part done, where phase k of n with d of t steps done counts
//   as (k - 1 + d / t) / n of the run.
// - FormatProgressLine builds the text of one line; it never is wider than the
//   given number of terminal columns (East Asian wide characters count two).
//   runSeconds < 0 leaves the run's ETA out.
//   When the line does not fit, the variable part survives: first the bar
//   goes, then the prefix is shortened from its front ("…" + its end, which
//   holds the step's label), then elapsed time, rate and the run's ETA go,
//   then the prefix, then ETA and rows. Control characters of a caption or label are left out
//   and bytes that are no UTF-8 are drawn as "?", so a text never moves the
//   cursor or garbles the line.
// - ProgressWords are the labels, templates with {k} {n} {done} {total} {rate}
//   {time}: built-in Chinese as the progress window's own texts, English from
//   English(), and those of the progress window's language package (keys
//   ProgressStepOf, ProgressStep, ProgressRows, ProgressStatements,
//   ProgressCount, ProgressRate, ProgressElapsed, ProgressETA, ProgressRunETA
//   in TfrmStatus.Lng) from FromLanguagePackage().
#pragma once

#include <memory>
#include <string>

#include "platform/Progress.h"

namespace kvl::host {

struct ProgressWords {
  std::string stepOf = "步骤 {k}/{n}";
  std::string step = "步骤 {k}";
  std::string rows = "{done}/{total} 行";
  std::string rate = "{rate}/秒";
  std::string elapsed = "已用 {time}";
  std::string eta = "剩余 {time}";
  std::string statements = "{done}/{total} 条语句";
  std::string count = "{done}/{total}";
  std::string runEta = "全部剩余 {time}";

  static ProgressWords English();
  static ProgressWords FromLanguagePackage();
};

std::string FormatProgressLine(const ProgressState& state, long long steps, double elapsedSeconds,
                               int columns, const ProgressWords& words = {},
                               double runSeconds = -1);

class TerminalProgressRenderer : public ProgressRenderer {
 public:
  using Clock = double (*)();  // monotonic seconds
  static constexpr double kRedrawInterval = 0.2;

  TerminalProgressRenderer(int fd, int columns, Clock clock, ProgressWords words = {});
  ~TerminalProgressRenderer() override;

  void Started(const ProgressState& state) override;
  void Stepped(const ProgressState& state) override;
  void Finished(const ProgressState& state) override;
  // Draws the open line's last state and ends it with a newline; nothing when no
  // line is open.
  void EndLine();

 private:
  static const void* ReporterOf(const ProgressState& state);
  void Draw();
  void Write(const std::string& bytes);

  int fd_;
  int columns_;
  Clock clock_;
  ProgressWords words_;
  ProgressState current_;         // what the open line shows
  const void* source_ = nullptr;  // the reporter the line belongs to
  bool lineOpen_ = false;
  long long steps_ = 0;
  double startedAt_ = 0;
  double drawnAt_ = 0;
  const void* runReporter_ = nullptr;  // the first reporter drawn: the run's
  double runStartedAt_ = 0;
};

class ScopedTerminalProgress {
 public:
  ScopedTerminalProgress();
  ~ScopedTerminalProgress();
  ScopedTerminalProgress(const ScopedTerminalProgress&) = delete;
  ScopedTerminalProgress& operator=(const ScopedTerminalProgress&) = delete;

 private:
  std::unique_ptr<TerminalProgressRenderer> renderer_;
  ProgressRenderer* previous_ = nullptr;
};

}  // namespace kvl::host
