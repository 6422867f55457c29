// DOSTEST.COM: the DOS suite's helper, run inside DOS by the test batch files.
//   DOSTEST S FILE   saves the text screen (characters and attributes, row by
//                    row) to FILE, so the host can read what a tool showed.
//   DOSTEST X PPPP PROGRAM TAIL
//                    runs PROGRAM (EXEC, 4Bh) with TAIL when only PPPP
//                    (hexadecimal) paragraphs of memory are left free, and
//                    ends with its exit status.
//   DOSTEST C        clears the screen and puts the cursor at the top left.
//   DOSTEST F RR     fills screen row r with the character 'A' + r and puts the
//                    cursor at row RR (hexadecimal, 0-based), column 0.
//   DOSTEST M NN     sets BIOS video mode NN (hexadecimal), which also clears
//                    the screen: 01 is 40 columns, 03 is 80, 07 monochrome.
//   DOSTEST K Xhh    raises a critical error inside an int 21h call (through
//                    the stand-in of fake_critical.S) with AH = hh for the
//                    int 24h, answered "ignore" (X = I) or "abandon" (X = A),
//                    or abandoned after the handler met a second critical
//                    error inside its own DOS call, answered "ignore" (X = N),
//                    and prints what the int 24h entry handed over and how the
//                    call ended: "returned", "failed" (DOS 3.1 and later) or
//                    "unwound" (the entry left DOS without returning to it).
//   DOSTEST E FF AH CODE NNNN PROGRAM TAIL
//                    runs PROGRAM with TAIL while the NNNN-th call of DOS
//                    function FF meets a critical error (int 24h with AH and
//                    DI = CODE, all hexadecimal) instead of reaching DOS, and
//                    ends with the program's exit status.
//   DOSTEST P PROGRAM TAIL
//                    runs PROGRAM with TAIL, answering its keyboard read of
//                    0Ch/07h with a key at once; ends with the program's exit
//                    status, or 9 when it read no key or more than one.
//   DOSTEST T DD CC HH SS PROGRAM TAIL
//                    runs PROGRAM with TAIL while BIOS drive DD (hexadecimal,
//                    01 is B:) times out at every disk service, as a drive
//                    without a disk does (SS = 0), or only at reads of the
//                    sector at cylinder CC, head HH, sector SS (1-based); ends
//                    with the program's exit status.
//   DOSTEST L        loads the 8x8 font: 50 rows on a VGA.
//   DOSTEST B N HHHH sets DOS's extended break checking (33h) to N (0 or 1;
//                    DOSBox's own BREAK command leaves it alone) and the
//                    cursor shape to HHHH (hexadecimal).
//   DOSTEST Q        prints DOS's extended break checking and the hardware
//                    cursor's shape: what a tool must put back at its end.
// Exit status 0 when it worked, 1 when DOS refused, 2 for a bad command.
#include "platform/core_entry.h"
#include "platform/dos/gateway.h"
#include "platform/platform.h"
#include "platform/program.h"

extern "C" {
void fake_int21();
void fake_int13();
extern uint32_t fake_previous_int13;
extern volatile uint8_t fake_drive13;
extern volatile uint8_t fake_track13;
extern volatile uint8_t fake_head13;
extern volatile uint8_t fake_sector13;
extern uint32_t fake_previous_int21;
extern volatile uint8_t fake_returned;
extern volatile uint8_t fake_action;
extern volatile uint8_t fake_function;
extern volatile uint16_t fake_countdown;
extern volatile uint8_t fake_int24_ah;
extern volatile uint16_t fake_code;
extern volatile uint8_t fake_key;
extern volatile uint8_t fake_key_reads;
}

namespace {

dos::InterruptVector g_saved_int21;
dos::InterruptVector g_saved_int24;
dos::InterruptVector g_saved_int13;
bool g_hooked13;
bool g_hooked;
bool g_abandon;
bool g_nest;
int g_depth;
dos::CriticalError g_seen;
bool g_nested_call_worked;
bool g_inner_returned;
uintptr_t g_caller_frame;

[[noreturn]] void finish(uint8_t status) {
    // DOS puts int 24h back from the PSP on its own, but not int 21h.
    if (g_hooked) {
        dos::set_interrupt_vector(0x21, g_saved_int21);
        dos::set_interrupt_vector(0x24, g_saved_int24);
    }
    if (g_hooked13) dos::set_interrupt_vector(0x13, g_saved_int13);
    dos::terminate_process(status);
}

uint8_t hex_value(char c) { return uint8_t(c <= '9' ? c - '0' : c - 'A' + 10); }

void print(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0) ++length;
    uint16_t moved;
    (void)dos::write_handle(1, text, length, &moved);
}

void print_hex(uint16_t value, int digits) {
    char text[5];
    for (int i = 0; i < digits; ++i) {
        const uint8_t digit = uint8_t((value >> (4 * (digits - 1 - i))) & 0xF);
        text[i] = char(digit < 10 ? '0' + digit : 'A' + digit - 10);
    }
    text[digits] = 0;
    print(text);
}

void print_seen() {
    print("ah=");
    print_hex(g_seen.ah, 2);
    print(" di=");
    print_hex(g_seen.di, 4);
    print(" attribute=");
    print_hex(g_seen.device_attribute, 4);
    print(g_nested_call_worked ? " nested=ok" : " nested=failed");
    if (g_nest) print(g_inner_returned ? " inner=returned" : " inner=lost");
}

// Splits the command tail into a one-letter command and a NUL-terminated name.
struct Command {
    char letter;
    char name[128];
};

Command parse_tail() {
    char tail[128];
    dos::get_command_tail(tail);
    Command command{};
    int i = 0;
    while (tail[i] == ' ') ++i;
    command.letter = tail[i] == '\r' ? 0 : tail[i++];
    while (tail[i] == ' ') ++i;
    int n = 0;
    while (tail[i] != '\r' && tail[i] != ' ') command.name[n++] = tail[i++];
    command.name[n] = 0;
    return command;
}

[[noreturn]] void save_screen(const char* name) {
    const dos::VideoMode mode = dos::video_get_mode();
    const uint8_t rows_minus_one = dos::video_get_rows_minus_one();
    const uint16_t rows = rows_minus_one == 0 ? 25 : uint16_t(rows_minus_one + 1);
    const uint16_t segment = mode.mode == 7 ? 0xB000 : 0xB800;
    uint16_t handle;
    if (dos::create_file(name, 0, &handle) != dos::DOS_OK) finish(1);
    const uint16_t cells = uint16_t(rows * mode.columns);
    uint16_t buffer[80];
    for (uint16_t done = 0; done < cells;) {
        uint16_t count = uint16_t(cells - done < 80 ? cells - done : 80);
        for (uint16_t i = 0; i < count; ++i) buffer[i] = far_load16(segment, uint16_t((done + i) * 2));
        uint16_t moved;
        if (dos::write_handle(handle, buffer, uint16_t(count * 2), &moved) != dos::DOS_OK) finish(1);
        done = uint16_t(done + count);
    }
    finish(dos::close_handle(handle) == dos::DOS_OK ? 0 : 1);
}

// DOS's EXEC parameter block.
struct ExecBlock {
    uint16_t environment;  // 0: a copy of ours
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};

// The words of the command tail after the command letter, one at a time.
struct TailReader {
    char tail[128];
    const char* p;

    TailReader() {
        dos::get_command_tail(tail);
        p = tail;
        skip_blanks();
        ++p;  // the command letter
        skip_blanks();
    }
    void skip_blanks() {
        while (*p == ' ') ++p;
    }
    uint16_t hex() {
        uint16_t value = 0;
        for (; *p != ' ' && *p != '\r'; ++p) value = uint16_t(value << 4 | hex_value(*p));
        skip_blanks();
        return value;
    }
    void word(char* out, int size) {
        int n = 0;
        while (*p != ' ' && *p != '\r' && n < size - 1) out[n++] = *p++;
        out[n] = 0;
        skip_blanks();
    }
};

DosRegisters call(uint16_t ax, uint16_t bx) {
    DosRegisters r = dos_registers(ax);
    r.ebx = bx;
    dos_int21(&r);
    return r;
}

void hook_int21() {
    g_saved_int21 = dos::get_interrupt_vector(0x21);
    g_saved_int24 = dos::get_interrupt_vector(0x24);
    fake_previous_int21 = g_saved_int21;
    g_hooked = true;
    dos::set_interrupt_vector(0x21, uint32_t(code_segment()) << 16 |
                                        uint32_t(reinterpret_cast<uintptr_t>(&fake_int21)));
}

// Runs the program named next in the tail with the rest of the tail as its
// own; with free_paragraphs set, all free memory but that much is taken first.
[[noreturn]] void exec_rest(TailReader& reader, uint16_t free_paragraphs, bool hook) {
    char program[64];
    reader.word(program, sizeof program);
    // The child's tail: a length byte, the text with a leading blank, CR.
    char child_tail[128];
    int n = 0;
    child_tail[1 + n++] = ' ';
    for (const char* q = reader.p; *q != '\r' && n < 126; ++q) child_tail[1 + n++] = *q;
    child_tail[0] = char(n);
    child_tail[1 + n] = '\r';

    // Give back all but what this program needs: DOS loads the child in
    // the largest free block.
    const uint16_t own = uint16_t((dos::get_program_memory().stack_top + 15) / 16);
    if (call(0x4A00, own).flags & CARRY_FLAG) finish(1);
    uint16_t hog = 0;
    if (free_paragraphs != 0) {
        const uint16_t available = uint16_t(call(0x4800, 0xFFFF).ebx);
        if (available > free_paragraphs + 1) {
            const DosRegisters taken = call(0x4800, uint16_t(available - free_paragraphs - 1));
            if (taken.flags & CARRY_FLAG) finish(1);
            hog = uint16_t(taken.eax);
        }
    }
    const uint16_t segment = code_segment();
    ExecBlock block{0, uint16_t(reinterpret_cast<uintptr_t>(child_tail)), segment,
                    0x5C, segment, 0x6C, segment};
    if (hook) hook_int21();
    // DOS 2.x loses SS:SP in EXEC; DOSBox, like DOS 3 and later, keeps them.
    DosRegisters r = dos_registers(0x4B00);
    r.edx = uint32_t(reinterpret_cast<uintptr_t>(program));
    r.ebx = uint32_t(reinterpret_cast<uintptr_t>(&block));
    dos_int21(&r);
    if (r.flags & CARRY_FLAG) finish(1);
    uint8_t status = uint8_t(call(0x4D00, 0).eax & 0xFF);
    if (fake_key != 0 && fake_key_reads != 1) status = 9;
    if (hog != 0) {
        DosRegisters release = dos_registers(0x4900);
        release.es = hog;
        dos_int21(&release);
    }
    finish(status);
}

[[noreturn]] void run_in_little_memory() {
    TailReader reader;
    const uint16_t free_paragraphs = reader.hex();
    exec_rest(reader, free_paragraphs, false);
}

[[noreturn]] void run_with_drive_timing_out() {
    TailReader reader;
    const uint8_t drive = uint8_t(reader.hex());
    fake_track13 = uint8_t(reader.hex());
    fake_head13 = uint8_t(reader.hex());
    fake_sector13 = uint8_t(reader.hex());
    g_saved_int13 = dos::get_interrupt_vector(0x13);
    fake_previous_int13 = g_saved_int13;
    fake_drive13 = drive;
    g_hooked13 = true;
    dos::set_interrupt_vector(0x13, uint32_t(code_segment()) << 16 |
                                        uint32_t(reinterpret_cast<uintptr_t>(&fake_int13)));
    exec_rest(reader, 0, false);
}

[[noreturn]] void run_with_failing_call() {
    TailReader reader;
    const uint8_t function = uint8_t(reader.hex());
    const uint8_t ah = uint8_t(reader.hex());
    const uint16_t code = reader.hex();
    const uint16_t countdown = reader.hex();
    fake_function = function;
    fake_int24_ah = ah;
    fake_code = code;
    fake_countdown = countdown;
    exec_rest(reader, 0, true);
}

[[noreturn]] void run_answering_the_prompt() {
    TailReader reader;
    fake_key = 'Y';
    exec_rest(reader, 0, true);
}

[[noreturn]] void set_break_and_shape() {
    TailReader reader;
    dos::set_break_checking(uint8_t(reader.hex() != 0));
    dos::video_set_cursor_shape(reader.hex());
    finish(0);
}

[[noreturn]] void query_settings() {
    print("break=");
    print_hex(dos::get_break_checking(), 1);
    print(" shape=");
    print_hex(dos::video_get_cursor().shape, 4);
    print("\r\n");
    finish(0);
}

[[noreturn]] void load_small_font() {
    DosRegisters r{};
    r.eax = 0x1112;
    r.ebx = 0;
    bios_int10(&r);
    finish(dos::video_get_rows_minus_one() == 49 ? 0 : 1);
}

[[noreturn]] void fill_screen(const char* digits) {
    const dos::VideoMode mode = dos::video_get_mode();
    const uint16_t segment = mode.mode == 7 ? 0xB000 : 0xB800;
    const uint8_t rows_minus_one = dos::video_get_rows_minus_one();
    const uint16_t rows = rows_minus_one == 0 ? 25 : uint16_t(rows_minus_one + 1);
    for (uint16_t row = 0; row < rows; ++row) {
        for (uint16_t column = 0; column < mode.columns; ++column) {
            far_store16(segment, uint16_t((row * mode.columns + column) * 2),
                        uint16_t(0x0700 | ('A' + row)));
        }
    }
    const uint8_t row = uint8_t(hex_value(digits[0]) << 4 | hex_value(digits[1]));
    dos::video_set_cursor_position(row, 0);
    finish(0);
}

[[noreturn]] void clear_screen() {
    const dos::VideoMode mode = dos::video_get_mode();
    DosRegisters r{};
    r.eax = 0x0600;  // AL = 0: blank the whole window
    r.ebx = 0x0700;
    r.ecx = 0;
    r.edx = uint32_t(24) << 8 | uint8_t(mode.columns - 1);
    bios_int10(&r);
    dos::video_set_cursor_position(0, 0);
    finish(0);
}

[[noreturn]] void set_mode(const char* digits) {
    uint8_t mode = 0;
    for (; *digits != 0; ++digits) {
        const char c = *digits;
        const uint8_t digit = uint8_t(c <= '9' ? c - '0' : c - 'A' + 10);
        if (digit > 15) finish(2);
        mode = uint8_t(mode << 4 | digit);
    }
    DosRegisters r{};
    r.eax = mode;
    bios_int10(&r);
    finish(dos::video_get_mode().mode == mode ? 0 : 1);
}

[[noreturn]] void raise_critical_error(const char* argument) {
    if (argument[0] != 'I' && argument[0] != 'A' && argument[0] != 'N') finish(2);
    g_abandon = argument[0] != 'I';
    g_nest = argument[0] == 'N';
    fake_function = 0xE0;  // a function DOS does not have
    fake_int24_ah = uint8_t(hex_value(argument[1]) << 4 | hex_value(argument[2]));
    fake_code = 0x0002;    // drive not ready
    fake_countdown = 1;
    hook_int21();
    dos::set_interrupt_vector(0x24, dos::critical_error_entry());
    DosRegisters r = dos_registers(0xE000);
    g_caller_frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    dos_int21(&r);
    print_seen();
    print((r.flags & CARRY_FLAG) != 0 ? " returned carry" : " returned");
    print(fake_returned ? "\r\n" : " without DOS\r\n");
    finish(0);
}

}  // namespace

namespace dos {
CriticalAction critical_error_handler(const CriticalError& error) {
    if (g_depth > 0) return CRITICAL_IGNORE;
    g_seen = error;
    // A DOS call from inside the handler, as the tools' own handler makes.
    g_nested_call_worked = get_version().major >= 2;
    if (g_nest) {
        // The handler's own call fails in turn: its int 24h entry runs on
        // the handler's stack, below what the handler is using.
        ++g_depth;
        fake_int24_ah = 0x38;
        fake_code = 0x0007;
        fake_countdown = 1;
        DosRegisters r = dos_registers(0xE000);
        dos_int21(&r);
        --g_depth;
        g_inner_returned = fake_returned && (r.flags & CARRY_FLAG) == 0;
        fake_returned = 0;
    }
    return g_abandon ? CRITICAL_ABANDON : CRITICAL_IGNORE;
}

void critical_call_abandoned() {
    if (!g_hooked) finish(3);
    print_seen();
    // The abandoned call goes on in the frame of its caller, a little below
    // raise_critical_error's on the program's stack.  Far below it is the
    // handler's own stack, where the entry would be if it had lost track of
    // where DOS called it.
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here > g_caller_frame || g_caller_frame - here > 4096) print(" wrong-frame");
    print(fake_returned ? " failed\r\n" : " unwound\r\n");
    finish(0);
}
}  // namespace dos

void program_entry() {
    const Command command = parse_tail();
    switch (command.letter) {
        case 'S': save_screen(command.name);
        case 'X': run_in_little_memory();
        case 'C': clear_screen();
        case 'F': fill_screen(command.name);
        case 'M': set_mode(command.name);
        case 'K': raise_critical_error(command.name);
        case 'E': run_with_failing_call();
        case 'T': run_with_drive_timing_out();
        case 'P': run_answering_the_prompt();
        case 'L': load_small_font();
        case 'Q': query_settings();
        case 'B': set_break_and_shape();
        default: finish(2);
    }
}
