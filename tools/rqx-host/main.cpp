// rqx-host: dispatches to its commands.
#include <cstdio>
#include <cstring>

#include "HostCommands.h"

namespace {
void Usage() {
  std::fprintf(stderr,
               "usage: rqx-host run LIBRARY [--queue-id Q] [--company C] [--user U]\n"
               "                [--connection DB] [--run-tag T] [--job-params JSON]\n"
               "       rqx-host encode-password   (reads the password on standard input)\n"
               "       rqx-host show-config\n");
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const char* command = argv[1];
  if (std::strcmp(command, "run") == 0) return kvl::host::RunJobCommand(argc - 2, argv + 2);
  if (std::strcmp(command, "encode-password") == 0) {
    return kvl::host::EncodePasswordCommand(argc - 2, argv + 2);
  }
  if (std::strcmp(command, "show-config") == 0) {
    return kvl::host::ShowConfigCommand(argc - 2, argv + 2);
  }
  Usage();
  return 2;
}
