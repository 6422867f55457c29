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
// is set; nullptr clears it.  The hook is cleared as it starts, so a run-time
// error inside it does not run it again unless the hook has set itself once
// more: then it runs again for that error, nested in the raise, and may go on
// past what failed.  When the hook met a failure (raised inside it, or noted
// by note_hook_failure), two reports follow once it returns: the error that
// started the hook, then the first failure of the hook.
using FatalErrorHook = void (*)();
void set_fatal_error_hook(FatalErrorHook hook);
// A failure the running hook went on from, with the call site it names; only
// the hook's first failure is kept, and outside the hook nothing is noted.
void note_hook_failure(uint16_t number, const void* location);

// While set, a critical error in a disk write is answered "ignore" instead
// of abandoning the call: DOS drops what it could not write, the sectors
// keep what the disk held, and the failure is noted for the running hook.
// For the hook that puts a file back; reset by start-up.
void set_unwritable_writes_dropped(bool on);
// Disk reset (0Dh) with every critical error of it answered "ignore": the
// buffers DOS can write reach the disk, those it cannot are dropped, so that
// no later call meets them again.  Nothing is raised or noted.
void drop_unwritable_buffers();

// Remembers the caller of the running file operation, for the address in the
// fatal error report.
extern const void* g_call_site;
#define RUNTIME_NOTE_CALLER() (::runtime::g_call_site = __builtin_return_address(0))

}  // namespace runtime
