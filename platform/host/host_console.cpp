// The DOS console and keyboard on a host that has neither.
//
// The core writes the DOS program's console: cells of the text screen, 06h
// characters, bytes to handle 1, and it reads one key for its exit prompt.
// A host program shows none of that: its own lines come from the run's notes
// (platform/native).  The video services answer as an 80 x 25 colour text
// screen, and both standard handles are reported as redirected, so the core
// never waits for a key.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/host/host_internal.h"

namespace hostplat {

namespace {

StdHandle g_std[3];
dos::CursorState g_cursor{0, 0, 0x0607};

}  // namespace

const StdHandle& std_handle(int fd) {
    StdHandle& s = g_std[fd];
    if (!s.known) {
        s.known = true;
        struct stat st;
        if (fstat(fd, &st) == 0) {
            s.open = true;
            s.regular_file = S_ISREG(st.st_mode);
            s.character_device = S_ISCHR(st.st_mode);
            s.null_device = s.character_device && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
        }
    }
    return s;
}


}  // namespace hostplat

namespace dos {

void direct_console_output(uint8_t) {}

uint8_t flush_and_read_key() { return 0; }

VideoMode video_get_mode() { return VideoMode{3, 80}; }
uint8_t video_get_rows_minus_one() { return 24; }
CursorState video_get_cursor() { return hostplat::g_cursor; }
void video_set_cursor_shape(uint16_t shape) { hostplat::g_cursor.shape = shape; }
void video_set_cursor_position(uint8_t row, uint8_t column) {
    hostplat::g_cursor.row = row;
    hostplat::g_cursor.column = column;
}
void video_scroll_up(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void video_write_char(uint8_t, uint8_t) {}
void screen_store(uint16_t, uint16_t, uint8_t, uint8_t) {}

}  // namespace dos
