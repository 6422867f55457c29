// Failures in DOS terms (errors.cpp): the extended error 59h gives, a system
// error as a DOS code, and the delivery of a hardware-level failure to the
// core's critical-error handler.
#pragma once

#include <stdint.h>

#include "platform/hosted/system.h"
#include "platform/platform.h"

namespace hosted {

// Sets the extended error to the code (or to extended) and returns the code.
dos::DosError fail(dos::DosError code);
dos::DosError fail(dos::DosError code, uint16_t extended);
void set_extended_error(uint16_t code);
// A system error (or one of the write-back block's own) as a DOS failure.
sys::DosFailure dos_failure_of(sys::Error error, bool write);
dos::DosError fail_system(sys::Error error, bool write);

// Hands a hardware-level failure to the critical-error handler when the int
// 24h vector holds the host's entry.  Returns true when the handler said
// ignore (the service then carries on as if it had worked); an abandon never
// returns.  Returns false when the vector is not ours: the service fails
// with the DOS error.
bool deliver_critical_error(uint8_t code, bool write);

enum class CriticalOutcome { NOT_CRITICAL, IGNORED, NOT_OURS };
// A failure with the system error: a hardware-level one goes to the
// critical-error handler first, with the extended error set.
CriticalOutcome try_critical(sys::Error error, bool write, bool opening);

}  // namespace hosted
