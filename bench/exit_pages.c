/* What a program has mapped when it ends: it runs under ptrace, stopped on
 * its way out (PTRACE_O_TRACEEXIT) while its memory is still there, and
 * /proc tells its resident pages (smaps_rollup's Rss: the pages its page
 * tables map, those the kernel maps around a fault included) and its
 * address space (status's VmSize); its minor page faults come from the
 * rusage of its end.  One line:
 *   RESIDENT_PAGES MAPPED_PAGES MINOR_FAULTS STATUS
 * Standard output and error of the program go to /dev/null.
 * Usage: exit_pages PROGRAM ARGS... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* The KiB figure of the line of /proc/PID/FILE that starts with key. */
static long kib(pid_t pid, const char* file, const char* key) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
    FILE* f = fopen(path, "r");
    long value = -1;
    size_t n = strlen(key);
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0) value = atol(line + n);
    if (f) fclose(f);
    return value;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    pid_t pid = fork();
    if (pid < 0) return perror("fork"), 2;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status;
    struct rusage usage;
    long resident = -1, mapped = -1;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 2;  /* the exec's stop */
    ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, 0, 0);
    for (;;) {
        if (wait4(pid, &status, 0, &usage) != pid) return 2;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        int signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            resident = kib(pid, "smaps_rollup", "Rss:");
            mapped = kib(pid, "status", "VmSize:");
        } else if (WIFSTOPPED(status)) {
            signal = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, 0, signal);
    }
    long page = sysconf(_SC_PAGESIZE) / 1024;
    printf("%ld %ld %ld %d\n", resident / page, mapped / page, usage.ru_minflt,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
