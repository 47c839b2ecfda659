// The terminal progress bar. (Placeholder: draws nothing yet.)
#include "TerminalProgress.h"

namespace kvl::host {

ScopedTerminalProgress::ScopedTerminalProgress() = default;
ScopedTerminalProgress::~ScopedTerminalProgress() = default;

}  // namespace kvl::host
