// The DOS console and keyboard on a host that has neither.
//
// The core writes the DOS program's console: cells of the text screen, 06h
// characters, bytes to handle 1, and it reads one key for its exit prompt.
// A host program shows none of that: its own lines come from the run's notes
// (native.cpp).  The video services answer as an 80 x 25 colour text
// screen, and both standard handles are reported as redirected (handles.cpp),
// so the core never waits for a key.
#include "platform/hosted/process_state.h"

namespace dos {

using hosted::g_process;

void direct_console_output(uint8_t) {}

uint8_t flush_and_read_key() { return 0; }

VideoMode video_get_mode() { return VideoMode{3, 80}; }
uint8_t video_get_rows_minus_one() { return 24; }
CursorState video_get_cursor() { return g_process.cursor; }
void video_set_cursor_shape(uint16_t shape) { g_process.cursor.shape = shape; }
void video_set_cursor_position(uint8_t row, uint8_t column) {
    g_process.cursor.row = row;
    g_process.cursor.column = column;
}
void video_scroll_up(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void video_write_char(uint8_t, uint8_t) {}
void screen_store(uint16_t, uint16_t, uint8_t, uint8_t) {}

}  // namespace dos
