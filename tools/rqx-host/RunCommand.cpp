// rqx-host run. (Placeholder.)
#include <cstdio>

#include "HostCommands.h"

namespace kvl::host {
int RunJobCommand(int, char**) {
  std::fprintf(stderr, "rqx-host run: not available yet\n");
  return 2;
}
}  // namespace kvl::host
