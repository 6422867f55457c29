// What a tool says on a host system (Linux, Windows): the command line, the
// lines on standard output, the reports on standard error and the exit
// status.  Written once here; each host supplies the writing of a line and
// the name of a system error.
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

// ---- The DOS machine the hosts keep alike (machine.cpp) ---------------------------
// The command tail the core reads (at most 127 bytes; the CR is added).
void set_command_tail(const char* text, size_t length);
// Back to the machine of a fresh process: an empty tail, the vector table as
// at start-up, break checking off.
void reset_machine();
// Does the int 24h vector hold the host's critical-error entry?
bool critical_vector_is_ours();

// ---- Supplied by each host -------------------------------------------------------
// Writes the bytes of one whole line (its line end included) to standard
// output (stream 1) or standard error (stream 2): 0, or the system's error.
int write_stream(int stream, const char* data, size_t count);
// The system's text for an error write_stream returned.
const char* error_text(int error);
// The line end: "\n" on Linux, "\r\n" on Windows.
extern const char LINE_END[];
// Where the full documentation is, for the help's last line; TOOL in it
// stands for the tool's name ("man TOOL" on Linux).
extern const char MANUAL[];
// The help's lines for the host's own spellings of the options, each ended by
// a line feed ("" on Linux, "/?" on Windows); they stand for the help's line
// HOST_OPTIONS.
extern const char HOST_OPTIONS[];
// Are the host's own spellings of the options (/n, /? ...) options too?
extern const bool SLASH_OPTIONS;

}  // namespace native
