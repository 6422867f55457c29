// The system calls a host program makes, in one portable header.
//
// The hosted library (platform/hosted) does everything a Linux or Windows
// program does that is not a system call: the run loop, the handle table,
// the write-back block, the run's file, the console answers, the lines and
// the reports.  What it needs of the system is declared here and defined
// once per host: platform/host/linux_system.cpp over POSIX,
// platform/windows/win_system.cpp over Win32.  The build links exactly one;
// there is no virtual dispatch.
//
// Error contract.  A call that can fail returns an Error: 0 when it worked,
// otherwise the system's own error (an errno value, a Win32 error code).
// Results come back through out-parameters.  The hosted library turns an
// Error into DOS terms only through dos_failure_of() and critical_code_of(),
// which each host defines in its one place for that.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/hosted/name.h"
#include "platform/platform.h"

namespace sys {

using Error = int;

// A file as the system names it: a descriptor on Linux, a HANDLE on Windows
// (held as an integer, as the C run-time holds it).  -1 is none on both.
#if defined(_WIN32)
using file_t = intptr_t;
#else
using file_t = int;
#endif
constexpr file_t NO_FILE = -1;

// Closes a file; the error says whether what was written reached it.
Error close_file(file_t file);

// An owned file: closed when it is dropped, replaced or reset.
class File {
public:
    constexpr File() = default;
    explicit File(file_t file) : file_(file) {}
    File(File&& other) noexcept : file_(other.release()) {}
    File& operator=(File&& other) noexcept {
        reset(other.release());
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { reset(); }

    file_t get() const { return file_; }
    explicit operator bool() const { return file_ != NO_FILE; }
    file_t release() {
        const file_t file = file_;
        file_ = NO_FILE;
        return file;
    }
    void reset(file_t file = NO_FILE) {
        if (file_ != NO_FILE) (void)close_file(file_);
        file_ = file;
    }

private:
    file_t file_ = NO_FILE;
};

// ---- Transfers -------------------------------------------------------------------
// A disk file at a byte offset: read_at reads until count or the end of the
// file (*got says how many); write_at writes all of count, or fails with the
// system's disk-full error when the system takes no more (*done: written).
Error read_at(file_t file, void* buffer, size_t count, int64_t offset, size_t* got);
Error write_at(file_t file, const void* buffer, size_t count, int64_t offset, size_t* done);
// The file's length on the disk, and the file cut or extended to a length.
Error length(file_t file, int64_t* size);
Error set_length(file_t file, int64_t size);
// Pushes what is written to the disk.
Error sync(file_t file);
// What closing the file would report of what was written to it (a network
// file system reports a failed write only then), the file staying open.
Error close_check(file_t file);

// ---- Holding other writers off ---------------------------------------------------
// Keeps every other program from opening the file, cutting or lengthening it
// until release_file: true when held.  Linux grants it (a write lease) only
// to the file's owner, and only while no other program has the file open;
// Windows holds writers off for as long as the file is open (its sharing
// mode), and always answers true.
bool hold_file(file_t file);
void release_file(file_t file);
// Where the first hole at or after offset from begins (the end of the file
// when it has none), or -1 when the system cannot say.
int64_t first_hole(file_t file, int64_t from);

// ---- Times -------------------------------------------------------------------------------
// A file's last access and last modification, in the system's own units.
struct FileTimes {
    int64_t access[2] = {0, 0};
    int64_t modification[2] = {0, 0};
};
// Sets them (the file's owner may; another user who may write it may not).
Error set_file_times(file_t file, const FileTimes& times);
// A device or a pipe, at no offset: one read (what is there, up to count);
// a write of all of count, *done short when the device takes no more.
Error read(file_t file, void* buffer, size_t count, size_t* got);
Error write(file_t file, const void* buffer, size_t count, size_t* done);
// Moves the pointer of a standard handle that is a disk file (whence as
// DOS's 42h method).
Error seek(file_t file, uint8_t whence, int64_t offset, int64_t* pointer);

// ---- The standard handles --------------------------------------------------------
struct StreamKind {
    bool open = false;
    bool character_device = false;
    bool null_device = false;
    bool regular_file = false;
};
// What the process's standard handle 0, 1 or 2 is; the system's file for it.
StreamKind standard_stream(int number);
file_t standard_file(int number);

// ---- Errors in DOS terms -------------------------------------------------------------
// The one translation of a system error: the DOS code and the extended error
// 59h gives after it.
struct DosFailure {
    dos::DosError code;
    uint16_t extended;
};
DosFailure dos_failure_of(Error error, bool write);
// Whether the error is a hardware-level failure, and its critical-error code
// (opening: the error of an open or a create).
bool critical_code_of(Error error, bool write, bool opening, uint8_t* code);
// The system's text for an error.
const char* error_text(Error error);

// ---- The program's lines --------------------------------------------------------------
// Writes the bytes of one whole line (its line end included) to standard
// output (stream 1) or standard error (stream 2).
Error write_stream(int stream, const char* data, size_t count);
// The line end: "\n" on Linux, "\r\n" on Windows.
extern const char LINE_END[];
// Where the full documentation is, for the help's last line; TOOL in it
// stands for the tool's name ("man TOOL" on Linux).
extern const char MANUAL[];
// The help's lines for the host's own spellings of the options, each ended by
// a line feed ("" on Linux, "/?" on Windows); they stand for the help's line
// HOST_OPTIONS.
extern const char HOST_OPTIONS[];
// Are the host's own spellings of the options (/n, /? ...) options too?
extern const bool SLASH_OPTIONS;

// ---- A dry run ---------------------------------------------------------------------------
// Would the write-back of the bytes [from, to) of the file be refused, and
// why (a file-size limit, a full file system where the write takes new
// blocks)?  0 when it would not, or when the system cannot tell.  Changes
// nothing.
Error foresee_write_back(file_t file, int64_t from, int64_t to);

// ---- The process ------------------------------------------------------------------------
// Between two runs, and after the last: a program interrupted meanwhile
// ends here, where no file is half made (nothing, where an interruption
// acts at once while no file is held).
void end_if_interrupted();
// An interruption (a termination signal, Ctrl+C) is held from the first
// change of a file that could be left half made until release_interruption;
// on a system where it never cuts a run short these do nothing.
void hold_interruption();
void release_interruption();
// The largest write that, once begun, is done whole however the program is
// interrupted.
int64_t whole_write_size();
// The first byte of the program's image: code addresses count from it.
uintptr_t image_start();

// ---- Memory --------------------------------------------------------------------------
// The arena's region (platform/hosted/arena.h): address space of up to
// the size the host chooses, none of it usable yet (*size: the bytes
// granted); nullptr when the system grants none.
void* reserve_memory(size_t* size);
// Makes bytes of a reserved region usable, zero-filled when first touched;
// false when the system has no memory for them.
bool commit_memory(void* start, size_t count);

// ---- What the host adds to the hosted library ---------------------------------------------
// The argument of a run as the system gave it: bytes on Linux, UTF-16 on
// Windows, ended by a NUL, held by the caller (the command line, the
// arena) for as long as the argument is used.
#if defined(_WIN32)
using ArgumentChar = wchar_t;
#else
using ArgumentChar = char;
#endif
class Argument {
public:
    Argument() = default;
    Argument(const ArgumentChar* text) : text_(text) {}
    const ArgumentChar* c_str() const { return text_; }
    bool empty() const { return text_[0] == 0; }

private:
    static constexpr ArgumentChar NONE[1] = {};
    const ArgumentChar* text_ = NONE;
};
// The command tail a run's file is named by.
using Tail = hosted::Name<hosted::TAIL_MAX>;
// Resolves the argument, opens what it names as the run's file (the one
// object every service that names it goes through: hosted::run_file()) and
// chooses drive C:'s root; *tail: the command tail that names it.  The
// file is opened once: for reading and writing where the system allows it,
// else for reading, and locked against other runs of the tools; for a dry
// run (hosted::run_file().dry_run) for reading only, with no lock.
void open_argument(const Argument& argument, Tail* tail);
// Back to the host's own state of a fresh process (its part of the per-run
// reset), closing everything that state holds.
void fresh_host_state();

// ---- -o: the converted image beside its final name (output.cpp) -------------------
// What identifies a file on its volume, whatever names it.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The name of -o's OUT as the system takes it, from the UTF-8 the command
// line gave (bytes on Linux).
Argument output_argument(const char* name);
// Opens FILE for reading by its system name; its identity, and the
// permissions a copy of it keeps (perm: host bits, 0 for none).
Error open_input(const Argument& name, File* file, FileIdentity* identity, uint32_t* permissions);
// What a name names now: *exists false when nothing; a directory is an
// error (EISDIR, or the system's word for it).
Error identify(const Argument& name, bool* exists, FileIdentity* identity);
// A file open for reading and writing that no directory lists, in which the
// run converts the image: beside OUT where the system can make one there,
// else anywhere (out null: the image goes to standard output).  Nothing is
// left of it when it is closed, whatever ends the process.
Error make_working_file(const Argument* out, File* file);
// Puts the working file's bytes in place as OUT, replacing what OUT named,
// with the permissions of a new file less any the input lacks: whole or not
// at all, and no other name left in OUT's directory.
Error place_working_file(file_t file, const Argument& out, bool from_input, uint32_t input_permissions);
// Makes an already open file (read and write) the run's file, as
// open_argument makes the argument's; *tail: the command tail that names it.
void bind_run_file(File file, Tail* tail);

// A handle create-new made whose file waits off the disk (hosted Handle
// pending; Linux only): put on the disk before its first write (false:
// another program made the name meanwhile), kept off it when the handle is
// closed, and every one put on the disk at the end of the process.
bool put_pending_on_disk(int slot);
void keep_pending_off_disk(int slot);
void settle_pending_files();

}  // namespace sys
