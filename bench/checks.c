/* The system calls vcut makes for each file of one call, in its order,
 * around the C programs' rescale, each of its checks switched on by a
 * letter, so that bench/checks.sh can time what each costs:
 *   l  the look at the name before the open (fstatat)
 *   k  the lock (an open file description lock on the whole file)
 *   s  termination signals held from the conversion to the line
 *      (two rt_sigprocmask)
 *   h  the write lease over the write-back (released by the close)
 * Always: open, fstat, the header's and the trailer's pread, the length
 * check (fstat), the pwrite, the close, the line (one write).
 * Usage: checks LETTERS|- FILE... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>


int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int look = strchr(argv[1], 'l') != NULL, lock = strchr(argv[1], 'k') != NULL;
    const int hold = strchr(argv[1], 's') != NULL, lease = strchr(argv[1], 'h') != NULL;
    signal(SIGIO, SIG_IGN);
    sigset_t terminating, previous;
    sigemptyset(&terminating);
    sigaddset(&terminating, SIGINT);
    sigaddset(&terminating, SIGTERM);
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        struct stat st;
        if (look && fstatat(AT_FDCWD, argv[i], &st, 0) != 0) return 1;
        const int fd = open(argv[i], O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 769) return 1;
        if (lock) {
            struct flock l = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
            if (fcntl(fd, F_OFD_SETLK, &l) != 0) return 1;
        }
        unsigned char header[1024], t[769];
        if (pread(fd, header, sizeof header, 0) < 66 || pread(fd, t, 769, st.st_size - 769) != 769) return 1;
        if (t[0] != 12) continue;
        for (int k = 1; k < 769; ++k) t[k] = (unsigned char)((2 * t[k] * 63 + 255) / 510);
        if (hold) sigprocmask(SIG_BLOCK, &terminating, &previous);
        if (lease && fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return 1;
        if (fstat(fd, &st) != 0 || pwrite(fd, t + 1, 768, st.st_size - 768) != 768) return 1;
        status |= close(fd) != 0;
        char line[4096];
        const int n = snprintf(line, sizeof line, "%s demoted.\n", argv[i]);
        if (write(1, line, (size_t)n) != n) status = 1;
        if (hold) sigprocmask(SIG_SETMASK, &previous, NULL);
    }
    return status;
}
