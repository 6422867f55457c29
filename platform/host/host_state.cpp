// The Linux host's one state object, and its part of the per-run reset.
#include "platform/host/host_files.h"
#include "platform/hosted/process_state.h"

#include <new>

namespace hostplat {

constinit HostFiles g_files;

void reset_file_services() { hosted::fresh_process_state(); }

}  // namespace hostplat

namespace sys {

void fresh_host_state() {
    // The old state's destructor closes every descriptor it owns.
    hostplat::g_files.~HostFiles();
    new (&hostplat::g_files) hostplat::HostFiles();
}

}  // namespace sys
