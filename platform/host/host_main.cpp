// The host program's start: the options, then one run of the tool per file
// argument, exactly as if the program had been started once per argument.
// The exit status is the highest of the runs'.
#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/host_internal.h"

namespace {

// The core ends a run through terminate_process, which comes back here.
sigjmp_buf g_end_of_run;
int g_core_status = 0;

int run_argument(const char* argument, const hostplat::RunOptions& options) {
    hostplat::begin_native_run(argument, options);
    if (sigsetjmp(g_end_of_run, 0) == 0) {
        hostplat::record_argument(argument);
        program_entry();
    }
    return hostplat::end_native_run(g_core_status);
}

// A termination signal that came while a run was going on: that run acts on
// it (it holds signals only while its file could be cut) and the arguments
// after it are not started.
volatile sig_atomic_t g_signal = 0;
void note_signal(int number) { g_signal = number; }
const int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void end_as_killed(int number) {
    signal(number, SIG_DFL);
    raise(number);
    _exit(128 + number);
}

// Each run of several gets a process of its own, so that it starts from a
// fresh machine.
int run_in_child(const char* argument, const hostplat::RunOptions& options, struct sigaction* previous) {
    const pid_t child = fork();
    if (child == 0) {
        for (int k = 0; k < 4; ++k) sigaction(TERMINATION_SIGNALS[k], &previous[k], nullptr);
        _exit(run_argument(argument, options));
    }
    if (child < 0) return 1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFSIGNALED(status)) end_as_killed(WTERMSIG(status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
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
    int status = 0;
    const int first = hostplat::parse_command_line(argc, argv, &options, &status);
    if (first < 0) return status;
    hostplat::start_process();
    if (first == argc - 1) return run_argument(argv[first], options);

    struct sigaction noting = {}, previous[4];
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(TERMINATION_SIGNALS[i], &noting, &previous[i]);
    int highest = 0;
    for (int i = first; i < argc && g_signal == 0; ++i) {
        const int code = run_in_child(argv[i], options, previous);
        if (code > highest) highest = code;
    }
    if (g_signal != 0) end_as_killed(g_signal);
    return highest;
}
