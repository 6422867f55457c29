// The process on the host: start-up from main(), the command tail of a run,
// code addresses, and the handling of termination signals.  The rest of the
// DOS machine the core sees is platform/native/machine.cpp.
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/core_entry.h"
#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"

// The first byte of the executable as loaded; with PIE it moves from run to
// run, so code addresses are counted from it.
extern "C" char __executable_start;

namespace hostplat {

namespace {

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
    if (!native::critical_vector_is_ours()) return false;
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
    native::set_command_tail(tail.data(), tail.size());
}

}  // namespace hostplat
