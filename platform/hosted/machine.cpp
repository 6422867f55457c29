// The part of the DOS machine that a host program keeps for the core the same
// way on every host: the DOS version, the command tail, the interrupt vector
// table, break checking, the memory DOS would give the program and the
// program's code addresses.
#include <string.h>

#include "platform/hosted/process_state.h"
#include "platform/hosted/system.h"

namespace hosted {

namespace {

// Vector n starts as F000:(n*4), a BIOS-like address.
constexpr dos::InterruptVector CRITICAL_ENTRY = 0x00601024;  // 0060:1024, the host's int 24h entry
constexpr uint8_t CRITICAL_VECTOR = 0x24;

dos::InterruptVector vector_of(uint8_t number) {
    const Machine& m = g_process.machine;
    if ((m.vectors_set[number >> 5] >> (number & 31)) & 1) return m.vectors[number];
    return 0xF0000000u | uint32_t(number * 4);
}

constexpr uint16_t PROGRAM_PARAGRAPHS = 0x9000;  // what "DOS" offers the program

}  // namespace

void set_command_tail(const char* text, size_t length) {
    if (length > 127) length = 127;
    memcpy(g_process.machine.tail, text, length);
    g_process.machine.tail[length] = '\r';
}

bool critical_vector_is_ours() { return vector_of(CRITICAL_VECTOR) == CRITICAL_ENTRY; }

}  // namespace hosted

namespace dos {

using namespace hosted;

DosVersion get_version() { return DosVersion{5, 0}; }

void get_command_tail(char tail[128]) { memcpy(tail, g_process.machine.tail, 128); }

uint8_t get_break_checking() { return g_process.machine.break_checking; }
void set_break_checking(uint8_t on) { g_process.machine.break_checking = on ? 1 : 0; }

InterruptVector get_interrupt_vector(uint8_t number) { return vector_of(number); }
void set_interrupt_vector(uint8_t number, InterruptVector value) {
    Machine& m = g_process.machine;
    m.vectors[number] = value;
    m.vectors_set[number >> 5] |= uint32_t(1) << (number & 31);
}

InterruptVector critical_error_entry() { return CRITICAL_ENTRY; }

ProgramMemory get_program_memory() { return ProgramMemory{0x10000, 0xFF00}; }

DosError resize_program_block(uint16_t paragraphs, uint16_t* largest) {
    if (paragraphs > PROGRAM_PARAGRAPHS) {
        *largest = PROGRAM_PARAGRAPHS;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return DOS_OK;
}

// Code addresses are counted from the start of the program's image, which
// may move from run to run.  A host shows none: the report names no address.
CodeAddress code_address(const void* return_address) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(return_address) - sys::image_start();
    return CodeAddress{uint16_t(offset >> 16), uint16_t(offset)};
}

}  // namespace dos
