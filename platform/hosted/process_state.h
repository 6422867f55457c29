// The hosted library's state of a process, in one object: the DOS machine
// the core sees, the console's cursor, the handle table, the run's file, the
// extended error and the find record.  A fresh object is the state of a
// fresh process: the run loop (run.cpp) puts one in place for every run
// after the first, closing every file the old one held.
//
// Nothing here lives in a service's stack frame: a critical error leaves
// those frames for good (the handler's abandon does not return), so no
// object there may need destroying.
#pragma once

#include <stdint.h>

#include "platform/hosted/handles.h"
#include "platform/hosted/run_file.h"
#include "platform/platform.h"

namespace hosted {

// The part of the DOS machine a host keeps for the core (machine.cpp).  The
// vector table holds what a program reads back, nothing more: there are no
// interrupts to dispatch.
struct Machine {
    char tail[128] = {'\r'};
    bool vectors_ready = false;
    dos::InterruptVector vectors[256] = {};
    uint8_t break_checking = 0;
};

// What every run touches first, the handle table last: a run that uses a
// few handles touches few of its pages.
struct ProcessState {
    Machine machine;
    dos::CursorState cursor{0, 0, 0x0607};
    uint16_t extended_error = 0;
    sys::Error reason = 0;  // behind the last failure (errors.h)
    dos::FindRecord* transfer = nullptr;  // 1Ah's find record
    RunFile run;
    Handle handles[HANDLE_COUNT];
};

extern ProcessState g_process;

// Back to the state of a fresh process, the host's own included
// (sys::fresh_host_state).
void fresh_process_state();

// The command tail the core reads (at most 127 bytes; the CR is added).
void set_command_tail(const char* text, size_t length);
// Does the int 24h vector hold the host's critical-error entry?
bool critical_vector_is_ours();

}  // namespace hosted
