// Failures in DOS terms (errors.cpp): the extended error 59h gives, a system
// error as a DOS code, the reason behind a failure, and the delivery of a
// hardware-level failure to the core's critical-error handler.
#pragma once

#include <stdint.h>

#include "platform/hosted/system.h"
#include "platform/platform.h"

namespace hosted {

// ---- Why a service failed ----------------------------------------------------------
// A report on a host says why a file could not be converted in the words of
// the system the user runs, so each failure keeps its reason beside its DOS
// code: the system's error behind it (an errno value, a Win32 error), or one
// of the tools' own below (and the write-back block's LENGTH_CHANGED and
// CHANGED_WHILE_WRITTEN), or none.  Every service that can fail clears it as it starts
// (begin_service), and the place that turns a failure into a DOS code
// records it, so it is always the reason of the call that failed last.  The
// fast transfer paths never fail and leave it alone; every failure goes
// through a full service.  A close of a handle that is not open does nothing
// and leaves it too: the file layer closes a handle whose close failed once
// more, after choosing its error.
constexpr sys::Error NO_REASON = 0;
constexpr sys::Error LOCKED = -3;          // another program holds the file's lock
constexpr sys::Error TOO_LARGE = -4;       // a length past what a DOS position reaches
constexpr sys::Error AMBIGUOUS_NAME = -5;  // a DOS spelling that several entries claim
constexpr sys::Error NOT_A_FILE = -6;      // a FIFO, a socket, a block device, a device
constexpr sys::Error REPLACED = -7;        // the name given another file as the run opened it

void begin_service();
void set_reason(sys::Error reason);
sys::Error last_reason();
// The words for a reason: the system's text, or the tools' own.
const char* reason_text(sys::Error reason);

// Sets the extended error to the code (or to extended) and returns the code.
dos::DosError fail(dos::DosError code);
dos::DosError fail(dos::DosError code, uint16_t extended);
// The same, with the reason behind the failure.
dos::DosError fail_for(sys::Error reason, dos::DosError code);
dos::DosError fail_for(sys::Error reason, dos::DosError code, uint16_t extended);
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
