// The run's file and the binding of the tail's spelling to it.
#include "platform/hosted/run_file.h"

#include "platform/hosted/errors.h"
#include "platform/hosted/process_state.h"

namespace hosted {

namespace {

ChangeRecord g_run_changes;

}  // namespace

RunFile& run_file() { return g_process.run; }

ChangeRecord& run_file_changes() { return g_run_changes; }

void take_run_file(sys::File file, int64_t size, const sys::FileTimes* times) {
    RunFile& run = g_process.run;
    run.file = static_cast<sys::File&&>(file);
    run.size = size;
    run.size_fresh = true;
    run.times_known = times != nullptr;
    if (times != nullptr) run.times = *times;
    g_run_changes.reset();
}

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

// The times go back only when the file holds exactly what it held when it
// was opened, at its length then, and no other program changed it; setting
// them may be refused (another user's file), which changes nothing else.
void settle_run_file(int64_t on_disk) {
    RunFile& run = g_process.run;
    ChangeRecord& changes = g_run_changes;
    if (!changes.written || !changes.put_back() || on_disk != run.size || run.changed_elsewhere || !run.times_known) {
        return;
    }
    if (sys::set_file_times(run.file.get(), run.times) == 0) changes.written = false;
}

void close_run_file() { g_process.run.file.reset(); }

}  // namespace hosted
