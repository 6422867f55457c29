// DOSTEST.COM: the DOS suite's helper, run inside DOS by the test batch files.
//   DOSTEST S FILE   saves the text screen (characters and attributes, row by
//                    row) to FILE, so the host can read what a tool showed.
//   DOSTEST R FILE   sets FILE's read-only attribute with DOS's own 43h.
//   DOSTEST C        clears the screen and puts the cursor at the top left.
//   DOSTEST M NN     sets BIOS video mode NN (hexadecimal), which also clears
//                    the screen: 01 is 40 columns, 03 is 80, 07 monochrome.
// Exit status 0 when it worked, 1 when DOS refused, 2 for a bad command.
#include "platform/dos/gateway.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void finish(uint8_t status) { dos::terminate_process(status); }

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

[[noreturn]] void set_read_only(const char* name) {
    DosRegisters r = dos_registers(0x4301);
    r.ecx = 0x0001;
    r.edx = uint32_t(reinterpret_cast<uintptr_t>(name));
    dos_int21(&r);
    finish((r.flags & CARRY_FLAG) != 0 ? 1 : 0);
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

}  // namespace

namespace dos {
// No critical error is expected here; should one come, the helper fails.
CriticalAction critical_error_handler(const CriticalError&) { return CRITICAL_ABANDON; }
void critical_call_abandoned() { finish(3); }
}  // namespace dos

void program_entry() {
    const Command command = parse_tail();
    switch (command.letter) {
        case 'S': save_screen(command.name);
        case 'R': set_read_only(command.name);
        case 'C': clear_screen();
        case 'M': set_mode(command.name);
        default: finish(2);
    }
}
