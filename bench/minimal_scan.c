/* The kernel's own cost of a name that needs the directory: the directory
 * "." is read once with getdents64 (the buffer the tools use), then the file
 * is converted as by minimal.c.
 * Usage: minimal_scan FILE n|w */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    static char buffer[32768] __attribute__((aligned(8)));
    int dir = open(".", O_RDONLY | O_DIRECTORY);
    if (dir < 0) return 1;
    long entries = 0;
    for (;;) {
        ssize_t n = getdents64(dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n; at += ((struct dirent64*)(buffer + at))->d_reclen) ++entries;
    }
    close(dir);
    int fd = open(argv[1], O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 769) return 1;
    unsigned char t[769];
    if (pread(fd, t, 769, st.st_size - 769) != 769 || t[0] != 12) return 0;
    int narrow = argv[2][0] == 'n', high = 0;
    for (int i = 1; i < 769; ++i) high |= t[i] > 63;
    if (narrow != high) return 0;
    for (int i = 1; i < 769; ++i) {
        t[i] = (unsigned char)nearbyint(narrow ? t[i] * 63.0 / 255.0 : t[i] * 255.0 / 63.0);
    }
    if (pwrite(fd, t + 1, 768, st.st_size - 768) != 768) return 1;
    return close(fd) != 0 || entries < 0;
}
