// The commands of rqx-host. Each takes the arguments after the command word and
// returns the process exit status.
#pragma once

namespace kvl::host {

// rqx-host run LIBRARY [options]: loads a job library and runs it once.
int RunJobCommand(int argc, char** argv);
// rqx-host encode-password: reads a password on standard input, prints its scrambled form.
int EncodePasswordCommand(int argc, char** argv);
// rqx-host show-config: prints what the server configuration loads.
int ShowConfigCommand(int argc, char** argv);

}  // namespace kvl::host
