#include "runtime/process.h"

#include "platform/platform.h"
#include "runtime/critical.h"
#include "runtime/fatal_error.h"
#include "runtime/file_table.h"

namespace runtime {

const void* g_call_site = nullptr;

namespace {

constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;
constexpr uint8_t NORMAL_ATTRIBUTE = 0x07;
constexpr uint16_t HIDDEN_CURSOR = 0x2707;

struct Console {
    uint8_t row;      // 1-based
    uint8_t column;   // 1-based
    uint8_t width;    // W
    uint8_t rows;     // R; the text window is rows 1 to R - 1
    uint8_t mode;
    bool used;
    bool scroll_pending;  // the cursor was on the bottom row at start-up
    uint16_t saved_shape;
    bool stdin_redirected;
    bool stdout_redirected;
    uint16_t output_column;  // redirected standard output, 1-based
};

struct ProcessState {
    const char* module_name;
    uint16_t error_state;  // 0, a run-time error number, or a system message code
    uint16_t first_error;  // the error that started the fatal error hook
    const void* first_location;
    uint16_t hook_error;   // the first failure the hook met
    const void* hook_location;
    FatalErrorHook hook;
    bool vector_taken;
    dos::InterruptVector saved_vector;
    bool break_saved;
    uint8_t saved_break;
};

Console g_console;
ProcessState g_process;

bool text_mode(uint8_t mode) { return mode <= 3 || mode == 7; }

// ---- The console ----------------------------------------------------------------

void scroll_window() {
    dos::video_scroll_up(0, 0, uint8_t(g_console.rows - 2), uint8_t(g_console.width - 1),
                         NORMAL_ATTRIBUTE);
}

void begin_console_output() {
    if (g_console.used) return;
    g_console.used = true;
    dos::video_set_cursor_shape(HIDDEN_CURSOR);
    if (g_console.scroll_pending) {
        g_console.scroll_pending = false;
        scroll_window();
    }
}

// Moves to column 1 of the next row; below the last row of the text window
// the window scrolls instead and the cursor stays on that row.
void next_row() {
    g_console.column = 1;
    if (g_console.row >= g_console.rows - 1) {
        scroll_window();
        g_console.row = uint8_t(g_console.rows - 1);
    } else {
        ++g_console.row;
    }
}

void console_line_end() {
    begin_console_output();
    next_row();
    dos::video_set_cursor_position(uint8_t(g_console.row - 1), uint8_t(g_console.column - 1));
}

void console_put(uint8_t c) {
    begin_console_output();
    // Every character wraps, control codes included: one written past column
    // W would land in the next row's first cell while the cursor went on
    // counting beyond the edge.
    if (g_console.column > g_console.width) next_row();
    const uint8_t row = uint8_t(g_console.row - 1);
    const uint8_t column = uint8_t(g_console.column - 1);
    if (text_mode(g_console.mode)) {
        const uint16_t segment = g_console.mode == 7 ? 0xB000 : 0xB800;
        const uint16_t offset = uint16_t((row * g_console.width + column) * 2);
        dos::screen_store(segment, offset, c, NORMAL_ATTRIBUTE);
    } else {
        // In graphics modes the BIOS draws the character at the hardware cursor.
        dos::video_set_cursor_position(row, column);
        dos::video_write_char(c, NORMAL_ATTRIBUTE);
    }
    ++g_console.column;
}

void redirected_put(uint8_t c) {
    uint16_t moved = 0;
    // A failing write to standard output has nowhere to be reported.
    (void)dos::write_handle(1, &c, 1, &moved);
}

void redirected_line_end() {
    redirected_put('\r');
    redirected_put('\n');
    g_console.output_column = 1;
}

void line_end() {
    if (g_console.stdout_redirected) {
        redirected_line_end();
    } else {
        console_line_end();
    }
}

void print_item(Text text, bool then_line_end) {
    const uint16_t column = g_console.stdout_redirected ? g_console.output_column : g_console.column;
    if (column > 1 && int(g_console.width) - int(column - 1) < int(text.length)) line_end();
    for (uint16_t i = 0; i < text.length; ++i) {
        const uint8_t c = uint8_t(text.bytes[i]);
        if (g_console.stdout_redirected) {
            redirected_put(c);
            ++g_console.output_column;
        } else {
            console_put(c);
        }
    }
    if (then_line_end) line_end();
}

// ---- The report and the end ------------------------------------------------------

void direct_text(const char* s) {
    while (*s != 0) dos::direct_console_output(uint8_t(*s++));
}

void direct_hex(uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        const uint8_t digit = uint8_t((value >> shift) & 0xF);
        dos::direct_console_output(uint8_t(digit < 10 ? '0' + digit : 'A' + digit - 10));
    }
}

void write_report(uint16_t code, const void* location) {
    (void)dos::note_run(dos::NOTE_REPORT, code, message_text(code));
    direct_text("\r\n");
    direct_text(message_text(code));
    if (code < FIRST_SYSTEM_MESSAGE) {
        direct_text(" in ");
        direct_text("module ");
        const char* name = g_process.module_name != nullptr ? g_process.module_name : "";
        int i = 0;
        for (; i < 8 && name[i] != 0; ++i) dos::direct_console_output(uint8_t(name[i]));
        for (; i < 8; ++i) dos::direct_console_output(' ');
        direct_text(" at address ");
        const dos::CodeAddress address = dos::code_address(location);
        direct_hex(address.segment);
        dos::direct_console_output(':');
        direct_hex(address.offset);
    }
    direct_text("\r\n");
}

void exit_prompt() {
    direct_text("\r\nHit any key to return to system");
    // A fixed countdown (200 times 1000 steps) comes before the key read:
    // the pause the console's exit prompt promises.  Keys struck before it
    // ends go with the type-ahead buffer that 0Ch empties, so the report
    // stays on the screen until a key is struck after the pause.  Its length
    // is the processor's; volatile keeps the compiler from dropping it.
    for (int outer = 0; outer < 200; ++outer) {
        volatile int count = 1000;
        while (count > 0) count = count - 1;
    }
    (void)dos::flush_and_read_key();
    direct_text("\r\n");
}

// The end of every run: close, maybe prompt, put back what start-up changed.
// A run-time error raised by a close reports itself and comes back here; the
// file whose close failed is released by then, so the sequence ends.
[[noreturn]] void end_process() {
    close_all_files();
    const uint16_t state = g_process.error_state;
    if (state != 0 && state < FIRST_SYSTEM_MESSAGE && !g_console.stdin_redirected &&
        !g_console.stdout_redirected) {
        exit_prompt();
    }
    if (g_process.vector_taken) {
        g_process.vector_taken = false;
        dos::set_interrupt_vector(CRITICAL_ERROR_VECTOR, g_process.saved_vector);
    }
    if (g_process.break_saved) dos::set_break_checking(g_process.saved_break);
    if (g_console.used) {
        dos::video_set_cursor_position(uint8_t(g_console.row - 1), uint8_t(g_console.column - 1));
        dos::video_set_cursor_shape(g_console.saved_shape);
    }
    // A failure must not look like success to the batch file or script that
    // ran the tool.
    dos::terminate_process(state == 0 ? 0 : 1);
}

[[noreturn]] void report_and_end(uint16_t state, uint16_t code, const void* location) {
    g_process.error_state = state;
    write_report(code, location);
    end_process();
}

[[noreturn]] void report_system_message(uint16_t code) { report_and_end(code, code, nullptr); }

}  // namespace

void print_text(Text text) { print_item(text, false); }
void print_line(Text text) { print_item(text, true); }

void set_fatal_error_hook(FatalErrorHook hook) { g_process.hook = hook; }

void note_hook_failure(uint16_t number, const void* location) {
    // Said at once, while the platform still knows the failed call's reason.
    (void)dos::note_run(dos::NOTE_FAILED, number, "");
    if (g_process.first_error == 0 || g_process.hook_error != 0) return;
    g_process.hook_error = number;
    g_process.hook_location = location;
}

void raise_run_time_error(uint16_t number) {
    const void* location = g_call_site != nullptr ? g_call_site : __builtin_return_address(0);
    note_hook_failure(number, location);
    if (g_process.hook != nullptr) {
        // Run once; a hook that sets itself again inside comes back here
        // after each failure of its own, in a frame above that failure's,
        // and goes on from there.
        const FatalErrorHook hook = g_process.hook;
        g_process.hook = nullptr;
        if (g_process.first_error == 0) {
            g_process.first_error = number;
            g_process.first_location = location;
        }
        hook();
    }
    const uint16_t first = g_process.first_error;
    const uint16_t failed = g_process.hook_error;
    g_process.first_error = 0;
    g_process.hook_error = 0;
    if (failed != 0) {
        // The hook failed in turn (the palette could not be put back
        // whole): the error that started it is reported, then the first
        // failure of the hook, so that the file is never left changed under
        // a report that reads like the rest.
        g_process.error_state = first;
        write_report(message_code(first), g_process.first_location);
        report_and_end(failed, message_code(failed), g_process.hook_location);
    }
    report_and_end(number, message_code(number), location);
}

void end_program() { end_process(); }

void start_up(const char* module_name) {
    reset_file_table();
    reset_critical_state();
    g_call_site = nullptr;
    g_process = ProcessState{};
    g_process.module_name = module_name;
    g_console = Console{};
    g_console.row = 1;
    g_console.column = 1;
    g_console.width = 80;
    g_console.rows = 25;
    g_console.mode = 3;
    g_console.output_column = 1;
    // Until the redirection flags are known, messages go nowhere but 06h.
    g_console.stdin_redirected = true;
    g_console.stdout_redirected = true;

    const dos::DosVersion version = dos::get_version();
    if (version.major < 2) dos::terminate_process(0);
    if (version.major == 2 && version.minor < 10) report_system_message(MESSAGE_REQUIRES_DOS_2_10);

    g_process.saved_vector = dos::get_interrupt_vector(CRITICAL_ERROR_VECTOR);
    g_process.vector_taken = true;
    dos::set_interrupt_vector(CRITICAL_ERROR_VECTOR, dos::critical_error_entry());

    const dos::VideoMode mode = dos::video_get_mode();
    g_console.mode = mode.mode;
    g_console.width = mode.columns == 40 ? 40 : 80;
    const uint8_t rows_minus_one = dos::video_get_rows_minus_one();
    g_console.rows = rows_minus_one != 0 ? uint8_t(rows_minus_one + 1) : 25;
    const dos::CursorState cursor = dos::video_get_cursor();
    g_console.saved_shape = cursor.shape;
    g_console.row = uint8_t(cursor.row + 1);
    g_console.column = uint8_t(cursor.column + 1);
    if (g_console.row >= g_console.rows) {
        g_console.row = uint8_t(g_console.rows - 1);
        g_console.scroll_pending = true;
    }

    const dos::ProgramMemory memory = dos::get_program_memory();
    if (memory.received < memory.stack_top) report_system_message(MESSAGE_OUT_OF_MEMORY);
    uint16_t largest = 0;
    const dos::DosError error = dos::resize_program_block(0xFFFF, &largest);
    if (error == dos::ERROR_NOT_ENOUGH_MEMORY) {
        if (dos::resize_program_block(largest, &largest) != dos::DOS_OK) {
            report_system_message(MESSAGE_ARENA_ERROR);
        }
    } else if (error == dos::ERROR_ARENA_TRASHED) {
        report_system_message(MESSAGE_ARENA_ERROR);
    } else if (error != dos::DOS_OK) {
        report_system_message(MESSAGE_FAR_HEAP_CORRUPT);
    }

    // A handle is the console when DOS calls it a character device that is
    // the standard input or output device.
    auto redirected = [](uint16_t handle) {
        uint16_t info = 0;
        if (dos::get_device_info(handle, &info) != dos::DOS_OK) return true;
        return (info & dos::DEVICE_INFO_IS_DEVICE) == 0 ||
               (info & (dos::DEVICE_INFO_IS_STDIN | dos::DEVICE_INFO_IS_STDOUT)) == 0;
    };
    g_console.stdout_redirected = redirected(1);
    g_console.stdin_redirected = redirected(0);

    g_process.saved_break = dos::get_break_checking();
    g_process.break_saved = true;
    dos::set_break_checking(0);
}

}  // namespace runtime
