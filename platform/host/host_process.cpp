// The process on the host: start-up from main(), the command tail, the end of
// the process, interrupt vectors, memory, break checking, code addresses, and
// the handling of termination signals.
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"

// The first byte of the executable as loaded; with PIE it moves from run to
// run, so code addresses are counted from it.
extern "C" char __executable_start;

namespace hostplat {

namespace {

char g_tail[128];

// The vector table holds what a program reads back, nothing more: there are no
// interrupts to dispatch.  Vector n starts as F000:(n*4), a BIOS-like address.
constexpr dos::InterruptVector CRITICAL_ENTRY = 0x00601024;  // 0060:1024, this platform's int 24h entry
constexpr uint8_t CRITICAL_VECTOR = 0x24;
dos::InterruptVector g_vectors[256];
bool g_vectors_ready = false;

void prepare_vectors() {
    if (g_vectors_ready) return;
    g_vectors_ready = true;
    for (int i = 0; i < 256; ++i) g_vectors[i] = 0xF0000000u | uint32_t(i * 4);
}

uint8_t g_break_checking = 0;

// Termination signals held while a file is being rewritten.
sigset_t g_previous_mask;
bool g_holding = false;

void termination_signals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGQUIT);
}

constexpr uint16_t PROGRAM_PARAGRAPHS = 0x9000;  // what "DOS" offers the program

}  // namespace

void hold_signals() {
    if (g_holding) return;
    sigset_t set;
    termination_signals(&set);
    sigprocmask(SIG_BLOCK, &set, &g_previous_mask);
    g_holding = true;
}

// A signal that came while held acts here, with its usual effect: the process
// ends as killed by it.  Everything written is on the files by then and what
// the program printed has been shown.
void release_signals_if_clean() {
    if (!g_holding || files_partly_written()) return;
    g_holding = false;
    sigprocmask(SIG_SETMASK, &g_previous_mask, nullptr);
}

bool critical_error(uint8_t code, bool write) {
    prepare_vectors();
    if (g_vectors[CRITICAL_VECTOR] != CRITICAL_ENTRY) return false;
    dos::CriticalError e;
    // AH: bit 7 clear (disk error), bits 1-2 = 11b (data area), bit 0 = write.
    e.ah = uint8_t(0x06 | (write ? 0x01 : 0x00));
    e.di = code;
    e.device_attribute = 0x0000;  // a block device header
    if (dos::critical_error_handler(e) == dos::CRITICAL_ABANDON) dos::critical_call_abandoned();
    return true;
}

}  // namespace hostplat

namespace dos {

using namespace hostplat;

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

CodeAddress code_address(const void* return_address) {
    if (return_address == nullptr) return CodeAddress{0, 0};
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(return_address) - reinterpret_cast<uintptr_t>(&__executable_start);
    return CodeAddress{uint16_t(offset >> 16), uint16_t(offset)};
}

}  // namespace dos

namespace hostplat {

void start_process() {
    // A write past the file-size limit (ulimit -f) then fails with EFBIG like
    // any write for lack of room, instead of killing the process with the
    // palette half written back.  A closed pipe on standard output is an
    // error of the write, reported, instead of a signal that would end the
    // runs still to come.  Both for the whole process: it starts no other
    // program that could inherit them.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // A standard handle the parent left closed stays closed for the program,
    // but its host descriptor is filled, so no file the program opens takes
    // its number.
    for (int fd = 0; fd <= 2; ++fd)
        if (!std_handle(fd).open) (void)open("/dev/null", O_RDWR | O_CLOEXEC);
}

// The command tail as DOS leaves it in the program segment prefix: at most
// 127 bytes, then a carriage return.
void record_argument(const char* argument) {
    const std::string tail = argument == nullptr ? std::string() : tail_for_argument(argument);
    memcpy(g_tail, tail.data(), tail.size());
    g_tail[tail.size()] = '\r';
}

}  // namespace hostplat
