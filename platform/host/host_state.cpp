// The Linux host's one state object, and its part of the per-run reset.
#include "platform/host/host_files.h"
#include "platform/hosted/process_state.h"

namespace hostplat {

constinit HostFiles g_files;

void HostFiles::reset() {
    root.reset();
    root_path.clear();
    root_chosen = false;
    cwd_known = cwd_ok = cwd_dos_known = cwd_dos_ok = false;
    cwd.clear();
    cwd_dos.clear();
    run = RunEntry();
    target = Target();
    for (int i = 0; i < pending_touched; ++i) pending_of[i] = PendingFile();
    pending_touched = 0;
    pending_closed = PendingFile();
    opening.reset();
    // The matches live in the arena, which the per-run reset empties.
    found = nullptr;
    found_count = 0;
    found_next = 0;
    finding = false;
    found_mark = 0;
}

void reset_file_services() { hosted::fresh_process_state(); }

}  // namespace hostplat

namespace sys {

void fresh_host_state() { hostplat::g_files.reset(); }

}  // namespace sys
