// The part of the DOS machine that a host program keeps for the core the same
// way on every host: the DOS version, the command tail, the interrupt vector
// table, break checking and the memory DOS would give the program.
#include <string.h>

#include "platform/hosted/native.h"

namespace native {

namespace {

char g_tail[128] = {'\r'};

// The vector table holds what a program reads back, nothing more: there are no
// interrupts to dispatch.  Vector n starts as F000:(n*4), a BIOS-like address.
constexpr dos::InterruptVector CRITICAL_ENTRY = 0x00601024;  // 0060:1024, the host's int 24h entry
constexpr uint8_t CRITICAL_VECTOR = 0x24;
dos::InterruptVector g_vectors[256];
bool g_vectors_ready = false;

void prepare_vectors() {
    if (g_vectors_ready) return;
    g_vectors_ready = true;
    for (int i = 0; i < 256; ++i) g_vectors[i] = 0xF0000000u | uint32_t(i * 4);
}

uint8_t g_break_checking = 0;

constexpr uint16_t PROGRAM_PARAGRAPHS = 0x9000;  // what "DOS" offers the program

}  // namespace

void set_command_tail(const char* text, size_t length) {
    if (length > 127) length = 127;
    memcpy(g_tail, text, length);
    g_tail[length] = '\r';
}

void reset_machine() {
    g_tail[0] = '\r';
    g_vectors_ready = false;
    g_break_checking = 0;
}

bool critical_vector_is_ours() {
    prepare_vectors();
    return g_vectors[CRITICAL_VECTOR] == CRITICAL_ENTRY;
}

}  // namespace native

namespace dos {

using namespace native;

DosVersion get_version() { return DosVersion{5, 0}; }

void get_command_tail(char tail[128]) { memcpy(tail, g_tail, 128); }

uint8_t get_break_checking() { return g_break_checking; }
void set_break_checking(uint8_t on) { g_break_checking = on ? 1 : 0; }

InterruptVector get_interrupt_vector(uint8_t number) {
    prepare_vectors();
    return g_vectors[number];
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    prepare_vectors();
    g_vectors[number] = vector;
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

}  // namespace dos
