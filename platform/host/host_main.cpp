// The host program's start: the options, then one run of the tool per file
// argument, one after another in this process, exactly as if the program had
// been started once per argument.  The exit status is the highest of the
// runs'.
#include <setjmp.h>
#include <signal.h>

#include <vector>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"
#include "platform/program.h"

namespace {

// The core ends a run through terminate_process, which comes back here.
sigjmp_buf g_end_of_run;
int g_core_status = 0;
int g_runs = 0;

// One run, from start-up with every piece of state set afresh (the file
// services here, the core in its own start-up) to its end of process.
int run_argument(const char* argument, const hostplat::RunOptions& options) {
    hostplat::begin_native_run(argument, options);
    if (sigsetjmp(g_end_of_run, 0) == 0) {
        // The file services start the process in their fresh state; each
        // later run sets them afresh.
        if (g_runs++ > 0) {
            hostplat::reset_file_services();
            native::reset_machine();
        }
        hostplat::record_argument(argument);
        program_entry();
    }
    return hostplat::end_native_run(g_core_status);
}

}  // namespace

namespace dos {

// The end of a run: DOS closes the process's handles, writing back their
// buffers; then back to the loop over the arguments.
void terminate_process(uint8_t status) {
    hostplat::close_all_handles();
    hostplat::release_signals_if_clean();
    g_core_status = status;
    siglongjmp(g_end_of_run, 1);
}

}  // namespace dos

int main(int argc, char** argv) {
    hostplat::RunOptions options;
    std::vector<int> files;
    int status = 0;
    if (!hostplat::parse_command_line(argc, argv, &options, &files, &status)) return status;
    hostplat::start_process();
    // A termination signal keeps its usual effect: it ends the run going on
    // (which holds signals only while its file could be cut) and with it
    // the process, so no later argument is started.
    int highest = 0;
    for (const int i : files) {
        const int code = run_argument(argv[i], options);
        if (code > highest) highest = code;
    }
    return highest;
}
