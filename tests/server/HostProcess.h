// rqx-host run as a process, as an administrator or a scheduler runs it.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kvl::testing {

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command; its standard output in `out`, its exit status in
// `status` (-1 when it did not exit normally).
inline HostRun RunShell(const std::string& command) {
  HostRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs `environment` rqx-host `arguments` (both already quoted for the shell);
// standard error goes through a file in `scratchFolder`.
inline HostRun RunHost(const std::string& scratchFolder, const std::string& arguments,
                       const std::string& environment = "") {
  const std::string errFile = scratchFolder + "/stderr.txt";
  HostRun run = RunShell(environment + " " + std::string(KVL_BUILD_BIN_DIR) + "/rqx-host " +
                         arguments + " 2>" + errFile);
  run.err = ReadWholeFile(errFile);
  return run;
}

}  // namespace kvl::testing
