// Positioned byte access to files under small file numbers.
//
// Every name is canonicalised (absolute, upper-cased, 8+3 components) before
// DOS sees it.  Every failure raises a numbered run-time error, which ends
// the program; only the two try_ transfers give theirs back.  There is no
// buffer: each byte read or written is one pointer move and one one-byte
// transfer.
#pragma once

#include <stdint.h>

#include "runtime/text.h"

namespace runtime {

constexpr uint16_t CANONICAL_NAME_MAX = 129;
// How many files can be open at once; one more open raises "Out of memory".
constexpr int FILE_RECORDS = 4;

struct CanonicalName {
    char text[CANONICAL_NAME_MAX + 1];  // NUL-terminated
    uint16_t length;
    bool wildcard;
};

// Raises BAD_FILE_NAME, or DEVICE_UNAVAILABLE when the current directory
// cannot be read.
void canonical_name(Text name, CanonicalName* result);
// The same, returning 0 or the error instead of raising.
uint16_t try_canonical_name(Text name, CanonicalName* result);

void open_binary(Text name, uint16_t file_number);
// The same for a file that must exist already: false, with nothing made,
// when DOS finds no file of that name.
bool open_existing_binary(Text name, uint16_t file_number);
// Raises BAD_RECORD_NUMBER when the length does not fit a position.
int32_t file_length(uint16_t file_number);
// At or beyond the end of a disk file the cell receives 0.  A byte inside
// the file's length that DOS does not deliver raises DEVICE_IO_ERROR.
void get_byte(uint16_t file_number, int32_t position, uint8_t* cell);
void put_byte(uint16_t file_number, int32_t position, const uint8_t* cell);
// An open file for a loop over many of its bytes, looked up once: the same
// transfers as those above, each byte still one pointer move and one
// one-byte transfer, failing the same ways; valid while the file stays open
// (a transfer that fails does not return).  file_bytes raises
// BAD_FILE_NAME_OR_NUMBER when no file of that number is open.
struct FileBytes {
    uint16_t file_number;
    uint16_t handle;
    bool device;
};
FileBytes file_bytes(uint16_t file_number);
void get_byte(const FileBytes& file, int32_t position, uint8_t* cell);
void put_byte(const FileBytes& file, int32_t position, const uint8_t* cell);
// The same two transfers for the one caller that goes on past a failure, the
// put-back of a palette on the fatal error path: 0, or the run-time error
// the transfer would have raised, after the same clean-up (a short write
// releases the file).  A critical error inside DOS is still the critical-
// error handling's to answer.
uint16_t try_get_byte(uint16_t file_number, int32_t position, uint8_t* cell);
uint16_t try_put_byte(uint16_t file_number, int32_t position, const uint8_t* cell);
// An empty list (count 0) closes every open file.
void close_files(const uint16_t* file_numbers, int count);
// Every normal file matching the name; the last component may hold * and ?.
void delete_files(Text name);
// Deletes the one file DOS finds under exactly this NUL-terminated name, with
// no canonicalisation and no wildcards: how the existence probe removes the
// file its own create made.
void delete_file_exactly(const char* name);

bool file_is_open(uint16_t file_number);

}  // namespace runtime
