// A simulated DOS machine: every function of platform/platform.h, defined in
// memory, with the state a test sets up and reads back.
//
// Drives A: (present, no disk in it: every touch of the disk is a critical
// error "drive not ready"), C: (an ordinary hard disk) and D: (a diskette with
// its write-protect tab set) exist after reset(); the others are unknown.
// Names are resolved as DOS does: drive, "\" or "/", "." and "..", a-z
// upper-cased, each component cut to 8+3 with its trailing blanks dropped.
//
// Every call of a platform function gets the next call number (from 1) and,
// while logging is on, a line in the log.  A fault can be planted on any call
// number: a DOS error, a short write, or a critical error that reaches the
// int 24h handler of the program from inside the service, as DOS delivers it.
// A spot of a file that cannot be written can be planted too: every write
// that reaches it fails, at the write or, through DOS's buffers, when DOS
// writes them back.
//
// Tool runs happen in-process: run() calls an entry inside setjmp and
// terminate_process() jumps back out of it, recording the exit status.  The
// core has only trivially destructible state, so nothing is lost by the jump;
// the machine itself never holds an object with a destructor in a frame that
// can be left this way.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

// Service numbers as they appear in the log: the DOS function (AH, or AX for
// the services with a subfunction), 0x10xx for BIOS video services.
enum Service : uint16_t {
    SVC_DIRECT_CONSOLE = 0x06,
    SVC_DISK_RESET = 0x0D,
    SVC_CURRENT_DRIVE = 0x19,
    SVC_SET_DTA = 0x1A,
    SVC_SET_VECTOR = 0x25,
    SVC_GET_VERSION = 0x30,
    SVC_GET_VECTOR = 0x35,
    SVC_CREATE = 0x3C,
    SVC_OPEN = 0x3D,
    SVC_CLOSE = 0x3E,
    SVC_READ = 0x3F,
    SVC_WRITE = 0x40,
    SVC_DELETE = 0x41,
    SVC_MOVE_POINTER = 0x42,
    SVC_CURRENT_DIRECTORY = 0x47,
    SVC_RESIZE = 0x4A,
    SVC_TERMINATE = 0x4C,
    SVC_FIND_FIRST = 0x4E,
    SVC_FIND_NEXT = 0x4F,
    SVC_EXTENDED_ERROR = 0x59,
    SVC_CREATE_NEW = 0x5B,
    SVC_COMMAND_TAIL = 0x81,      // reading the PSP, no call to DOS
    SVC_PROGRAM_MEMORY = 0x82,    // reading the PSP and the stack pointer
    SVC_FLUSH_READ_KEY = 0x0C07,
    SVC_GET_BREAK = 0x3300,
    SVC_SET_BREAK = 0x3301,
    SVC_GET_DEVICE_INFO = 0x4400,
    SVC_SET_DEVICE_INFO = 0x4401,
    SVC_VIDEO_CURSOR_SHAPE = 0x1001,
    SVC_VIDEO_CURSOR_POSITION = 0x1002,
    SVC_VIDEO_GET_CURSOR = 0x1003,
    SVC_VIDEO_SCROLL_UP = 0x1006,
    SVC_VIDEO_WRITE_CHAR = 0x1009,
    SVC_VIDEO_GET_MODE = 0x100F,
    SVC_VIDEO_GET_ROWS = 0x1130,
    SVC_SCREEN_STORE = 0xB800,
    SVC_CODE_ADDRESS = 0xFFF0,
    SVC_CRITICAL_ENTRY = 0xFFF1,
};

const char* service_name(uint16_t service);

struct Call {
    uint64_t number;
    uint16_t service;
    std::string name;  // the name handed to a file service, if any
    int64_t a, b;      // the main arguments (handle, count, method, offset...)
    uint16_t result;   // the DosError, or the value a service returned
    bool faulted;      // a planted fault fired on this call
};

enum FaultKind : uint8_t {
    FAULT_DOS_ERROR,    // the service fails with `error` (carry set)
    FAULT_SHORT_WRITE,  // 40h moves one byte fewer than asked, without error
    FAULT_CRITICAL,     // int 24h with ah / code / device_attribute
    // 3Fh moves one byte fewer than it would, without error: what DOS does
    // in a disk file whose cluster chain ends before its directory length.
    FAULT_SHORT_READ,
    // The bytes at offsets [from, to) of the file `path` cannot be written,
    // from call `call` on, for good: see Unwritable.  Planted on no call of
    // its own, so outside `eligible`.
    FAULT_UNWRITABLE,
};

// Where an unwritable spot shows.
enum class Unwritable : uint8_t {
    // A 40h that reaches it fails with `error` (extended: `extended_error`)
    // and writes nothing.
    REFUSED,
    // A 40h that reaches it meets int 24h (a disk write error with `code`).
    // Abandoned, it writes nothing; ignored, it writes the bytes elsewhere
    // and drops those of the spot.
    CRITICAL,
    // DOS's buffers: a 40h takes the bytes of the spot into a buffer, which
    // reads see, and the failure comes when DOS writes the buffer back (at
    // the close of a handle of the file, at a disk reset) as int 24h, a disk
    // write error with `code`.  Answered "ignore", DOS drops the buffer and
    // the spot keeps the file's bytes; abandoned, the buffer stays dirty, as
    // FreeDOS keeps it, and DOS tries it again at every later transfer,
    // close or reset.
    AT_WRITE_BACK,
};

struct Fault {
    FaultKind kind = FAULT_DOS_ERROR;
    uint64_t call = 0;        // the call number it fires on
    bool persistent = false;  // and every eligible call after it
    dos::DosError error = dos::ERROR_ACCESS_DENIED;
    // What 59h answers afterwards; 0: the error itself, or 19 + code for a
    // critical error (DOS's extended codes 19..31 mirror the critical codes).
    uint16_t extended_error = 0;
    uint8_t ah = 0x00;  // bit 7 clear: a disk error
    uint8_t code = 0;   // DI low byte
    uint16_t device_attribute = 0;
    // Instead of a call number: the occurrence-th call of this service made
    // after the fault was planted (service 0: use `call`).
    uint16_t service = 0;
    int occurrence = 1;
    int seen = 0;
    // FAULT_UNWRITABLE: the file as the machine names it ("C:\\PIC.PCX"),
    // the offsets and where the failure shows.
    const char* path = nullptr;
    uint32_t from = 0, to = 0;
    Unwritable unwritable = Unwritable::REFUSED;
};

// Planting helpers.
Fault dos_error_on(uint16_t service, dos::DosError error, uint16_t extended = 0, int occurrence = 1);
Fault critical_on(uint16_t service, uint8_t code, uint8_t ah = 0x00, uint16_t device_attribute = 0,
                  uint16_t extended = 0, int occurrence = 1);
Fault short_write_on(int occurrence = 1);
Fault short_read_on(int occurrence = 1);
// Offsets [from, to) of the file at path that cannot be written from call
// `from_call` on (0: from the start); a critical error there is a write
// fault.
Fault unwritable(const char* path, uint32_t from, uint32_t to, Unwritable how, uint64_t from_call = 0);

// Can this service take this kind of fault?  DOS errors: every service that
// reports through the carry flag.  Critical errors: the services that reach a
// device.  Short writes: 40h; short reads: 3Fh.
bool eligible(uint16_t service, FaultKind kind);

enum class Device : uint8_t { NONE, CON, NUL, PRN, AUX, COM1, COM2, LPT1, LPT2, LPT3, CLOCK };

struct Node {
    uint8_t attributes = 0;
    std::shared_ptr<std::vector<uint8_t>> data;  // files only
};

struct Drive {
    bool present = false;
    bool has_disk = true;
    bool write_protected = false;
    uint64_t free_bytes = UINT64_MAX;
    std::vector<std::string> current_directory;  // components, root = empty
};

struct Handle {
    bool open = false;
    Device device = Device::NONE;  // NONE: a disk file
    std::string path;
    std::shared_ptr<std::vector<uint8_t>> data;
    uint8_t access = 0;
    uint32_t pointer = 0;
    int drive = 0;
    bool written = false;
    uint16_t device_info = 0;
};

struct Search {
    std::vector<std::string> matches;  // full paths, in directory order
    size_t next = 0;
};

struct Exit {
    bool terminated = false;
    uint8_t status = 0;           // as DOS passes it on (dropped on DOS 1.x)
    uint8_t requested_status = 0; // as the program asked for it
    int open_file_handles = 0;    // file handles still open at 4Ch
};

struct Machine {
    // ---- DOS
    dos::DosVersion version{5, 0};
    std::map<std::string, Node> nodes;  // "C:\DIR\NAME.EXT"; the roots are implicit
    Drive drives[26];
    uint8_t current_drive = 2;
    bool truncate_long_components = true;  // DOS cuts "LONGNAMEX" to "LONGNAME"
    std::vector<Handle> handles;           // the process's handle table
    uint16_t extended_error = 0;
    dos::FindRecord* transfer_address = nullptr;
    std::map<uint32_t, Search> searches;
    uint32_t next_search_id = 1;
    std::vector<std::string> shared_elsewhere;  // open in another program: sharing violation

    // ---- process
    std::string command_tail;  // without the CR
    dos::InterruptVector vectors[256] = {};
    uint8_t break_checking = 1;
    dos::ProgramMemory memory{0x10000, 0xF000};
    uint16_t available_paragraphs = 0x1000;
    uint16_t block_paragraphs = 0x1000;
    Exit exit;

    // ---- console, keyboard
    bool stdin_redirected = false;
    bool stdout_redirected = false;
    std::string redirected_output;  // the bytes standard output received
    uint8_t video_mode = 3;
    uint8_t columns = 80;
    uint8_t rows = 25;
    bool adapter_answers_rows = true;
    uint8_t cursor_row = 0, cursor_column = 0;
    uint16_t cursor_shape = 0x0607;
    std::vector<uint16_t> cells;  // attribute << 8 | character
    std::deque<uint8_t> typeahead;  // keys typed before the program asked
    std::deque<uint8_t> keys;       // keys the user presses when asked
    int keys_read = 0;

    // ---- what the run noted (no DOS service: nothing a DOS program shows)
    std::vector<dos::RunNote> notes;
    bool stop_at_converting = false;  // note_run answers NOTE_CONVERTING with "stop", as a dry run
    bool force_narrowing = false;     // note_run answers NOTE_IN_RANGE with "narrow it all the same"

    // ---- calls and faults
    uint64_t calls = 0;
    // A run that makes more calls than this is taken to be looping: recorded
    // as a violation and ended as if by 4Ch with status 255.
    uint64_t call_limit = 2000000;
    bool logging = true;
    std::vector<Call> log;
    std::vector<Fault> faults;
    int faults_fired = 0;
    bool fail_disk_reset = false;  // 0Dh itself meets a critical error
    // DOS's buffers for unwritable spots written through Unwritable::AT_WRITE_BACK:
    // by file, the bytes offset by offset, and whether their write-back failed.
    struct HeldBuffer {
        std::map<uint32_t, uint8_t> bytes;
        bool failed = false;
    };
    std::map<std::string, HeldBuffer> held;
    int buffers_dropped = 0;  // held buffers dropped after an "ignore"
    int critical_errors_delivered = 0;
    int calls_abandoned = 0;
    int in_critical_handler = 0;
    std::vector<std::string> violations;  // what a real DOS machine would not take
};

extern Machine machine;

// A fresh machine: DOS 5.0, drives A: (empty), C: (root current), D:
// (write-protected), an 80x25 colour text screen of blanks, the cursor at the
// top left, both standard handles on the console, no faults.
void reset();

// ---- setting up
void set_version(uint8_t major, uint8_t minor);
void add_directory(const std::string& path);
void add_file(const std::string& path, const std::vector<uint8_t>& bytes, uint8_t attributes = 0);
void set_video_mode(uint8_t mode, uint8_t rows = 25);  // 1 (40 col), 3, 7, 12h
void set_cursor(uint8_t row, uint8_t column);
void set_command_tail(const std::string& tail);
void inject(const Fault& fault);

// ---- running a program in-process
// Calls entry (which must end through terminate_process) and returns the exit
// status DOS would pass on.
uint8_t run(void (*entry)());

// ---- reading back
bool exists(const std::string& path);
std::vector<uint8_t> file_bytes(const std::string& path);
std::vector<std::string> files_on_drive(char drive);  // every file (not directory)
int open_file_handles();   // handles above the five standard ones
std::string screen_row(int row);   // W characters
std::string screen_text();         // rows joined by '\n', trailing blanks dropped
uint8_t screen_attribute(int row, int column);
int count_calls(uint16_t service);
std::vector<Call> calls_of(uint16_t service);
std::string format_log();  // one line per call

}  // namespace sim
