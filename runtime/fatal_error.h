// Raising a numbered run-time error: the fatal error report, then the end of
// the process (both in process.cpp).  This is what the file layer, the
// critical-error handling and the conversion run reach of it; the console
// and the start-up are process.h.
#pragma once

#include <stdint.h>

#include "runtime/run_time_errors.h"

namespace runtime {

// Never returns: writes the fatal error report, then ends the process.  Any
// number may be raised; one without a text of its own is shown as
// "Unprintable error".
[[noreturn]] void raise_run_time_error(uint16_t number);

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

// Remembers the caller of the running file operation, for the address in the
// fatal error report.
extern const void* g_call_site;
#define RUNTIME_NOTE_CALLER() (::runtime::g_call_site = __builtin_return_address(0))

}  // namespace runtime
