/* Runs a sequence of commands, in turn, a number of times, and prints the
 * wall-clock seconds it took; the measuring adds no shell in between.  Each
 * command must end with status 0, or with any status after -a (whose
 * messages then go to /dev/null with the output).
 * Usage: spawn_loop [-a] COUNT -- CMD ARGS... [-- CMD ARGS...]... */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>

extern char** environ;

int main(int argc, char** argv) {
    int any_status = argc > 1 && strcmp(argv[1], "-a") == 0;
    if (any_status) {
        --argc;
        ++argv;
    }
    if (argc < 4) return 2;
    long count = atol(argv[1]);
    char*** commands = malloc(argc * sizeof *commands);
    if (!commands) return 2;
    int n = 0;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            if (i + 1 < argc) commands[n++] = &argv[i + 1];
        }
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    if (any_status) posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long k = 0; k < count; ++k) {
        for (int c = 0; c < n; ++c) {
            pid_t pid;
            int status;
            if (posix_spawn(&pid, commands[c][0], &quiet, NULL, commands[c], environ) != 0) return 1;
            if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || (!any_status && WEXITSTATUS(status) != 0)) {
                fprintf(stderr, "%s failed\n", commands[c][0]);
                return 1;
            }
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%.6f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
    return 0;
}
