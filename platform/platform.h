// The DOS and BIOS services the portable core (palette/, runtime/) calls.
//
// Each platform defines every function here: platform/host (Linux, over
// POSIX: a host directory tree presented as DOS drive C:), platform/windows
// (Win32), platform/dos (real MS-DOS: int 21h, int 10h, the screen memory) and
// platform/sim (the simulated DOS machine of the unit tests).  A program links
// exactly one of them; there is no virtual dispatch.  The calls that go the
// other way, from a platform up into the core and the program, are declared
// apart: platform/core_entry.h (the int 24h handling) and platform/program.h
// (the program's entry and the tool it is).
//
// Error contract.  A service that DOS reports through the carry flag returns a
// DosError: 0 (DOS_OK) when the carry came back clear, otherwise the DOS error
// code DOS left in AX (2 file not found, 3 path not found, 4 too many open
// files, 5 access denied, 80 file exists, ...).  Results other than the error
// come back through out-parameters, which are written only on success.  Services
// DOS cannot refuse return their result directly.  Every implementation turns
// its native failure reasons into DOS codes in one place of its own.
//
// Critical errors.  A hardware-level failure inside a service (write-protected
// or empty drive, device fault) does not come back as a DosError.  When the
// int 24h vector holds critical_error_entry(), the implementation calls
// critical_error_handler() (platform/core_entry.h) from inside the failing
// service.  CRITICAL_IGNORE makes the service carry on as if it had worked
// (DOS action code 0).  CRITICAL_ABANDON abandons the service: it never
// returns to its caller; the implementation calls critical_call_abandoned()
// (never returns) in place of the return.
#pragma once

#include <stdint.h>

namespace dos {

using DosError = uint16_t;
constexpr DosError DOS_OK = 0;

// DOS error codes, also as 59h gives them back.
constexpr DosError ERROR_INVALID_FUNCTION = 1;
constexpr DosError ERROR_FILE_NOT_FOUND = 2;
constexpr DosError ERROR_PATH_NOT_FOUND = 3;
constexpr DosError ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DosError ERROR_ACCESS_DENIED = 5;
constexpr DosError ERROR_INVALID_HANDLE = 6;
constexpr DosError ERROR_ARENA_TRASHED = 7;  // memory control blocks destroyed
constexpr DosError ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DosError ERROR_INVALID_BLOCK = 9;  // not a memory block of the program
constexpr DosError ERROR_INVALID_ACCESS = 12;  // an access code other than 0, 1, 2
constexpr DosError ERROR_INVALID_DATA = 13;
constexpr DosError ERROR_INVALID_DRIVE = 15;
constexpr DosError ERROR_NO_MORE_FILES = 18;
// 19 to 31 are the extended errors of the critical errors: 19 + the code.
constexpr DosError ERROR_WRITE_PROTECT = 19;
constexpr DosError ERROR_NOT_READY = 21;
constexpr DosError ERROR_SEEK = 25;
constexpr DosError ERROR_WRITE_FAULT = 29;
constexpr DosError ERROR_READ_FAULT = 30;
constexpr DosError ERROR_GEN_FAILURE = 31;
constexpr DosError ERROR_SHARING_VIOLATION = 32;
constexpr DosError ERROR_LOCK_VIOLATION = 33;
constexpr DosError ERROR_HANDLE_DISK_FULL = 39;
constexpr DosError ERROR_FILE_EXISTS = 80;
constexpr DosError ERROR_CANNOT_MAKE = 82;
constexpr DosError ERROR_FAIL_ON_INT24 = 83;
// File attribute bits (the create services, 4Eh, the directory entry).
constexpr uint8_t ATTRIBUTE_NORMAL = 0x00;
constexpr uint8_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint8_t ATTRIBUTE_HIDDEN = 0x02;
constexpr uint8_t ATTRIBUTE_SYSTEM = 0x04;
constexpr uint8_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint8_t ATTRIBUTE_ARCHIVE = 0x20;

// ---- 30h: DOS version -------------------------------------------------------
struct DosVersion {
    uint8_t major;
    uint8_t minor;
};
DosVersion get_version();

// ---- File services ------------------------------------------------------------
// Names are NUL-terminated byte strings handed to DOS unchanged.

// 5Bh create new file: fails with 80 when the name exists.
DosError create_new_file(const char* name, uint16_t attribute, uint16_t* handle);
// 3Ch create (or truncate) file.  The core never uses it (it would empty an
// existing file); the DOS suite's helper program does.
DosError create_file(const char* name, uint16_t attribute, uint16_t* handle);
// 3Dh open existing file. access: 0 read only, 1 write only, 2 read/write;
// sharing bits 0 (compatibility mode).
constexpr uint8_t ACCESS_READ = 0;
constexpr uint8_t ACCESS_WRITE = 1;
constexpr uint8_t ACCESS_READ_WRITE = 2;
DosError open_file(const char* name, uint8_t access, uint16_t* handle);
// 3Eh close handle.
DosError close_handle(uint16_t handle);
// 3Fh / 40h read from / write to a handle; *moved is the count actually moved,
// which may be less than asked (end of file, disk full).
DosError read_handle(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved);
DosError write_handle(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved);
// 42h move file pointer. method: 0 from the start, 1 from the current pointer,
// 2 from the end.
constexpr uint8_t SEEK_FROM_START = 0;
constexpr uint8_t SEEK_FROM_CURRENT = 1;
constexpr uint8_t SEEK_FROM_END = 2;
DosError move_pointer(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer);
// 4400h / 4401h device information of a handle.
constexpr uint16_t DEVICE_INFO_IS_DEVICE = 0x0080;  // bit 7: character device
constexpr uint16_t DEVICE_INFO_RAW = 0x0020;        // bit 5: raw (binary) mode
constexpr uint16_t DEVICE_INFO_IS_STDIN = 0x0001;   // bit 0: standard input device
constexpr uint16_t DEVICE_INFO_IS_STDOUT = 0x0002;  // bit 1: standard output device
constexpr uint16_t DEVICE_INFO_IS_NULL = 0x0004;    // bit 2: null device
constexpr uint16_t DEVICE_INFO_NOT_WRITTEN = 0x0040; // bit 6 of a disk file: not written to
DosError get_device_info(uint16_t handle, uint16_t* info);
DosError set_device_info(uint16_t handle, uint16_t info);
// 19h current drive, 0 = A.
uint8_t get_current_drive();
// 47h current directory of a drive (0 = default, 1 = A, ...): written to
// directory without drive, without leading or trailing '\', NUL-terminated
// (empty for the root); at most 64 bytes with the NUL. Invalid drive: 15.
DosError get_current_directory(uint8_t drive, char directory[64]);
// 1Ah / 4Eh / 4Fh.  The find record is DOS's 43-byte disk transfer area;
// the found name is the NUL-terminated field at offset 30.
struct FindRecord {
    uint8_t bytes[43];
};
constexpr int FIND_NAME_OFFSET = 30;
void set_transfer_address(FindRecord* record);
DosError find_first(const char* pattern, uint16_t attribute);
DosError find_next();
// 41h delete one file by name (no wildcards).
DosError delete_file(const char* name);
// 59h extended error (DOS 3.0 and later only): the extended error code.
uint16_t get_extended_error();
// 0Dh disk reset: flush the system's disk buffers.
void disk_reset();

// ---- Process ------------------------------------------------------------------
// The command tail as DOS leaves it in the program segment prefix at 81h: at
// most 127 bytes ended by a carriage return (0x0D), which is copied too.
void get_command_tail(char tail[128]);
// 4Ch terminate with an exit status (on DOS 1.x, where 4Ch does not exist, the
// status is dropped).
[[noreturn]] void terminate_process(uint8_t status);
// 33h extended break checking: AL=00h get, AL=01h set.
uint8_t get_break_checking();
void set_break_checking(uint8_t on);
// 35h / 25h interrupt vectors, as segment:offset in one 32-bit word.
using InterruptVector = uint32_t;
InterruptVector get_interrupt_vector(uint8_t number);
void set_interrupt_vector(uint8_t number, InterruptVector vector);
// The address of this platform's int 24h entry, which calls
// critical_error_handler().
InterruptVector critical_error_entry();
// Memory of the program: the bytes it received from DOS (counted from the start
// of its data segment, at most 64 KB) and the top of its stack, in bytes from
// the same start.  Then 4Ah resize of the program's block, in paragraphs:
// asking for more than there is fails with 8 and *largest set to what DOS offers.
struct ProgramMemory {
    uint32_t received;
    uint32_t stack_top;
};
ProgramMemory get_program_memory();
DosError resize_program_block(uint16_t paragraphs, uint16_t* largest);

// ---- Console and keyboard (DOS) --------------------------------------------
// 06h direct console output of one character (DL != FFh) to standard output.
void direct_console_output(uint8_t character);
// 0Ch with AL = 07h: empty the keyboard type-ahead buffer, then read one key
// without echo and without break checking.
uint8_t flush_and_read_key();

// ---- BIOS video (int 10h) and the text screen ----------------------------------
struct VideoMode {
    uint8_t mode;     // 0Fh AL
    uint8_t columns;  // 0Fh AH
};
VideoMode video_get_mode();
// 11h/30h: rows on screen minus one in DL; 0 when the adapter does not answer.
uint8_t video_get_rows_minus_one();
// 03h / 01h / 02h: cursor position (0-based) and shape (CH:CL start/end lines).
struct CursorState {
    uint8_t row;
    uint8_t column;
    uint16_t shape;
};
CursorState video_get_cursor();
void video_set_cursor_shape(uint16_t shape);
void video_set_cursor_position(uint8_t row, uint8_t column);
// 06h scroll the window (rows top..bottom, columns left..right, 0-based) up by
// one line; the new line is blank with attribute.
void video_scroll_up(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attribute);
// 09h write a character with attribute at the hardware cursor (count 1).
void video_write_char(uint8_t character, uint8_t attribute);
// The text screen memory: the cell at byte offset (row * columns + column) * 2
// of segment B800h (B000h in mode 7) gets the character and its attribute.
void screen_store(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute);

// ---- Code addresses -----------------------------------------------------------
// The segment:offset that identifies a return address in the program's code,
// stable from run to run.
struct CodeAddress {
    uint16_t segment;
    uint16_t offset;
};
CodeAddress code_address(const void* return_address);

// ---- What the run decided ------------------------------------------------------
// The conversion run tells the platform each decision that ends it, the one it
// is about to act on, every fatal error report and the failures behind the
// reports, each as it happens.  DOS and the simulated
// machine show nothing of these and let the run go on: their console is the
// run's own output, byte for byte.  A host program speaks its own platform's
// way from them instead (a line naming the file as given, reports on standard
// error, why a file was left alone), and may stop the run before it writes
// anything (a dry run).  Returns whether the run follows its decision: false
// at NOTE_CONVERTING stops the run before it writes anything, and false at
// NOTE_IN_RANGE has the palette narrowed although no component passes 63
// (the platform was told it is 0-255 whatever its values).  The answer to
// every other note is ignored.
enum RunNote : uint8_t {
    NOTE_NO_NAME,        // the command tail is empty
    NOTE_NOT_FOUND,      // the probe made the file: the name did not exist
    NOTE_NO_PATH,        // the probe's create was refused with "path not found"
    NOTE_NOT_REACHED,    // the probe's create was refused otherwise; detail: the DOS error
    NOTE_GONE,           // the file went between the probe and the open
    NOTE_TOO_SHORT,      // too short to hold a 256-colour palette and its marker
    NOTE_NOT_VERSION_5,  // the version byte is not 5
    NOTE_16_COLOUR,      // a 16-colour image, given to a 256-colour tool
    NOTE_256_COLOUR,     // a 256-colour image, given to a 16-colour tool
    NOTE_OTHER_IMAGE,    // neither layout's bits and planes
    NOTE_NO_MARKER,      // no palette marker in front of the last 768 bytes
    NOTE_IN_RANGE,       // narrowing: no component above 63 (false: narrow it all the same)
    NOTE_OUT_OF_RANGE,   // widening: a component above 63
    NOTE_CONVERTING,     // about to rewrite the palette; text: the completion word
    NOTE_CONVERTED,      // rewritten and closed; text: the completion word
    NOTE_REPORT,         // a fatal error report; detail: its message code, text: its message
    // A failure the run reports: a run-time error raised, or one the palette's
    // put-back passed over; detail: its number.  The first is the error of
    // the first report, the second the failure of the second.
    NOTE_FAILED,
};
bool note_run(RunNote note, uint16_t detail, const char* text);

}  // namespace dos
