// Start-up, the console, the fatal error report and the end of the process.
#pragma once

#include <stdint.h>

#include "runtime/run_time_errors.h"
#include "runtime/text.h"

namespace runtime {

// Runs the start-up checks and sets up the console; returns only when all
// passed.  module_name (at most 8 characters) is shown by the fatal error report.
void start_up(const char* module_name);
// Clears what the critical-error handling remembers; part of start-up, so
// that a host running several arguments in one process starts each afresh.
void reset_critical_state();

void print_text(Text text);
void print_line(Text text);

// Never returns: writes the fatal error report, then ends the process.  Any
// number may be raised; one without a text of its own is shown as
// "Unprintable error".
[[noreturn]] void raise_run_time_error(uint16_t number);
[[noreturn]] void end_program();

// A hook run once, before the report, when a run-time error is raised while it
// is set; a run-time error inside the hook does not run it again, and two
// reports follow: the error that started the hook, then the one inside it.
// nullptr clears it.
using FatalErrorHook = void (*)();
void set_fatal_error_hook(FatalErrorHook hook);

// Remembers the caller of the running file operation, for the address in the
// fatal error report.
extern const void* g_call_site;
#define RUNTIME_NOTE_CALLER() (::runtime::g_call_site = __builtin_return_address(0))

}  // namespace runtime
