// The host program's start.  Each argument is one run of the tool, exactly as
// if the program had been started once per argument: the core ends its
// process through terminate_process, so each argument gets a process of its
// own, one after another.  The exit status is the highest of theirs.  No
// argument is the empty command tail.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host/host_internal.h"

namespace {

// A termination signal that came while a run was going on: that run acts on
// it (it holds signals only while its file could be cut) and the arguments
// after it are not started.
volatile sig_atomic_t g_signal = 0;
void note_signal(int number) { g_signal = number; }
const int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void run(const char* argument) {
    hostplat::record_argument(argument);
    program_entry();
}

[[noreturn]] void end_as_killed(int number) {
    signal(number, SIG_DFL);
    raise(number);
    _exit(128 + number);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc <= 2) run(argc == 2 ? argv[1] : nullptr);
    struct sigaction noting = {}, previous[4];
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    for (int i = 0; i < 4; ++i) sigaction(TERMINATION_SIGNALS[i], &noting, &previous[i]);
    int highest = 0;
    for (int i = 1; i < argc && g_signal == 0; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            for (int k = 0; k < 4; ++k) sigaction(TERMINATION_SIGNALS[k], &previous[k], nullptr);
            run(argv[i]);
        }
        if (child < 0) return 1;
        int status = 0;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return 1;
        }
        if (WIFSIGNALED(status)) end_as_killed(WTERMSIG(status));
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        if (code > highest) highest = code;
    }
    if (g_signal != 0) end_as_killed(g_signal);
    return highest;
}
