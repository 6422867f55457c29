// The run's file and the binding of the tail's spelling to it.
#include "platform/hosted/run_file.h"

#include "platform/hosted/errors.h"
#include "platform/hosted/process_state.h"

namespace hosted {

RunFile& run_file() { return g_process.run; }

void bind_run_name(std::string name, std::string form) {
    RunFile& run = g_process.run;
    run.bound = true;
    run.name = static_cast<std::string&&>(name);
    run.form = static_cast<std::string&&>(form);
}

// A file that another program resized under the run's changes is not the
// run's file any more: nothing reaches it again.
dos::DosError run_file_reachable() {
    return g_process.run.changed_elsewhere ? fail(dos::ERROR_FILE_NOT_FOUND) : dos::DOS_OK;
}

}  // namespace hosted
