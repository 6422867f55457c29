// The hosted library's one state object and the per-run reset.
#include "platform/hosted/process_state.h"

#include <new>

#include "platform/hosted/arena.h"

namespace hosted {

constinit ProcessState g_process;

void fresh_process_state() {
    // The old state's destructor closes every file it owns; the standard
    // handles are not owned.
    g_process.~ProcessState();
    new (&g_process) ProcessState();
    sys::fresh_host_state();
    reset_arena();
}

}  // namespace hosted
