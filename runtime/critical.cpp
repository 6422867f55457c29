// The int 24h handling: a hardware-level failure inside a DOS call becomes a
// numbered run-time error, with no question to the user and no retry.
#include "runtime/critical.h"

#include "platform/core_entry.h"
#include "platform/platform.h"
#include "runtime/fatal_error.h"
#include "runtime/file_table.h"

namespace runtime {
namespace {

struct CriticalState {
    bool reentry;            // set while our own clean-up calls run
    bool abandoning;         // a call is being abandoned; its first error stands
    bool dropping_writes;    // a failing disk write is ignored and noted
    bool sharing_violation;  // extended error 32 or 33
    uint8_t code;            // low byte of DI
    bool disk_error;
};

CriticalState g_critical;

// Bit 7 of the low byte of the device's attribute word makes the failure a
// disk error too.
constexpr uint16_t ATTRIBUTE_COUNTS_AS_DISK = 0x0080;
// AH bit 0 of a disk error: DOS was writing.
constexpr uint8_t AH_WRITING = 0x01;

RunTimeError chosen_error() {
    if (g_critical.sharing_violation) return PERMISSION_DENIED;
    switch (g_critical.code) {
        case dos::CRITICAL_WRITE_PROTECTED: return PERMISSION_DENIED;
        case dos::CRITICAL_UNKNOWN_UNIT: return DEVICE_UNAVAILABLE;
        case dos::CRITICAL_NOT_READY: return g_critical.disk_error ? DISK_NOT_READY : DEVICE_TIMEOUT;
        case dos::CRITICAL_UNKNOWN_MEDIA: return g_critical.disk_error ? DISK_MEDIA_ERROR : DEVICE_IO_ERROR;
        case dos::CRITICAL_OUT_OF_PAPER: return OUT_OF_PAPER;
        case dos::CRITICAL_WRITE_FAULT: return DEVICE_FAULT;
        default: return DEVICE_IO_ERROR;
    }
}

}  // namespace

void reset_critical_state() { g_critical = CriticalState{}; }

void set_unwritable_writes_dropped(bool on) { g_critical.dropping_writes = on; }

void drop_unwritable_buffers() {
    g_critical.reentry = true;
    dos::disk_reset();
    g_critical.reentry = false;
}

}  // namespace runtime

namespace dos {

CriticalAction critical_error_handler(const CriticalError& error) {
    using runtime::g_critical;
    // Our own clean-up met a critical error in turn: let DOS carry on, the
    // original error is still pending.
    if (g_critical.reentry) return CRITICAL_IGNORE;
    // DOS may call again before it returns from a call we told it to fail
    // (FreeDOS retries the write of the buffer that failed): the first error
    // is the one the call met, and it is kept.
    if (g_critical.abandoning) return CRITICAL_ABANDON;
    g_critical.abandoning = true;
    g_critical.code = uint8_t(error.di & 0xFF);
    g_critical.disk_error =
        (error.ah & CRITICAL_AH_NOT_DISK) == 0 || (error.device_attribute & runtime::ATTRIBUTE_COUNTS_AS_DISK) != 0;
    g_critical.sharing_violation = false;
    if (get_version().major >= 3) {
        const uint16_t extended = get_extended_error();
        g_critical.sharing_violation =
            extended == ERROR_SHARING_VIOLATION || extended == ERROR_LOCK_VIOLATION;
    }
    if (g_critical.dropping_writes && g_critical.disk_error && (error.ah & runtime::AH_WRITING) != 0) {
        // A sector DOS cannot write keeps what the disk holds; the call goes
        // on.  A failing read is never ignored: DOS would hand over a buffer
        // that holds no data of the file, and could later write it back.
        g_critical.abandoning = false;
        runtime::note_hook_failure(runtime::chosen_error(), runtime::g_call_site);
        return CRITICAL_IGNORE;
    }
    return CRITICAL_ABANDON;
}

void critical_call_abandoned() {
    using runtime::g_critical;
    // After a DOS call has been left without returning through DOS, one
    // harmless call lets DOS settle its own state.
    (void)get_version();
    g_critical.abandoning = false;
    // What follows may meet the same failure again; DOS is told to ignore it.
    g_critical.reentry = true;
    if (g_critical.code == CRITICAL_WRITE_PROTECTED) {
        // Write-protected: drop the buffers DOS could not write, so that the
        // end of the process does not try them again.  The reset writes them
        // back, meets the write protection once per buffer, and the "ignore"
        // answer lets DOS mark each one done.  This is done here, once DOS
        // has left the failed call: a disk reset from inside int 24h is not
        // one of the calls DOS allows there, and FreeDOS then fails the
        // original call with a different critical error.
        disk_reset();
    }
    runtime::release_abandoned_close();
    g_critical.reentry = false;
    runtime::raise_run_time_error(runtime::chosen_error());
}

}  // namespace dos
