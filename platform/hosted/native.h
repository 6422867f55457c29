// What a tool says on a host system (Linux, Windows): the command line, the
// lines on standard output, the reports on standard error and the exit
// status.  Written once here; each host supplies the writing of a line and
// the name of a system error (system.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/hosted/options.h"
#include "platform/platform.h"

namespace native {

// Reads the command line (UTF-8 on Windows, the bytes given on Linux): the
// options, wherever they stand, into *options and the FILEs' places in argv
// into places (room for argc of them; *file_count say where FILEs are).
// Returns false when the program ends here with *status (help, version, a
// usage error).
bool parse_command_line(int argc, char** argv, RunOptions* options, int* places, size_t* file_count, int* status);
// Room for the places of argc words that lasts for the whole process: small
// (room for SMALL_COMMAND_LINE words), usually the caller's own, or
// else in the arena; nullptr when it has no room, reported (status 2).
constexpr int SMALL_COMMAND_LINE = 64;
int* room_for_places(int argc, int* small);
// A usage error found once the command line was read (a host's wildcards
// made more FILEs than -o takes): the message and the help's pointer on
// standard error.  Returns the exit status, 2.
int usage_error(const char* message);
// A run of the tool over one argument, given exactly as the user typed it.
void begin_native_run(const char* argument, const RunOptions& options);
// The run's exit status, from the core's and what the run reported itself.
int end_native_run(int core_status);

// ---- A run whose image goes to OUT (options.output) ---------------------------
// FILE "-" is standard input, OUT "-" standard output; the lines name them
// so, and go to standard error when the image goes to standard output.
// What the run decided OUT is: nothing (it failed, it was a dry run), the
// image converted, or the image as it is (its palette already in the range
// the tool makes).
enum class OutputOutcome { NONE, CONVERTED, COPIED };
OutputOutcome output_outcome();
// A failure of the run's own work around the conversion (reading FILE,
// making or placing OUT): the report names OUT when about_output, else FILE.
void output_failed(bool about_output, const char* reason);
// OUT is in place: the run's line (the completion line; -v's line for a copy).
void output_placed();

}  // namespace native
