// A request to stop the run in progress, made by the host when it is told to
// stop (SIGINT, SIGTERM) and honoured by the run at its next point of
// interruption: a statement of the embedded engine (between its steps, and while
// it waits for a lock), or the framework before a statement or a unit of work.
// The run then ends as a failed run does: its transaction is rolled back, its
// finish step and report are written, and Execute returns to the host.
//
// Contract:
// - RequestInterruption(signal) is safe in a signal handler; the first request
//   is kept (a later one changes nothing).
// - InterruptionSignal(): the signal of the request, 0 when none was made;
//   safe anywhere, cheap enough to be asked between the steps of a statement.
// - InterruptionText(): "interrupted by SIGINT" (SIGTERM, or the signal's
//   number for another); "" when none was made.
// - ClearInterruption() forgets the request (a test, or a host starting anew).
// The state is the process's: the platform library is shared by the host and
// every job library it loads.
#pragma once

#include <string>

namespace kvl {

void RequestInterruption(int signal) noexcept;
int InterruptionSignal() noexcept;
std::string InterruptionText();
void ClearInterruption() noexcept;

}  // namespace kvl
