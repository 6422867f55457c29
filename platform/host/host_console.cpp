// Standard output, the text screen and the keyboard on a host terminal.
//
// There is no screen memory to write into.  When standard output is a
// terminal, the cells the program stores are drawn at the terminal's cursor:
// the program's rows and columns are followed with cursor motion, a move to a
// lower row is a line feed (the terminal scrolls by itself), and a scroll of
// the program's text window only tells the model that the rows moved up.  The
// program's own column logic (fit test, wrap at 80, line ends) therefore comes
// out on the terminal exactly as it computed it.  The cursor is never moved
// above the row it stands on, so nothing already shown is overwritten.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/host_internal.h"

namespace hostplat {

namespace {

uint8_t g_out[4096];
uint32_t g_out_used = 0;

StdHandle g_std[3];

// The terminal model: where the program believes the hardware cursor is, and
// where the terminal's cursor is in the program's rows and columns.
struct Terminal {
    uint8_t cursor_row = 0;
    uint8_t cursor_column = 0;
    uint16_t shape = 0x0607;
    int row = 0;     // the terminal's cursor, in program rows
    int column = 0;  // 80 after the last column: the terminal wraps at the next character
    bool cursor_hidden = false;
};
Terminal g_term;

constexpr uint16_t HIDDEN_CURSOR = 0x2707;
constexpr int SCREEN_COLUMNS = 80;

bool terminal_out() { return std_handle(1).terminal; }

void out_text(const char* s) { out_bytes(s, uint32_t(strlen(s))); }

// Brings the terminal's cursor to (row, column) of the program's screen.
void move_to(int row, int column) {
    // A row above the terminal's cursor has scrolled away or been written
    // over by output that bypassed the screen (the fatal error report): stay.
    if (row < g_term.row) return;
    if (row > g_term.row) {
        for (int i = g_term.row; i < row; ++i) out_text("\r\n");
        g_term.row = row;
        g_term.column = 0;
    }
    if (column != g_term.column) {
        out_text("\r");
        if (column > 0) {
            char seq[16];
            const int n = snprintf(seq, sizeof seq, "\x1b[%dC", column);
            out_bytes(seq, uint32_t(n));
        }
        g_term.column = column;
    }
}

// A key read puts the terminal into a no-echo, one-key mode; these put it
// back when a signal ends the process during the wait.
struct termios g_saved_termios;
volatile sig_atomic_t g_termios_changed = 0;

void restore_on_signal(int signal_number) {
    if (g_termios_changed) tcsetattr(0, TCSANOW, &g_saved_termios);
    if (g_term.cursor_hidden) {
        static const char show[] = "\x1b[?25h";
        (void)!write(1, show, sizeof show - 1);
    }
    // SA_RESETHAND has put the default action back: end as that signal would.
    raise(signal_number);
}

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
            if (s.character_device) {
                // /dev/null and its kin (major 1) are no terminal: skip the ioctl.
                s.null_device = major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
                s.terminal = major(st.st_rdev) != 1 && isatty(fd);
            }
        }
    }
    return s;
}

void out_flush() {
    uint32_t done = 0;
    while (done < g_out_used) {
        const ssize_t w = write(1, g_out + done, g_out_used - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // standard output is gone: nothing can be shown
        done += uint32_t(w);
    }
    g_out_used = 0;
}

void out_bytes(const void* data, uint32_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        if (g_out_used == sizeof g_out) out_flush();
        const uint32_t n = count < sizeof g_out - g_out_used ? count : uint32_t(sizeof g_out - g_out_used);
        memcpy(g_out + g_out_used, p, n);
        g_out_used += n;
        p += n;
        count -= n;
    }
}

void console_note_bytes(const uint8_t* data, uint32_t count) {
    if (!terminal_out()) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t c = data[i];
        if (c == '\r') {
            g_term.column = 0;
        } else if (c == '\n') {
            ++g_term.row;
        } else if (c == '\b') {
            if (g_term.column > 0) --g_term.column;
        } else if (c >= 32) {
            if (g_term.column >= SCREEN_COLUMNS) {
                ++g_term.row;
                g_term.column = 0;
            }
            ++g_term.column;
        }
    }
}

void console_restore_terminal() {
    if (terminal_out() && g_term.cursor_hidden) {
        out_text("\x1b[?25h");
        g_term.cursor_hidden = false;
    }
}

}  // namespace hostplat

namespace dos {

using namespace hostplat;

void direct_console_output(uint8_t character) {
    out_bytes(&character, 1);
    console_note_bytes(&character, 1);
}

uint8_t flush_and_read_key() {
    out_flush();
    release_signals_if_clean();
    uint8_t key = 0;
    const bool terminal = std_handle(0).terminal;
    if (terminal && tcgetattr(0, &g_saved_termios) == 0) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = restore_on_signal;
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        struct sigaction previous[4];
        const int signals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
        for (int i = 0; i < 4; ++i) sigaction(signals[i], &sa, &previous[i]);
        struct termios raw = g_saved_termios;
        // One key, no echo, and Ctrl-C is a key like any other (no break check).
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        g_termios_changed = 1;
        // TCSAFLUSH discards the type-ahead.
        tcsetattr(0, TCSAFLUSH, &raw);
        while (read(0, &key, 1) < 0 && errno == EINTR) {
        }
        tcsetattr(0, TCSANOW, &g_saved_termios);
        g_termios_changed = 0;
        for (int i = 0; i < 4; ++i) sigaction(signals[i], &previous[i], nullptr);
    } else if (std_handle(0).open) {
        // Redirected input: the next byte, if there is one.
        while (read(0, &key, 1) < 0 && errno == EINTR) {
        }
    }
    return key;
}

VideoMode video_get_mode() { return VideoMode{3, 80}; }

uint8_t video_get_rows_minus_one() { return 24; }

CursorState video_get_cursor() { return CursorState{g_term.cursor_row, g_term.cursor_column, g_term.shape}; }

void video_set_cursor_shape(uint16_t shape) {
    g_term.shape = shape;
    if (!terminal_out()) return;
    const bool hide = shape == HIDDEN_CURSOR;
    if (hide != g_term.cursor_hidden) {
        out_text(hide ? "\x1b[?25l" : "\x1b[?25h");
        g_term.cursor_hidden = hide;
    }
}

void video_set_cursor_position(uint8_t row, uint8_t column) {
    g_term.cursor_row = row;
    g_term.cursor_column = column;
    if (terminal_out()) move_to(row, column);
}

void video_scroll_up(uint8_t top, uint8_t, uint8_t bottom, uint8_t, uint8_t) {
    // The terminal scrolls when the next line feed reaches its bottom; here
    // only the rows the model knows move up by one.
    if (bottom > top) --g_term.row;
}

void video_write_char(uint8_t character, uint8_t) {
    if (!terminal_out()) return;
    move_to(g_term.cursor_row, g_term.cursor_column);
    if (g_term.column >= SCREEN_COLUMNS) return;
    out_bytes(&character, 1);
    ++g_term.column;
}

void screen_store(uint16_t, uint16_t offset, uint8_t character, uint8_t) {
    // Without a terminal there is no screen to show the cell on.
    if (!terminal_out()) return;
    const int row = offset / (2 * SCREEN_COLUMNS);
    const int column = (offset / 2) % SCREEN_COLUMNS;
    move_to(row, column);
    const uint8_t shown = character < 32 || character == 127 ? uint8_t(' ') : character;
    out_bytes(&shown, 1);
    ++g_term.column;
}

}  // namespace dos
