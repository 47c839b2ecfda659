// The terminal progress bar of rqx-host: while an object of this class lives,
// and standard error is a terminal, the progress of the run is drawn there.
#pragma once

#include <memory>

#include "platform/Progress.h"

namespace kvl::host {

class ScopedTerminalProgress {
 public:
  ScopedTerminalProgress();
  ~ScopedTerminalProgress();
  ScopedTerminalProgress(const ScopedTerminalProgress&) = delete;
  ScopedTerminalProgress& operator=(const ScopedTerminalProgress&) = delete;

 private:
  std::unique_ptr<ProgressRenderer> renderer_;
  ProgressRenderer* previous_ = nullptr;
};

}  // namespace kvl::host
