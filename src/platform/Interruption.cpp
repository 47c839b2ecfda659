// The process's request to stop the run in progress; see Interruption.h.
#include "platform/Interruption.h"

#include <atomic>
#include <csignal>

namespace kvl {
namespace {

// 0 means no request; otherwise it holds the signal number of the first request.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers need a lock-free flag");

}  // namespace

void RequestInterruption(int signal) noexcept {
  int none = 0;
  // The exchange succeeds only while the flag is still 0, so a second signal cannot replace the
  // first one.
  requested.compare_exchange_strong(none, signal);
}

int InterruptionSignal() noexcept {
  // Relaxed order is enough: only the number itself is read, and no other data is published with
  // it.
  return requested.load(std::memory_order_relaxed);
}

std::string InterruptionText() {
  const int signal = InterruptionSignal();
  if (signal == 0) return "";
  if (signal == SIGINT) return "interrupted by SIGINT";
  if (signal == SIGTERM) return "interrupted by SIGTERM";
  return "interrupted by signal " + std::to_string(signal);
}

void ClearInterruption() noexcept {
  requested.store(0);
}

}  // namespace kvl
