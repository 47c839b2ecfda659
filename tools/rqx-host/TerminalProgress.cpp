// The terminal progress bar of rqx-host (see TerminalProgress.h).
#include "TerminalProgress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "language/LangCommon.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl::host {
namespace {

// Columns a character takes on a terminal: 2 for East Asian wide and full-width
// characters, 0 for control characters (C0, DEL, C1), 1 otherwise.
int CharWidth(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

int DisplayWidth(std::string_view text) {
  int width = 0;
  // NextCodePoint moves pos past each decoded character, so the widths add up per character: "ab"
  // followed by one wide character gives 1 + 1 + 2 = 4.
  for (size_t pos = 0; pos < text.size();) width += CharWidth(NextCodePoint(text, pos));
  return width;
}

// The longest head of `text` that fits in `columns`, control characters left
// out and invalid bytes drawn as "?".
std::string FitToWidth(std::string_view text, int columns) {
  std::string out;
  int width = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = NextCodePoint(text, pos);
    const int w = CharWidth(c);
    // A zero-width character is skipped rather than copied, which is how control characters, an
    // escape byte among them, are kept out of the line.
    if (w == 0) continue;
    // The loop stops at the first character that does not fit instead of skipping it, so the
    // result is always a head of the text: with 2 columns, "a", a wide character and "b" give just
    // "a".
    if (width + w > columns) break;
    width += w;
    // An invalid byte sequence still counts the width CharWidth gave it, and one "?" replaces the
    // bytes NextCodePoint consumed for it.
    if (c == kInvalidCodePoint) {
      out += '?';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

// The text with control characters left out and invalid bytes as "?".
std::string Cleaned(std::string_view text) {
  // The column budget of 1 << 30 is far beyond any line, so in effect only the cleaning of
  // FitToWidth applies.
  return FitToWidth(text, 1 << 30);
}

// The longest end of a cleaned text that fits in `columns` after "…".
std::string TailToWidth(const std::string& text, int columns) {
  // The ellipsis takes one column, so fewer than 2 columns leave no room for it and a character.
  if (columns < 2) return "";
  if (DisplayWidth(text) <= columns) return text;
  auto start = text.end();
  // Starting at 1 reserves the ellipsis's column before any character is taken from the end.
  int width = 1;  // the ellipsis
  // The walk goes backwards one whole UTF-8 character at a time, so the cut never splits a
  // multibyte sequence: with 5 columns, "abcdefg" takes g, f, e, d and gives "…defg".
  while (start != text.begin()) {
    auto previous = start;
    // utf8::prior moves `previous` back one code point and returns it, and `start` follows only
    // once that character fits.
    const int w = CharWidth(utf8::prior(previous, text.begin()));
    if (width + w > columns) break;
    width += w;
    start = previous;
  }
  return "\u2026" + std::string(start, text.end());
}

std::string Filled(std::string text, const char* name, const std::string& value) {
  const std::string placeholder = std::string("{") + name + "}";
  // Each occurrence is replaced: "{done}/{done}" filled with done = 3 gives "3/3".
  for (size_t at; (at = text.find(placeholder)) != std::string::npos;) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::string Elapsed(double seconds) {
  // Negative seconds count as 0 and fractions are cut off, so 59.9 shows "00:59".
  const long total = static_cast<long>(std::max(0.0, seconds));
  char text[32];
  // From one hour on, hours come first, unpadded: 3725 seconds gives "1:02:05", while 125 gives
  // "02:05".
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
  }
  return text;
}

std::string Rate(long long steps, double seconds) {
  if (seconds <= 0) return "-";
  const double rate = static_cast<double>(steps) / seconds;
  char text[32];
  // Rates of 100 and more drop the decimal: 250 steps in 2 seconds give "125", and 3 steps in 2
  // seconds give "1.5".
  std::snprintf(text, sizeof text, rate >= 100 ? "%.0f" : "%.1f", rate);
  return text;
}

// Time left at the phase's rate so far; "--:--" before any step.
std::string TimeLeft(long long left, long long steps, double seconds) {
  // With nothing left the phase is done, shown as "00:00".
  if (left <= 0) return Elapsed(0);
  if (steps <= 0 || seconds <= 0) return "--:--";
  // The remaining steps are assumed to go at the average rate so far: 300 left after 100 steps in
  // 20 seconds gives "01:00".
  return Elapsed(static_cast<double>(left) * seconds / static_cast<double>(steps));
}

double MonotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int TerminalColumns(int fd) {
  winsize size{};
  // The terminal's own size wins; COLUMNS is read only when the ioctl fails or reports 0, and 80
  // is used when neither gives a usable value.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const NumberPrefix<long long> n = IntegerPrefix(columns);
    if (n.value > 0 && n.value <= 1000000) return static_cast<int>(n.value);
  }
  return 80;
}

}  // namespace

ProgressWords ProgressWords::English() {
  return {"step {k} of {n}", "step {k}",   "rows {done}/{total}",       "{rate}/s",
          "elapsed {time}",  "ETA {time}", "statements {done}/{total}", "{done}/{total}",
          "run ETA {time}"};
}

ProgressWords ProgressWords::FromLanguagePackage() {
  ProgressWords words;
  // Each word's current text is handed to GetLangMessage with its key and replaced by what it
  // returns.
  const auto word = [](const char* key, std::string& text) {
    text = GetLangMessage(LangSide::Client, "TfrmStatus", key, text);
  };
  word("ProgressStepOf", words.stepOf);
  word("ProgressStep", words.step);
  word("ProgressRows", words.rows);
  word("ProgressRate", words.rate);
  word("ProgressElapsed", words.elapsed);
  word("ProgressETA", words.eta);
  word("ProgressStatements", words.statements);
  word("ProgressCount", words.count);
  word("ProgressRunETA", words.runEta);
  return words;
}

std::string FormatProgressLine(const ProgressState& state, long long steps, double elapsedSeconds,
                               int columns, const ProgressWords& words, double runSeconds) {
  // The positions are widened before subtracting, and done counts from the minimum: minimum 10,
  // position 35 and maximum 110 give 25 of 100.
  const long long total = static_cast<long long>(state.maximum) - state.minimum;
  const long long done = static_cast<long long>(state.position) - state.minimum;

  // The variable part, most important first.
  enum Part { kStep, kRows, kETA, kRunETA, kRate, kElapsed, kParts };
  std::string parts[kParts];
  if (state.phase > 0) {
    const std::string k = std::to_string(state.phase);
    // "Step k of n" needs an announced count of at least the phase number; otherwise the line
    // shows just "step k".
    parts[kStep] = state.phaseCount >= state.phase
                       ? Filled(Filled(words.stepOf, "k", k), "n", std::to_string(state.phaseCount))
                       : Filled(words.step, "k", k);
  }
  const std::string& counted = state.unit == ProgressUnit::Statements ? words.statements
                               : state.unit == ProgressUnit::Items    ? words.count
                                                                      : words.rows;
  parts[kRows] =
      Filled(Filled(counted, "done", std::to_string(done)), "total", std::to_string(total));
  parts[kETA] = Filled(words.eta, "time", TimeLeft(total - done, steps, elapsedSeconds));
  // Only the run's reporter gets runSeconds of 0 or more; without it, or without a consistent
  // phase count, this part stays empty and figures() skips it.
  if (runSeconds >= 0 && state.phase > 0 && state.phaseCount >= state.phase) {
    const double phaseDone =
        total > 0 ? static_cast<double>(std::clamp(done, 0LL, total)) / static_cast<double>(total)
                  : 0.0;
    // Phase 2 of 4, half done, counts as (1 + 0.5) / 4 = 0.375 of the run, so 30 seconds spent
    // leave 30 × 0.625 / 0.375 = 50 seconds.
    const double runDone = (state.phase - 1 + phaseDone) / state.phaseCount;
    parts[kRunETA] =
        Filled(words.runEta, "time",
               runDone > 0 && runSeconds > 0 ? Elapsed(runSeconds * (1 - runDone) / runDone)
                                             : std::string("--:--"));
  }
  parts[kRate] = Filled(words.rate, "rate", Rate(steps, elapsedSeconds));
  parts[kElapsed] = Filled(words.elapsed, "time", Elapsed(elapsedSeconds));
  // figures(kept) joins the first `kept` parts, each after a blank, and skips empty ones, so
  // lowering `kept` drops the least important parts first.
  const auto figures = [&](int kept) {
    std::string text;
    for (int part = 0; part < kept; ++part) {
      if (!parts[part].empty()) text += " " + parts[part];
    }
    return text;
  };

  // The step's name says what the phase does; the window's caption and label
  // only when the job gives none.
  std::string prefix = Cleaned(state.stepName);
  if (prefix.empty()) {
    prefix = Cleaned(state.caption);
    const std::string label = Cleaned(state.label);
    if (!label.empty()) prefix += (prefix.empty() ? "" : " ") + label;
  }
  const int prefixWidth = DisplayWidth(prefix);

  constexpr int kMinBar = 10;
  constexpr int kMaxBar = 40;
  constexpr int kMinPrefix = 8;
  const auto bar = [&](int width) {
    // The bar fills in proportion with done clamped to total, and is drawn full when there is no
    // total: 25 of 100 in a 20-wide bar fills 5.
    const int filled =
        total > 0 ? static_cast<int>(std::clamp(done, 0LL, total) * width / total) : width;
    return " [" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
  };

  const std::string all = figures(kParts);
  const int allWidth = DisplayWidth(all);
  // The whole prefix and a bar.
  if (int room = columns - allWidth - prefixWidth - 3; room >= kMinBar) {
    const std::string line = prefix + bar(std::min(kMaxBar, room)) + all;
    // Without a prefix the line would start with the bar's blank, which substr(1) removes.
    return prefix.empty() ? line.substr(1) : line;
  }
  // The prefix shortened from its front, with a bar, then without.
  if (int room = columns - allWidth - kMinBar - 3; room >= kMinPrefix) {
    return TailToWidth(prefix, room) + bar(kMinBar) + all;
  }
  for (int kept = kParts; kept > 0; --kept) {
    const std::string text = figures(kept);
    const int room = columns - DisplayWidth(text);
    // While step, rows and ETA are all still kept, a prefix of at least kMinPrefix columns is put
    // in front; at ETA or fewer, the figures alone are returned once they fit.
    if (kept >= kETA + 1 && room >= kMinPrefix) return TailToWidth(prefix, room) + text;
    if (kept <= kETA + 1 && room >= 0 && !text.empty()) return text.substr(1);  // no leading blank
  }
  // When nothing else fits, step and rows are cut to the columns, which keeps the line within its
  // width.
  const std::string first = figures(kRows + 1);
  return FitToWidth(first.empty() ? first : first.substr(1), columns);
}

// ---- TerminalProgressRenderer ----

TerminalProgressRenderer::TerminalProgressRenderer(int fd, int columns, Clock clock,
                                                   ProgressWords words)
    : fd_(fd), columns_(columns), clock_(clock), words_(std::move(words)) {}

TerminalProgressRenderer::~TerminalProgressRenderer() {
  // Ending the line here leaves the cursor on a fresh line when the renderer goes with a phase
  // still open.
  EndLine();
}

// A reporter passes a fresh state at every call (its own copy): the reporter it
// names tells whose line it is, else the state object itself.
const void* TerminalProgressRenderer::ReporterOf(const ProgressState& state) {
  return state.reporter != nullptr ? state.reporter : &state;
}

void TerminalProgressRenderer::Started(const ProgressState& state) {
  // A phase still open is finished first, so each phase keeps a line of its own.
  EndLine();
  current_ = state;
  source_ = ReporterOf(state);
  // runReporter_ is set only here and never reset, so only the first reporter ever started gets
  // the run's ETA.
  if (runReporter_ == nullptr) {
    runReporter_ = source_;
    runStartedAt_ = clock_();
  }
  steps_ = 0;
  startedAt_ = clock_();
  lineOpen_ = true;
  Draw();
}

void TerminalProgressRenderer::Stepped(const ProgressState& state) {
  // A step from another reporter, or one after the line ended, opens a new line as if its phase
  // had started.
  if (ReporterOf(state) != source_ || !lineOpen_) {
    Started(state);
    return;
  }
  ++steps_;
  current_.position = state.position;
  // Positions that arrive between redraws are kept in current_ and shown by the next Draw, or by
  // EndLine.
  if (clock_() - drawnAt_ >= kRedrawInterval) Draw();
}

void TerminalProgressRenderer::Finished(const ProgressState& state) {
  if (ReporterOf(state) != source_) return;
  current_.position = state.position;
  EndLine();
}

void TerminalProgressRenderer::EndLine() {
  if (!lineOpen_) return;
  // Drawing once more keeps the final state on screen rather than the last throttled one.
  Draw();
  Write("\n");
  lineOpen_ = false;
  source_ = nullptr;
}

void TerminalProgressRenderer::Draw() {
  drawnAt_ = clock_();
  // Only the run reporter's lines get runSeconds; -1 leaves the run's ETA out.
  const double runSeconds = source_ == runReporter_ ? drawnAt_ - runStartedAt_ : -1;
  // "\r" returns to the first column, and "\x1b[K" erases whatever a longer earlier line left
  // beyond the new one.
  Write("\r" +
        FormatProgressLine(current_, steps_, drawnAt_ - startedAt_, columns_, words_, runSeconds) +
        "\x1b[K");
}

void TerminalProgressRenderer::Write(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    // A write interrupted by a signal is retried, and a partial write continues where it stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away: nothing more to draw
    written += static_cast<size_t>(n);
  }
}

// ---- ScopedTerminalProgress ----

ScopedTerminalProgress::ScopedTerminalProgress() {
  // Without a terminal no renderer is installed, and the destructor then has nothing to restore.
  if (!::isatty(STDERR_FILENO)) return;
  renderer_ = std::make_unique<TerminalProgressRenderer>(
      STDERR_FILENO, TerminalColumns(STDERR_FILENO) - 1, &MonotonicSeconds,
      ProgressWords::FromLanguagePackage());
  previous_ = SetProgressRenderer(renderer_.get());
}

ScopedTerminalProgress::~ScopedTerminalProgress() {
  if (!renderer_) return;
  // The old renderer is put back first, and only then is this renderer's open line finished.
  SetProgressRenderer(previous_);
  renderer_->EndLine();
}

}  // namespace kvl::host
