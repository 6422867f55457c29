/*
 * Turns a message code into its text by a linear search of one constant table, with the entry for
 * run-time error 255 as the fallback.
 */
#include "runtime/run_time_errors.h"

namespace runtime {

// The entry for UNPRINTABLE_ERROR must stay, because message_text falls back on it. Numbered
// errors are listed by code, so 53 stands under 0x1035.
const Message MESSAGES[] = {
    {message_code(OUT_OF_MEMORY), "Out of memory"},
    {message_code(OUT_OF_STRING_SPACE), "Out of string space"},
    {message_code(DEVICE_TIMEOUT), "Device timeout"},
    {message_code(DEVICE_FAULT), "Device fault"},
    {message_code(OUT_OF_PAPER), "Out of paper"},
    {message_code(BAD_FILE_NAME_OR_NUMBER), "Bad file name or number"},
    {message_code(FILE_NOT_FOUND), "File not found"},
    {message_code(BAD_FILE_MODE), "Bad file mode"},
    {message_code(FILE_ALREADY_OPEN), "File already open"},
    {message_code(DEVICE_IO_ERROR), "Device I/O error"},
    {message_code(DISK_FULL), "Disk full"},
    {message_code(BAD_RECORD_NUMBER), "Bad record number"},
    {message_code(BAD_FILE_NAME), "Bad file name"},
    {message_code(TOO_MANY_FILES), "Too many files"},
    {message_code(DEVICE_UNAVAILABLE), "Device unavailable"},
    {message_code(PERMISSION_DENIED), "Permission denied"},
    {message_code(DISK_NOT_READY), "Disk not ready"},
    {message_code(DISK_MEDIA_ERROR), "Disk-media error"},
    {message_code(PATH_FILE_ACCESS_ERROR), "Path/File access error"},
    {message_code(PATH_NOT_FOUND), "Path not found"},
    {message_code(UNPRINTABLE_ERROR), "Unprintable error"},
    {MESSAGE_REQUIRES_DOS_2_10, "Requires DOS 2.10 or later"},
    {MESSAGE_OUT_OF_MEMORY, "Out of memory"},
    {MESSAGE_ARENA_ERROR, "DOS memory-arena error"},
    {MESSAGE_FAR_HEAP_CORRUPT, "Far heap corrupt"},
};

// Computed here because the header declares the array without a bound, so sizeof cannot work on it
// elsewhere.
const uint16_t MESSAGE_COUNT = sizeof MESSAGES / sizeof MESSAGES[0];

// Takes a code, not a bare error number: 53 itself matches no entry and would give "Unprintable
// error".
const char* message_text(uint16_t code) {
    for (const Message& m : MESSAGES) {
        if (m.code == code) return m.text;
    }
    // Recurses once at most, since 0x10FF is in the table: 0x1005 is not found, then 0x10FF is.
    // Without that entry the recursion would not end.
    return message_text(message_code(UNPRINTABLE_ERROR));
}

}  // namespace runtime
