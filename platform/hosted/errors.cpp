// Failures in DOS terms, the same on every host: the extended error, the
// system's errors through the host's one translation, and the delivery of
// a hardware-level failure to the core's critical-error handler.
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

// A write-back that found its file's length changed has nothing of the
// system to name: DOS's general failure.
sys::DosFailure dos_failure_of(sys::Error error, bool write) {
    if (error == LENGTH_CHANGED) return {dos::ERROR_GEN_FAILURE, dos::ERROR_GEN_FAILURE};
    if (error == NO_MEMORY) return {dos::ERROR_NOT_ENOUGH_MEMORY, dos::ERROR_NOT_ENOUGH_MEMORY};
    return sys::dos_failure_of(error, write);
}

dos::DosError fail_system(sys::Error error, bool write) {
    const sys::DosFailure f = dos_failure_of(error, write);
    return fail(f.code, f.extended);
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
    if (error == LENGTH_CHANGED || error == NO_MEMORY || !sys::critical_code_of(error, write, opening, &code)) {
        return CriticalOutcome::NOT_CRITICAL;
    }
    set_extended_error(dos_failure_of(error, write).extended);
    return deliver_critical_error(code, write) ? CriticalOutcome::IGNORED : CriticalOutcome::NOT_OURS;
}

}  // namespace hosted

namespace dos {

uint16_t get_extended_error() { return hosted::g_process.extended_error; }

}  // namespace dos
