// platform.h over real MS-DOS: the int 21h and int 10h services, the text
// screen memory and the C++ half of the int 24h entry.
//
// The program is a .COM image: one segment holds code, data and stack, and the
// program segment prefix sits at offset 0 of it, so a pointer's value is its
// offset in DS and can be handed to DOS as it is.
#include "platform/core_entry.h"
#include "platform/dos/gateway.h"
#include "platform/platform.h"
#include "platform/program.h"

extern "C" {
extern volatile uint8_t __psp[256];
extern uint8_t program_stack_top[];
extern volatile uint8_t dos_critical_abandoned;
uint8_t dos_critical_dispatch(uint32_t ax, uint32_t di, uint32_t attribute);
[[noreturn]] void dos_abandoned_call();
[[noreturn]] void dos_program_start();
}

DosRegisters dos_registers(uint16_t ax) {
    DosRegisters r{};
    r.eax = ax;
    r.ds = r.es = code_segment();
    return r;
}

namespace dos {
namespace {

uint16_t low16(uint32_t value) { return uint16_t(value & 0xFFFF); }
uint32_t offset_of(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// One int 21h whose failure DOS reports with the carry flag and the error
// code in AX.
DosError call(DosRegisters& r) {
    dos_int21(&r);
    return (r.flags & CARRY_FLAG) != 0 ? low16(r.eax) : DOS_OK;
}

DosError call_with_name(uint8_t ah, uint8_t al, const char* name, uint16_t cx, uint16_t* handle) {
    DosRegisters r = dos_registers(uint16_t(ah << 8 | al));
    r.ecx = cx;
    r.edx = offset_of(name);
    const DosError error = call(r);
    if (error == DOS_OK && handle != nullptr) *handle = low16(r.eax);
    return error;
}

DosRegisters video(uint16_t ax) {
    DosRegisters r{};
    r.eax = ax;
    return r;
}

}  // namespace

DosVersion get_version() {
    DosRegisters r = dos_registers(0x3000);
    dos_int21(&r);
    // DOS 1.x leaves AL = 0.
    return DosVersion{uint8_t(r.eax & 0xFF), uint8_t((r.eax >> 8) & 0xFF)};
}

DosError create_new_file(const char* name, uint16_t attribute, uint16_t* handle) {
    if (get_version().major >= 3) return call_with_name(0x5B, 0, name, attribute, handle);
    // 5Bh came with DOS 3.0; DOS 2 answers it with error 1.  There a name
    // that opens is taken, and one that is not found is created: DOS 2 runs
    // one program at a time, so nothing can come between the two calls.
    uint16_t existing;
    const DosError error = call_with_name(0x3D, ACCESS_READ, name, 0, &existing);
    if (error == DOS_OK) {
        (void)close_handle(existing);
        return ERROR_FILE_EXISTS;
    }
    if (error != ERROR_FILE_NOT_FOUND) return error;
    return call_with_name(0x3C, 0, name, attribute, handle);
}

DosError create_file(const char* name, uint16_t attribute, uint16_t* handle) {
    return call_with_name(0x3C, 0, name, attribute, handle);
}

DosError open_file(const char* name, uint8_t access, uint16_t* handle) {
    return call_with_name(0x3D, access, name, 0, handle);
}

DosError close_handle(uint16_t handle) {
    DosRegisters r = dos_registers(0x3E00);
    r.ebx = handle;
    return call(r);
}

namespace {
// 3Fh and 40h take the same registers: BX handle, CX count, DS:DX buffer.
DosError transfer(uint16_t service, uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    DosRegisters r = dos_registers(service);
    r.ebx = handle;
    r.ecx = count;
    r.edx = offset_of(buffer);
    const DosError error = call(r);
    if (error == DOS_OK) *moved = low16(r.eax);
    return error;
}
}  // namespace

DosError read_handle(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    return transfer(0x3F00, handle, buffer, count, moved);
}

DosError write_handle(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    return transfer(0x4000, handle, buffer, count, moved);
}

DosError move_pointer(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    DosRegisters r = dos_registers(uint16_t(0x4200 | method));
    r.ebx = handle;
    const uint32_t value = uint32_t(offset);
    r.ecx = value >> 16;
    r.edx = value & 0xFFFF;
    const DosError error = call(r);
    if (error == DOS_OK) *new_pointer = uint32_t(low16(r.edx)) << 16 | low16(r.eax);
    return error;
}

DosError get_device_info(uint16_t handle, uint16_t* info) {
    DosRegisters r = dos_registers(0x4400);
    r.ebx = handle;
    const DosError error = call(r);
    if (error == DOS_OK) *info = low16(r.edx);
    return error;
}

DosError set_device_info(uint16_t handle, uint16_t info) {
    DosRegisters r = dos_registers(0x4401);
    r.ebx = handle;
    r.edx = info & 0x00FF;  // DH must be zero
    return call(r);
}

uint8_t get_current_drive() {
    DosRegisters r = dos_registers(0x1900);
    dos_int21(&r);
    return uint8_t(r.eax & 0xFF);
}

DosError get_current_directory(uint8_t drive, char directory[64]) {
    char buffer[64];
    DosRegisters r = dos_registers(0x4700);
    r.edx = drive;
    r.esi = offset_of(buffer);
    const DosError error = call(r);
    if (error == DOS_OK) {
        for (int i = 0; i < 64; ++i) {
            directory[i] = buffer[i];
            if (buffer[i] == 0) break;
        }
        directory[63] = 0;
    }
    return error;
}

void set_transfer_address(FindRecord* record) {
    DosRegisters r = dos_registers(0x1A00);
    r.edx = offset_of(record);
    dos_int21(&r);
}

DosError find_first(const char* pattern, uint16_t attribute) {
    return call_with_name(0x4E, 0, pattern, attribute, nullptr);
}

DosError find_next() {
    DosRegisters r = dos_registers(0x4F00);
    return call(r);
}

DosError delete_file(const char* name) { return call_with_name(0x41, 0, name, 0, nullptr); }

uint16_t get_extended_error() {
    // 59h destroys CX, DX, SI, DI, BP, DS and ES; the gateway saves them all.
    DosRegisters r = dos_registers(0x5900);
    dos_int21(&r);
    return low16(r.eax);
}

void disk_reset() {
    DosRegisters r = dos_registers(0x0D00);
    dos_int21(&r);
}

void get_command_tail(char tail[128]) {
    // DOS leaves the tail at PSP:81h, at most 127 bytes, ended by CR (its
    // length byte at 80h does not count the CR).
    int i = 0;
    for (; i < 127; ++i) {
        tail[i] = char(__psp[0x81 + i]);
        if (tail[i] == '\r') return;
    }
    tail[127] = '\r';
}

// The DOS console is the run's own output: nothing else is shown.
bool note_run(RunNote, uint16_t, const char*) { return true; }

void terminate_process(uint8_t status) {
    // 4Ch exists from DOS 2.0 on; DOS 1.x ends a program with int 20h, which
    // needs CS to be the program segment prefix, as it is in a .COM program.
    if (get_version().major < 2) terminate_old_dos();
    DosRegisters r = dos_registers(uint16_t(0x4C00 | status));
    dos_int21(&r);
    terminate_old_dos();
}

uint8_t get_break_checking() {
    DosRegisters r = dos_registers(0x3300);
    dos_int21(&r);
    return uint8_t(r.edx & 0xFF);
}

void set_break_checking(uint8_t on) {
    DosRegisters r = dos_registers(0x3301);
    r.edx = on;
    dos_int21(&r);
}

InterruptVector get_interrupt_vector(uint8_t number) {
    DosRegisters r = dos_registers(uint16_t(0x3500 | number));
    dos_int21(&r);
    return uint32_t(r.es) << 16 | low16(r.ebx);
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    DosRegisters r = dos_registers(uint16_t(0x2500 | number));
    r.ds = uint16_t(vector >> 16);
    r.edx = vector & 0xFFFF;
    dos_int21(&r);
}

InterruptVector critical_error_entry() {
    return uint32_t(code_segment()) << 16 | offset_of(reinterpret_cast<const void*>(&critical_entry));
}

ProgramMemory get_program_memory() {
    // PSP:0002 holds the first segment past the memory DOS gave the program.
    const uint16_t top = uint16_t(__psp[2] | __psp[3] << 8);
    const uint16_t paragraphs = uint16_t(top - code_segment());
    uint32_t received = uint32_t(paragraphs) * 16;
    if (received > 0x10000) received = 0x10000;
    return ProgramMemory{received, offset_of(program_stack_top)};
}

DosError resize_program_block(uint16_t paragraphs, uint16_t* largest) {
    DosRegisters r = dos_registers(0x4A00);
    r.ebx = paragraphs;  // ES: our block, which starts at the PSP
    const DosError error = call(r);
    if (error == ERROR_NOT_ENOUGH_MEMORY) *largest = low16(r.ebx);
    return error;
}

void direct_console_output(uint8_t character) {
    DosRegisters r = dos_registers(0x0600);
    r.edx = character;
    dos_int21(&r);
}

uint8_t flush_and_read_key() {
    DosRegisters r = dos_registers(0x0C07);
    dos_int21(&r);
    return uint8_t(r.eax & 0xFF);
}

VideoMode video_get_mode() {
    DosRegisters r = video(0x0F00);
    bios_int10(&r);
    return VideoMode{uint8_t(r.eax & 0xFF), uint8_t((r.eax >> 8) & 0xFF)};
}

uint8_t video_get_rows_minus_one() {
    // 11h/30h is an EGA/VGA service; a CGA or MDA BIOS returns without
    // touching DL, which we preset to 0.
    DosRegisters r = video(0x1130);
    r.ebx = 0;
    r.edx = 0;
    bios_int10(&r);
    return uint8_t(r.edx & 0xFF);
}

CursorState video_get_cursor() {
    DosRegisters r = video(0x0300);
    r.ebx = 0;  // page 0, the one the screen memory offsets refer to
    bios_int10(&r);
    return CursorState{uint8_t((r.edx >> 8) & 0xFF), uint8_t(r.edx & 0xFF), low16(r.ecx)};
}

void video_set_cursor_shape(uint16_t shape) {
    DosRegisters r = video(0x0100);
    r.ecx = shape;
    bios_int10(&r);
}

void video_set_cursor_position(uint8_t row, uint8_t column) {
    DosRegisters r = video(0x0200);
    r.ebx = 0;
    r.edx = uint32_t(row) << 8 | column;
    bios_int10(&r);
}

void video_scroll_up(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attribute) {
    DosRegisters r = video(0x0601);
    r.ebx = uint32_t(attribute) << 8;
    r.ecx = uint32_t(top) << 8 | left;
    r.edx = uint32_t(bottom) << 8 | right;
    bios_int10(&r);
}

void video_write_char(uint8_t character, uint8_t attribute) {
    DosRegisters r = video(uint16_t(0x0900 | character));
    r.ebx = attribute;  // page 0 in BH
    r.ecx = 1;
    bios_int10(&r);
}

void screen_store(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
    far_store16(segment, offset, uint16_t(attribute << 8 | character));
}

CodeAddress code_address(const void* return_address) {
    return CodeAddress{code_segment(), low16(offset_of(return_address))};
}

}  // namespace dos

// ---- The int 24h entry's C++ half ---------------------------------------------
// Called by critical_entry on its own stack with the registers DOS handed over.
// Returns the action code for DOS, or FFh for critical_entry to unwind the DOS
// call itself.
uint8_t dos_critical_dispatch(uint32_t ax, uint32_t di, uint32_t attribute) {
    const uint8_t ah = uint8_t((ax >> 8) & 0xFF);
    const dos::CriticalAction action =
        dos::critical_error_handler(dos::CriticalError{ah, uint16_t(di), uint16_t(attribute)});
    if (action == dos::CRITICAL_IGNORE) return 0;
    // 30h is one of the few services allowed inside int 24h.  Asked before the
    // abandon flag goes up, since the gateway acts on that flag.
    const dos::DosVersion version = dos::get_version();
    dos_critical_abandoned = 1;
    // "Fail" (action 3) exists from DOS 3.1 on, and only when DOS offers it
    // for this error (AH bit 3): otherwise DOS would turn it into "abort" and
    // end the program behind our back, so the call is unwound instead.
    const bool fail_exists = version.major > 3 || (version.major == 3 && version.minor >= 10);
    if (fail_exists && (ah & 0x08) != 0) return 3;
    return 0xFF;
}

// Called by the int 21h gateway, on the program's stack right after the
// abandoned int 21h.
void dos_abandoned_call() {
    dos_critical_abandoned = 0;
    dos::critical_call_abandoned();
}

// Called by _start once the stack and .bss are set up.
extern "C" [[noreturn]] void dos_program_start() { program_entry(); }
