// What a tool says on a host system (Linux, Windows): the command line, the
// lines on standard output, the reports on standard error and the exit
// status.  Written once here; each host supplies the writing of a line and
// the name of a system error (system.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "platform/hosted/options.h"
#include "platform/platform.h"

namespace native {

// Reads the command line (UTF-8 on Windows, the bytes given on Linux): the
// options, wherever they stand, into *options and the FILEs' places in argv
// into *files.  Returns false when the program ends here with *status (help,
// version, a usage error).
bool parse_command_line(int argc, char** argv, RunOptions* options, std::vector<int>* files, int* status);
// A usage error found once the command line was read (a host's wildcards
// made more FILEs than -o takes): the message and the help's pointer on
// standard error.  Returns the exit status, 2.
int usage_error(const char* message);
// A run of the tool over one argument, given exactly as the user typed it.
void begin_native_run(const char* argument, const RunOptions& options);
// The run's exit status, from the core's and what the run reported itself.
int end_native_run(int core_status);

}  // namespace native
