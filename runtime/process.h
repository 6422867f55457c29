// Start-up, the console and the end of the process.  The fatal error report,
// which ends it too, is raised through fatal_error.h.
#pragma once

#include <stdint.h>

#include "runtime/text.h"

namespace runtime {

// Runs the start-up checks and sets up the console; returns only when all
// passed.  module_name (at most 8 characters) is shown by the fatal error report.
void start_up(const char* module_name);

void print_text(Text text);
void print_line(Text text);

// The end of a run: every file closed, what start-up changed put back.
[[noreturn]] void end_program();

}  // namespace runtime
