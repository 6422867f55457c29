// The numbered run-time errors and the message table of the fatal error report.
#pragma once

#include <stdint.h>

namespace runtime {

// A run-time error is a number from 1 to 255; each is named like its message.
enum RunTimeError : uint16_t {
    OUT_OF_MEMORY = 7, OUT_OF_STRING_SPACE = 14,
    DEVICE_TIMEOUT = 24, DEVICE_FAULT = 25, OUT_OF_PAPER = 27,
    BAD_FILE_NAME_OR_NUMBER = 52, FILE_NOT_FOUND = 53, BAD_FILE_MODE = 54, FILE_ALREADY_OPEN = 55,
    DEVICE_IO_ERROR = 57, DISK_FULL = 61, BAD_RECORD_NUMBER = 63, BAD_FILE_NAME = 64,
    TOO_MANY_FILES = 67, DEVICE_UNAVAILABLE = 68,
    PERMISSION_DENIED = 70, DISK_NOT_READY = 71, DISK_MEDIA_ERROR = 72, PATH_FILE_ACCESS_ERROR = 75,
    PATH_NOT_FOUND = 76,
    // The text of every number without one of its own.
    UNPRINTABLE_ERROR = 255,
};

// Message codes: run-time error n is listed under 0x1000 + n.  Codes from
// 0x9800 on are the start-up and system messages, which the report shows
// without the module and the address.
constexpr uint16_t FIRST_SYSTEM_MESSAGE = 0x9800;
constexpr uint16_t MESSAGE_REQUIRES_DOS_2_10 = 0x9800;
constexpr uint16_t MESSAGE_OUT_OF_MEMORY = 0x9802;
constexpr uint16_t MESSAGE_ARENA_ERROR = 0x9803;
constexpr uint16_t MESSAGE_FAR_HEAP_CORRUPT = 0x9804;

constexpr uint16_t message_code(uint16_t number) {
    return number <= 255 ? uint16_t(0x1000 + number) : uint16_t(0x1000 + UNPRINTABLE_ERROR);
}

struct Message {
    uint16_t code;
    const char* text;
};

// Every text a report can show, numbered errors first.
extern const Message MESSAGES[];
extern const uint16_t MESSAGE_COUNT;

// The text of the first entry under the code; a code without one has the text
// of UNPRINTABLE_ERROR.
const char* message_text(uint16_t code);

}  // namespace runtime
