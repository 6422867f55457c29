// The run loop and the end of a run.
//
// The core ends a run through terminate_process, which jumps back into the
// loop.  __builtin_setjmp unwinds nothing: the core's frames are simply
// dropped, so nothing in them may need destroying (process_state.h holds
// everything that does), and the per-run reset closes whatever the run left.
#include "platform/hosted/run.h"

#include <string.h>

#include "platform/hosted/arena.h"
#include "platform/hosted/handles.h"
#include "platform/hosted/output.h"
#include "platform/hosted/process_state.h"
#include "platform/hosted/run_file.h"
#include "platform/program.h"

namespace hosted {

namespace {

void* g_end_of_run[5];
int g_core_status = 0;
int g_runs = 0;

// The start of a run: the first starts from the state of the fresh
// process, each later one sets it afresh; then the argument becomes the
// run's file and the command tail.  Its frame is gone before the core runs.
// With -o the run's file is the working copy of FILE (output.h); false:
// the run ends before the core starts, reported.  A dry run in place opens
// FILE for reading only (run_file.h); a working copy is the run's own.
bool start_run(const FileArgument& file, const native::RunOptions& options) {
    if (g_runs++ > 0) fresh_process_state();
    const bool output = options.output != nullptr;
    run_file().dry_run = options.dry_run && !output;
    sys::Tail tail;
    if (output) {
        if (!start_output(&tail)) return false;
    } else {
        sys::open_argument(file.system, &tail);
    }
    set_command_tail(tail.data(), tail.size());
    return true;
}

// One run, from start-up with every piece of state set afresh (here, and
// the core in its own start-up) to its end of process.  "-" as FILE is
// standard input, its image for standard output unless -o says otherwise;
// an OUT that is FILE itself makes an in-place run.
int run_file(const FileArgument& file, const native::RunOptions& options) {
    native::RunOptions run = options;
    if (run.output == nullptr && strcmp(file.shown, "-") == 0) run.output = "-";
    if (run.output != nullptr && output_is_input(file, run.output)) run.output = nullptr;
    native::begin_native_run(file.shown, run);
    if (__builtin_setjmp(g_end_of_run) == 0) {
        if (start_run(file, run)) program_entry();
    }
    finish_output();
    close_run_file();
    return native::end_native_run(g_core_status);
}

}  // namespace

int run_files(const FileList& files, const native::RunOptions& options) {
    if (files.count > 1) {
        for (size_t i = 0; i < files.count; ++i)
            if (strcmp(files.at(files, i).shown, "-") == 0)
                return native::usage_error("- (standard input) must be the only FILE");
    }
    arena_keep_for_process();
    int highest = 0;
    for (size_t i = 0; i < files.count; ++i) {
        sys::end_if_interrupted();
        const int status = run_file(files.at(files, i), options);
        if (status > highest) highest = status;
    }
    sys::end_if_interrupted();
    return highest;
}

}  // namespace hosted

namespace dos {

// The end of a run: DOS closes the process's handles, writing back their
// blocks; then back to the loop over the arguments.
void terminate_process(uint8_t status) {
    // Every file is closed now, none of them partly written.
    hosted::close_all_handles();
    sys::release_interruption();
    hosted::g_core_status = status;
    __builtin_longjmp(hosted::g_end_of_run, 1);
}

}  // namespace dos
