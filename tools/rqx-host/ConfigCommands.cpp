// rqx-host encode-password and show-config. (Placeholder.)
#include <cstdio>

#include "HostCommands.h"

namespace kvl::host {
int EncodePasswordCommand(int, char**) {
  std::fprintf(stderr, "rqx-host encode-password: not available yet\n");
  return 2;
}
int ShowConfigCommand(int, char**) {
  std::fprintf(stderr, "rqx-host show-config: not available yet\n");
  return 2;
}
}  // namespace kvl::host
