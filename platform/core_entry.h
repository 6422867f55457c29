// What a platform calls in the core: the int 24h handling of the runtime
// (runtime/critical.cpp).  A platform calls critical_error_handler() from
// inside a service that met a hardware-level failure, when the int 24h
// vector holds its critical_error_entry() (platform/platform.h), and
// critical_call_abandoned() in place of the service's return when the answer
// was CRITICAL_ABANDON.
#pragma once

#include <stdint.h>

namespace dos {

// What DOS hands the int 24h handler: AH, DI and the device header's
// attribute word.
struct CriticalError {
    uint8_t ah;                // bit 7 clear: a disk error
    uint16_t di;               // low byte: the critical-error code
    uint16_t device_attribute; // attribute word of the failing device's header
};
constexpr uint8_t CRITICAL_AH_NOT_DISK = 0x80;           // AH bit 7
constexpr uint16_t DEVICE_ATTRIBUTE_CHARACTER = 0x8000;  // bit 15: a character device
// The critical-error codes.
constexpr uint8_t CRITICAL_WRITE_PROTECTED = 0x00;
constexpr uint8_t CRITICAL_UNKNOWN_UNIT = 0x01;
constexpr uint8_t CRITICAL_NOT_READY = 0x02;
constexpr uint8_t CRITICAL_SEEK_ERROR = 0x06;
constexpr uint8_t CRITICAL_UNKNOWN_MEDIA = 0x07;
constexpr uint8_t CRITICAL_SECTOR_NOT_FOUND = 0x08;
constexpr uint8_t CRITICAL_OUT_OF_PAPER = 0x09;
constexpr uint8_t CRITICAL_WRITE_FAULT = 0x0A;
constexpr uint8_t CRITICAL_READ_FAULT = 0x0B;
constexpr uint8_t CRITICAL_GENERAL_FAILURE = 0x0C;

// The handler's answer: DOS action code 0 (ignore) or abandon the call.
enum CriticalAction : uint8_t { CRITICAL_IGNORE = 0, CRITICAL_ABANDON = 1 };
CriticalAction critical_error_handler(const CriticalError& error);
// Runs in place of the abandoned service's return; never returns.
[[noreturn]] void critical_call_abandoned();

}  // namespace dos
