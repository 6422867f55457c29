/* The conversion both yardsticks end with: one read of the 256-colour
 * trailer, the rescale, one write of the palette.  Returns the exit status. */
#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

static int convert(const char* name, const char* how) {
    int fd = open(name, O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 769) return 1;
    unsigned char t[769];
    if (pread(fd, t, 769, st.st_size - 769) != 769 || t[0] != 12) return 0;
    int narrow = how[0] == 'n', high = 0;
    for (int i = 1; i < 769; ++i) high |= t[i] > 63;
    if (narrow != high) return 0;
    for (int i = 1; i < 769; ++i) {
        t[i] = (unsigned char)nearbyint(narrow ? t[i] * 63.0 / 255.0 : t[i] * 255.0 / 63.0);
    }
    if (pwrite(fd, t + 1, 768, st.st_size - 768) != 768) return 1;
    return close(fd) != 0;
}
