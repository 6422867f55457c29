// The hosted library's one state object and the per-run reset.
#include "platform/hosted/process_state.h"

#include <string.h>

#include "platform/hosted/arena.h"

namespace hosted {

constinit ProcessState g_process;

void ProcessState::reset() {
    memset(machine.tail, 0, sizeof machine.tail);
    machine.tail[0] = '\r';
    memset(machine.vectors_set, 0, sizeof machine.vectors_set);
    machine.break_checking = 0;
    cursor = dos::CursorState{0, 0, 0x0607};
    // Dropping a record closes the file it owns; the standard handles are
    // not owned.
    for (int i = 0; i < handles_touched; ++i) handles[i] = Handle();
    handles_touched = 0;
    run = RunFile();
    extended_error = 0;
    reason = 0;
    transfer = nullptr;
}

void fresh_process_state() {
    g_process.reset();
    sys::fresh_host_state();
    reset_arena();
}

}  // namespace hosted
