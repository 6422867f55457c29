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

void bind_run_name(const sys::Tail& name, const sys::Tail& form) {
    RunFile& run = g_process.run;
    run.bound = true;
    run.name = name;
    run.form = form;
}

// A file that another program resized under the run's changes is not the
// run's file any more: nothing reaches it again.
dos::DosError run_file_reachable() {
    const RunFile& run = g_process.run;
    return run.changed_elsewhere || run.closed ? fail(dos::ERROR_FILE_NOT_FOUND) : dos::DOS_OK;
}

sys::Error close_converted_run_file() {
    RunFile& run = g_process.run;
    run.closed = true;
    return sys::close_file(run.file.release());
}

// The times go back only when the file holds exactly what it held when it
// was opened, at its length then, and no other program changed it; setting
// them may be refused (another user's file), which changes nothing else.
// Last of all, after every read of the run: a read would set the access
// time again.
void close_run_file() {
    RunFile& run = g_process.run;
    int64_t size = 0;
    if (run.file && run.times_known && !run.changed_elsewhere && g_run_changes.put_back() &&
        sys::length(run.file.get(), &size) == 0 && size == run.size) {
        (void)sys::set_file_times(run.file.get(), run.times);
    }
    run.file.reset();
}

}  // namespace hosted
