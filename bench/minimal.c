/* The yardstick: the same 256-colour conversion as vcut / vwiden, done with
 * one read of the trailer and one write of the palette.
 * Usage: minimal FILE n|w */
#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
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
    return close(fd) != 0;
}
