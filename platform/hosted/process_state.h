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
    // A vector a program has set, and what it set; every other holds its
    // start value (machine.cpp).
    uint32_t vectors_set[8] = {};
    dos::InterruptVector vectors[256] = {};
    uint8_t break_checking = 0;
};

// The handle table first, so that a handle's record is the object's address
// plus the handle number shifted: the fast transfer paths, which run for
// every byte, compute nothing else (behind anything else the compiler
// computes the record twice).  A run that uses a few handles still touches
// few of the table's pages, and every one of them once a process.
struct ProcessState {
    Handle handles[HANDLE_COUNT];
    int handles_touched = 0;  // the records from here on are as a fresh process has them
    Machine machine;
    dos::CursorState cursor{0, 0, 0x0607};
    uint16_t extended_error = 0;
    sys::Error reason = 0;  // behind the last failure (errors.h)
    dos::FindRecord* transfer = nullptr;  // 1Ah's find record
    RunFile run;

    // Back to the state of a fresh process, putting back what a run changed
    // (and closing every file it owns) rather than building it all anew.
    void reset();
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
