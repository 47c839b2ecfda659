// ScopeExit: a cleanup that runs when a scope ends, on every path out of it, so
// that "open, work, then close" needs no catch-and-rethrow around the work.
//
// Contract:
// - The cleanup runs exactly once, from the destructor.
// - When the scope is left by an exception, an exception from the cleanup is
//   dropped so that the first one travels on; when the scope ends normally, an
//   exception from the cleanup leaves the scope.
#pragma once

#include <exception>
#include <utility>

namespace kvl {

template <typename Cleanup>
class ScopeExit {
 public:
  explicit ScopeExit(Cleanup cleanup)
      : cleanup_(std::move(cleanup)), exceptionsAtStart_(std::uncaught_exceptions()) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  ~ScopeExit() noexcept(false) {
    if (std::uncaught_exceptions() > exceptionsAtStart_) {
      try {
        cleanup_();
      } catch (...) {
        // the exception that is unwinding the scope is the one to report
      }
      return;
    }
    cleanup_();
  }

 private:
  Cleanup cleanup_;
  const int exceptionsAtStart_;
};

}  // namespace kvl
