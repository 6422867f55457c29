// What a tool says on a host system (Linux, Windows): the command line, the
// lines on standard output, the reports on standard error and the exit
// status.  Written once here; each host supplies the writing of a line and
// the name of a system error (system.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

namespace native {

struct RunOptions {
    bool verbose = false;  // a line for every file, converted or not
    bool dry_run = false;  // every decision, nothing written
};

// Reads the options in front of the first file name (UTF-8 on Windows, the
// bytes given on Linux).  Returns the index of the first file name, or -1
// when the program ends here with *status (help, version, a usage error).
int parse_command_line(int argc, char** argv, RunOptions* options, int* status);
// A run of the tool over one argument, given exactly as the user typed it.
void begin_native_run(const char* argument, const RunOptions& options);
// The run's exit status, from the core's and what the run reported itself.
int end_native_run(int core_status);

}  // namespace native
