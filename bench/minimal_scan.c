/* The kernel's own cost of a name that needs the directory: the directory
 * "." is read once with getdents64 (the buffer the tools use), then the file
 * is converted as by minimal.c; with s, nothing more: the cost of finding
 * that a name is missing.
 * Usage: minimal_scan FILE n|w|s */
#define _GNU_SOURCE
#include <dirent.h>

#include "convert.h"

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
    if (argv[2][0] == 's') return entries < 0;
    return convert(argv[1], argv[2]) != 0 || entries < 0;
}
