// The terminal progress bar of rqx-host (see TerminalProgress.h).
#include "TerminalProgress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kvl::host {
namespace {

// What an invalid UTF-8 byte decodes to: one narrow character, drawn as "?".
constexpr char32_t kInvalid = 0x110000;

// Decodes one UTF-8 sequence at `pos` (advancing it); an invalid byte reads as
// kInvalid.
char32_t NextCodePoint(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return kInvalid;
  }
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  pos += length;
  return code;
}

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
    if (w == 0) continue;
    if (width + w > columns) break;
    width += w;
    if (c == kInvalid) {
      out += '?';
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string Elapsed(double seconds) {
  const long total = static_cast<long>(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
  }
  return text;
}

std::string Rate(long long steps, double seconds) {
  if (seconds <= 0) return "-/s";
  const double rate = static_cast<double>(steps) / seconds;
  char text[32];
  std::snprintf(text, sizeof text, rate >= 100 ? "%.0f/s" : "%.1f/s", rate);
  return text;
}

double MonotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

}  // namespace

std::string FormatProgressLine(const ProgressState& state, long long steps, double elapsedSeconds,
                               int columns) {
  const long long total = static_cast<long long>(state.maximum) - state.minimum;
  const long long done = static_cast<long long>(state.position) - state.minimum;
  const std::string figures = " " + std::to_string(done) + "/" + std::to_string(total) + " " +
                              Rate(steps, elapsedSeconds) + " " + Elapsed(elapsedSeconds);
  std::string text = state.caption;
  if (!state.label.empty()) text += (text.empty() ? "" : " ") + state.label;

  constexpr int kMinBar = 10;
  constexpr int kMaxBar = 40;
  const int figuresWidth = DisplayWidth(figures);
  const int textWidth =
      std::min(DisplayWidth(text), std::max(0, columns - figuresWidth - kMinBar - 3));
  const int barWidth = std::min(kMaxBar, columns - figuresWidth - textWidth - 3);
  if (barWidth < kMinBar) return FitToWidth(text + figures, columns);

  const int filled =
      total > 0 ? static_cast<int>(std::clamp(done, 0LL, total) * barWidth / total) : barWidth;
  std::string line = FitToWidth(text, textWidth);
  line += " [" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]" + figures;
  return FitToWidth(line, columns);
}

// ---- TerminalProgressRenderer ----

TerminalProgressRenderer::TerminalProgressRenderer(int fd, int columns, Clock clock)
    : fd_(fd), columns_(columns), clock_(clock) {}

TerminalProgressRenderer::~TerminalProgressRenderer() {
  EndLine();
}

void TerminalProgressRenderer::Started(const ProgressState& state) {
  EndLine();
  current_ = state;
  source_ = &state;
  steps_ = 0;
  startedAt_ = clock_();
  lineOpen_ = true;
  Draw();
}

void TerminalProgressRenderer::Stepped(const ProgressState& state) {
  if (&state != source_ || !lineOpen_) {
    Started(state);
    return;
  }
  ++steps_;
  current_.position = state.position;
  if (clock_() - drawnAt_ >= kRedrawInterval) Draw();
}

void TerminalProgressRenderer::Finished(const ProgressState& state) {
  if (&state != source_) return;
  current_.position = state.position;
  EndLine();
}

void TerminalProgressRenderer::EndLine() {
  if (!lineOpen_) return;
  Draw();
  Write("\n");
  lineOpen_ = false;
  source_ = nullptr;
}

void TerminalProgressRenderer::Draw() {
  drawnAt_ = clock_();
  Write("\r" + FormatProgressLine(current_, steps_, drawnAt_ - startedAt_, columns_) + "\x1b[K");
}

void TerminalProgressRenderer::Write(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away: nothing more to draw
    written += static_cast<size_t>(n);
  }
}

// ---- ScopedTerminalProgress ----

ScopedTerminalProgress::ScopedTerminalProgress() {
  if (!::isatty(STDERR_FILENO)) return;
  renderer_ = std::make_unique<TerminalProgressRenderer>(
      STDERR_FILENO, TerminalColumns(STDERR_FILENO) - 1, &MonotonicSeconds);
  previous_ = SetProgressRenderer(renderer_.get());
}

ScopedTerminalProgress::~ScopedTerminalProgress() {
  if (!renderer_) return;
  SetProgressRenderer(previous_);
  renderer_->EndLine();
}

}  // namespace kvl::host
