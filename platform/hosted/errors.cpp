// Failures in DOS terms, the same on every host: the extended error, the
// system's errors through the host's one translation, the reason behind a
// failure, and the delivery of a hardware-level failure to the core's
// critical-error handler.
#include "platform/hosted/errors.h"

#include "platform/core_entry.h"
#include "platform/hosted/process_state.h"
#include "platform/hosted/write_back_block.h"

namespace hosted {

dos::DosError fail(dos::DosError code) { return fail(code, code); }

dos::DosError fail(dos::DosError code, uint16_t extended) {
    g_process.extended_error = extended;
    return code;
}

void set_extended_error(uint16_t code) { g_process.extended_error = code; }

dos::DosError fail_for(sys::Error reason, dos::DosError code) { return fail_for(reason, code, code); }

dos::DosError fail_for(sys::Error reason, dos::DosError code, uint16_t extended) {
    g_process.reason = reason;
    return fail(code, extended);
}

void begin_service() { g_process.reason = NO_REASON; }
void set_reason(sys::Error reason) { g_process.reason = reason; }
sys::Error last_reason() { return g_process.reason; }

const char* reason_text(sys::Error reason) {
    switch (reason) {
        case NO_REASON: return nullptr;
        case LOCKED: return "locked by another program";
        // Positions are 32-bit signed: past 2 GiB - 1 no position reaches
        // the last bytes, where a 256-colour palette lies.
        case TOO_LARGE: return "2 GiB or larger: too large";
        case AMBIGUOUS_NAME: return "ambiguous DOS name: matches several files";
        case NOT_A_FILE: return "not a regular file";
        case REPLACED: return "replaced by another file as it was opened";
        case LENGTH_CHANGED: return "resized by another program during the conversion";
        case CHANGED_WHILE_WRITTEN: return "changed by another program as its palette was written";
        default: return sys::error_text(reason);
    }
}

// A file found changed by another program has nothing of the system to
// name: DOS's general failure.
sys::DosFailure dos_failure_of(sys::Error error, bool write) {
    if (error == LENGTH_CHANGED || error == CHANGED_WHILE_WRITTEN) {
        return {dos::ERROR_GEN_FAILURE, dos::ERROR_GEN_FAILURE};
    }
    return sys::dos_failure_of(error, write);
}

dos::DosError fail_system(sys::Error error, bool write) {
    const sys::DosFailure f = dos_failure_of(error, write);
    return fail_for(error, f.code, f.extended);
}

bool deliver_critical_error(uint8_t code, bool write) {
    if (!critical_vector_is_ours()) return false;
    dos::CriticalError e;
    // AH: bit 7 clear (disk error), bits 1-2 = 11b (data area), bit 0 = write.
    e.ah = uint8_t(0x06 | (write ? 0x01 : 0x00));
    e.di = code;
    e.device_attribute = 0x0000;  // a block device header
    if (dos::critical_error_handler(e) == dos::CRITICAL_ABANDON) dos::critical_call_abandoned();
    return true;
}

CriticalOutcome try_critical(sys::Error error, bool write, bool opening) {
    uint8_t code = 0;
    if (error == LENGTH_CHANGED || error == CHANGED_WHILE_WRITTEN || !sys::critical_code_of(error, write, opening, &code)) {
        return CriticalOutcome::NOT_CRITICAL;
    }
    set_extended_error(dos_failure_of(error, write).extended);
    // The handler's abandon raises the run-time error from inside the call.
    set_reason(error);
    return deliver_critical_error(code, write) ? CriticalOutcome::IGNORED : CriticalOutcome::NOT_OURS;
}

}  // namespace hosted

namespace dos {

uint16_t get_extended_error() { return hosted::g_process.extended_error; }

}  // namespace dos
