// The DOS services of platform.h over Win32.
//
// The file the argument names is opened once at the start of the run
// (CreateFileW, OPEN_EXISTING, read and write, others may only read) and
// every service that names it reaches that handle: the run never opens the
// file again by name, and no other program may change it meanwhile.  The
// directory holding it is drive C:'s root and current directory, and the
// command tail names the file by its short (8.3) name there, as the system
// reports it, or as "~0", a name no short name has.  A name that reached no
// file answers the probe's create-new with the system's reason (file or path
// not found), so nothing is made for it.  Other names go to the system,
// from DOS's OEM code page, below the same root.
//
// Win32 errors 1 to 32 are DOS's own codes; errors 19 to 31 are the
// hardware-level failures, which reach the critical-error handler first
// (SetErrorMode(SEM_FAILCRITICALERRORS) keeps the system from asking the
// user).
#include <string.h>

#include <string>

#include "platform/core_entry.h"
#include "platform/native/native.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"
#include "platform/windows/win_internal.h"

namespace winplat {

namespace {

using dos::DosError;

// ---- Errors ---------------------------------------------------------------------

uint16_t g_extended_error = 0;

DosError fail(DosError code, uint16_t extended) {
    g_extended_error = extended;
    return code;
}
DosError fail(DosError code) { return fail(code, code); }

// The one translation of Win32 errors into DOS error codes: below 33 they
// are the same; a sharing or lock violation is access denied with the
// violation as the extended error, DOS's answer in compatibility mode.
DosError dos_error_of(DWORD error, bool write) {
    switch (error) {
        case w32::SHARING_VIOLATION:
        case w32::LOCK_VIOLATION: return dos::ERROR_ACCESS_DENIED;
        case w32::DISK_FULL:
        case w32::HANDLE_DISK_FULL: return dos::ERROR_HANDLE_DISK_FULL;
        case w32::FILE_EXISTS:
        case w32::ALREADY_EXISTS: return dos::ERROR_FILE_EXISTS;
        case w32::INVALID_NAME:  // wildcards, characters no name may hold
            return dos::ERROR_FILE_NOT_FOUND;
        case w32::INVALID_DRIVE:
        case w32::BAD_PATHNAME:
        case w32::BAD_NETPATH:
        case w32::BAD_NET_NAME:
        case w32::FILENAME_EXCED_RANGE:
        case w32::DIRECTORY: return dos::ERROR_PATH_NOT_FOUND;
        case w32::NEGATIVE_SEEK: return dos::ERROR_SEEK;
        default:
            if (error >= 1 && error <= 31) return DosError(error);
            return write ? dos::ERROR_WRITE_FAULT : dos::ERROR_ACCESS_DENIED;
    }
}

DosError fail_win32(DWORD error, bool write) {
    const DosError code = dos_error_of(error, write);
    return fail(code, error == w32::SHARING_VIOLATION || error == w32::LOCK_VIOLATION ? DosError(error) : code);
}

enum class Critical { NOT_CRITICAL, IGNORED, NOT_OURS };

// Errors 19 to 31 are 19 + the critical-error code; the failure goes to the
// handler when the int 24h vector is ours (an abandon does not come back).
Critical try_critical(DWORD error, bool write) {
    if (error < 19 || error > 31) return Critical::NOT_CRITICAL;
    g_extended_error = uint16_t(error);
    if (!native::critical_vector_is_ours()) return Critical::NOT_OURS;
    dos::CriticalError e;
    // AH: bit 7 clear (disk error), bits 1-2 = 11b (data area), bit 0 = write.
    e.ah = uint8_t(0x06 | (write ? 0x01 : 0x00));
    e.di = uint16_t(error - 19);
    e.device_attribute = 0x0000;
    if (dos::critical_error_handler(e) == dos::CRITICAL_ABANDON) dos::critical_call_abandoned();
    return Critical::IGNORED;
}

// An open or create the system refused: a critical error has no handle to
// carry on with, so it fails as DOS fails it then.
DosError refused_open(DWORD error, bool write) {
    if (try_critical(error, write) != Critical::NOT_CRITICAL) return fail(dos::ERROR_FAIL_ON_INT24, uint16_t(error));
    return fail_win32(error, write);
}

// ---- The run's file ---------------------------------------------------------------

struct RunFile {
    // FOUND: opened (maybe for reading only); HELD: there, but no open of it
    // succeeds (a directory, a device, held by another program); ABSENT: the
    // name reaches no file.
    enum State { NONE, FOUND, HELD, ABSENT } state = NONE;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool writable = false;
    DosError refusal = 0;        // HELD: the answer to an open; ABSENT: to create-new
    uint16_t refusal_extended = 0;
    std::string pinned;          // "C:\" + the tail's name, upper case
};
RunFile g_run;

// The run's file is read and written through one block of it: the core
// moves one byte at a time, and each system call costs far more than the
// byte.  A block starts where the first read outside the last one asked
// (the palette then lies in one block); changes wait in it until the handle
// is closed or the block moves, and go to the file in one write.  No other
// program may write the file meanwhile (it is open for writing, shared for
// reading only).
constexpr DWORD BLOCK_BYTES = 4096;
struct Block {
    bool valid = false;
    uint64_t start = 0;
    DWORD length = 0;  // bytes of the file held
    DWORD dirty_begin = 0, dirty_end = 0;  // changed bytes; none when equal
    uint8_t bytes[BLOCK_BYTES];
};
Block g_block;
std::wstring g_root;  // drive C:'s root: the directory holding the file, with a final '\'

bool is_short_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("_~!#$%&'()@^{}-", c) != nullptr;
}

// The last component of the file's short path, when it is a DOS 8.3 name.
std::string short_form(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return std::string();
    const wchar_t* last = buffer;
    for (const wchar_t* p = buffer; *p != 0; ++p)
        if (*p == L'\\' || *p == L'/') last = p + 1;
    std::string s;
    size_t base = 0, extension = 0;
    bool dot = false;
    for (const wchar_t* p = last; *p != 0; ++p) {
        const wchar_t w = *p >= L'a' && *p <= L'z' ? wchar_t(*p - 32) : *p;
        if (w == L'.' && !dot && base > 0) {
            dot = true;
        } else if (w < 128 && is_short_name_character(char(w))) {
            ++(dot ? extension : base);
        } else {
            return std::string();
        }
        s += char(w);
    }
    if (base == 0 || base > 8 || extension > 3 || (dot && extension == 0)) return std::string();
    return s;
}

bool names_equal(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? char(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? char(*b - 32) : *b;
        if (x == '/') x = '\\';
        if (y == '/') y = '\\';
        if (x != y) return false;
        if (x == 0) return true;
    }
}

bool is_run_name(const char* name) { return g_run.state != RunFile::NONE && names_equal(name, g_run.pinned.c_str()); }

// A DOS name below drive C:'s root as a Win32 path.
std::wstring system_path(const char* name) {
    if ((name[0] == 'C' || name[0] == 'c') && name[1] == ':') name += 2;
    while (*name == '\\' || *name == '/') ++name;
    const int n = MultiByteToWideChar(CP_OEMCP, 0, name, -1, nullptr, 0);
    std::wstring wide(n > 0 ? size_t(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_OEMCP, 0, name, -1, &wide[0], n);
    wide.resize(wcslen(wide.c_str()));
    return g_root + wide;
}

OVERLAPPED at_offset(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    return at;
}

// Writes the block's changes to the file and lets the block go.  The block
// is gone before a failure is handled: a critical error that abandons the
// close leaves nothing to write a second time.
DosError flush_block() {
    const Block b = g_block;
    g_block.valid = false;
    g_block.dirty_begin = g_block.dirty_end = 0;
    if (!b.valid || b.dirty_end == b.dirty_begin) return dos::DOS_OK;
    const DWORD count = b.dirty_end - b.dirty_begin;
    OVERLAPPED at = at_offset(b.start + b.dirty_begin);
    DWORD done = 0;
    if (!WriteFile(g_run.handle, b.bytes + b.dirty_begin, count, &done, &at)) {
        const DWORD error = GetLastError();
        if (error == w32::DISK_FULL || error == w32::HANDLE_DISK_FULL) return fail(dos::ERROR_HANDLE_DISK_FULL);
        if (try_critical(error, true) == Critical::IGNORED) return dos::DOS_OK;
        return fail_win32(error, true);
    }
    if (done != count) return fail(dos::ERROR_HANDLE_DISK_FULL);
    return dos::DOS_OK;
}

// The block from offset on.  false: the read failed with *error (a Win32
// error, or 0 when the flush of the block before failed: *flushed says how).
bool load_block(uint64_t offset, DWORD* error, DosError* flushed) {
    *flushed = flush_block();
    if (*flushed != dos::DOS_OK) {
        *error = 0;
        return false;
    }
    OVERLAPPED at = at_offset(offset);
    DWORD done = 0;
    if (!ReadFile(g_run.handle, g_block.bytes, BLOCK_BYTES, &done, &at)) {
        *error = GetLastError();
        if (*error != w32::HANDLE_EOF) return false;
        done = 0;
    }
    g_block.valid = true;
    g_block.start = offset;
    g_block.length = done;
    return true;
}

bool in_block(uint64_t offset, uint64_t count) {
    return g_block.valid && offset >= g_block.start && offset + count <= g_block.start + g_block.length;
}

// ---- Handles ------------------------------------------------------------------------

constexpr uint16_t FIRST_FILE_HANDLE = 5;
constexpr uint16_t HANDLES = 20;

struct Handle {
    bool used = false;
    bool run_file = false;  // the run's handle, not closed with this DOS handle
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint64_t pointer = 0;
};
Handle g_handles[HANDLES];

Handle* handle_of(uint16_t h) {
    if (h < FIRST_FILE_HANDLE || h >= HANDLES || !g_handles[h].used) return nullptr;
    return &g_handles[h];
}

DosError new_handle(HANDLE system, bool run_file, uint16_t* out) {
    for (uint16_t h = FIRST_FILE_HANDLE; h < HANDLES; ++h) {
        if (!g_handles[h].used) {
            g_handles[h] = Handle{true, run_file, system, 0};
            *out = h;
            return dos::DOS_OK;
        }
    }
    if (!run_file) CloseHandle(system);
    return fail(dos::ERROR_TOO_MANY_OPEN_FILES);
}

DWORD access_of(uint8_t access) {
    switch (access) {
        case dos::ACCESS_READ: return GENERIC_READ;
        case dos::ACCESS_WRITE: return GENERIC_WRITE;
        default: return GENERIC_READ | GENERIC_WRITE;
    }
}

// A handle that writes lets others read only; one that reads lets others
// read and write, as DOS's compatibility mode does.
DWORD sharing_of(DWORD access) {
    return (access & GENERIC_WRITE) != 0 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

DosError create(const char* name, DWORD disposition, uint16_t* handle) {
    if (is_run_name(name)) {
        if (g_run.state == RunFile::ABSENT) return fail(g_run.refusal, g_run.refusal_extended);
        // The run's file is never made again or emptied.
        return disposition == CREATE_NEW ? fail(dos::ERROR_FILE_EXISTS) : fail(dos::ERROR_ACCESS_DENIED);
    }
    const HANDLE h = CreateFileW(system_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refused_open(GetLastError(), true);
    return new_handle(h, false, handle);
}

// ---- Finding files ---------------------------------------------------------------------

dos::FindRecord* g_transfer = nullptr;
HANDLE g_find = INVALID_HANDLE_VALUE;
uint16_t g_find_attribute = 0;

void close_find() {
    if (g_find != INVALID_HANDLE_VALUE) FindClose(g_find);
    g_find = INVALID_HANDLE_VALUE;
}

// Whether a search for the attribute bits returns the entry: normal files
// always, hidden, system and directory entries only when asked for.
bool wanted(const WIN32_FIND_DATAW& d) {
    const DWORD a = d.dwFileAttributes;
    if ((a & FILE_ATTRIBUTE_HIDDEN) && !(g_find_attribute & dos::ATTRIBUTE_HIDDEN)) return false;
    if ((a & FILE_ATTRIBUTE_SYSTEM) && !(g_find_attribute & dos::ATTRIBUTE_SYSTEM)) return false;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(g_find_attribute & dos::ATTRIBUTE_DIRECTORY)) return false;
    return true;
}

// The DOS name of an entry: its short name when it has one, else its own
// name, which is then an 8.3 name already; in the OEM code page, upper case.
bool fill_record(const WIN32_FIND_DATAW& d) {
    const wchar_t* name = d.cAlternateFileName[0] != 0 ? d.cAlternateFileName : d.cFileName;
    char oem[32];
    const int n = WideCharToMultiByte(CP_OEMCP, 0, name, -1, oem, sizeof oem, nullptr, nullptr);
    if (n <= 0 || n > 13) return false;
    if (g_transfer == nullptr) return true;
    uint8_t* r = g_transfer->bytes;
    const DWORD a = d.dwFileAttributes;
    r[21] = uint8_t(((a & FILE_ATTRIBUTE_READONLY) ? dos::ATTRIBUTE_READ_ONLY : 0) |
                    ((a & FILE_ATTRIBUTE_HIDDEN) ? dos::ATTRIBUTE_HIDDEN : 0) |
                    ((a & FILE_ATTRIBUTE_SYSTEM) ? dos::ATTRIBUTE_SYSTEM : 0) |
                    ((a & FILE_ATTRIBUTE_DIRECTORY) ? dos::ATTRIBUTE_DIRECTORY : 0) |
                    ((a & FILE_ATTRIBUTE_ARCHIVE) ? dos::ATTRIBUTE_ARCHIVE : 0));
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&d.ftLastWriteTime, &local)) FileTimeToDosDateTime(&local, &date, &time);
    r[22] = uint8_t(time);
    r[23] = uint8_t(time >> 8);
    r[24] = uint8_t(date);
    r[25] = uint8_t(date >> 8);
    const DWORD size = d.nFileSizeHigh != 0 ? 0xFFFFFFFFu : d.nFileSizeLow;
    for (int i = 0; i < 4; ++i) r[26 + i] = uint8_t(size >> (8 * i));
    memset(r + dos::FIND_NAME_OFFSET, 0, 13);
    for (int i = 0; i < n; ++i) {
        const char c = oem[i];
        r[dos::FIND_NAME_OFFSET + i] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return true;
}

DosError next_found(WIN32_FIND_DATAW* d) {
    for (;;) {
        if (wanted(*d) && fill_record(*d)) return dos::DOS_OK;
        if (!FindNextFileW(g_find, d)) {
            close_find();
            return fail(dos::ERROR_NO_MORE_FILES);
        }
    }
}

}  // namespace

void begin_files(const std::wstring& argument) {
    g_run = RunFile{};
    g_block.valid = false;
    g_block.dirty_begin = g_block.dirty_end = 0;
    g_extended_error = 0;
    native::reset_machine();
    g_transfer = nullptr;
    if (argument.empty()) return;

    wchar_t full[32768];
    const DWORD n = GetFullPathNameW(argument.c_str(), 32768, full, nullptr);
    g_root.clear();
    if (n > 0 && n < 32768) {
        g_root.assign(full, n);
        const size_t slash = g_root.find_last_of(L"\\/");
        g_root.resize(slash == std::wstring::npos ? 0 : slash + 1);
    }

    HANDLE h = CreateFileW(argument.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    g_run.writable = h != INVALID_HANDLE_VALUE;
    if (error == w32::ACCESS_DENIED) {
        // Read-only, or a directory: a read-only file is read, and its
        // conversion then fails at its first write.
        h = CreateFileW(argument.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) error = 0;
    }
    std::string form;
    if (h != INVALID_HANDLE_VALUE) {
        if (GetFileType(h) != FILE_TYPE_DISK) {
            // A device (NUL, CON, a pipe) holds no image to rewrite.
            CloseHandle(h);
            g_run.state = RunFile::HELD;
            g_run.refusal = g_run.refusal_extended = dos::ERROR_ACCESS_DENIED;
        } else {
            g_run.state = RunFile::FOUND;
            g_run.handle = h;
            form = short_form(argument);
        }
    } else if (error == w32::FILE_NOT_FOUND || error == w32::PATH_NOT_FOUND || error == w32::INVALID_NAME ||
               error == w32::INVALID_DRIVE || error == w32::BAD_PATHNAME || error == w32::BAD_NETPATH ||
               error == w32::BAD_NET_NAME || error == w32::FILENAME_EXCED_RANGE || error == w32::DIRECTORY) {
        g_run.state = RunFile::ABSENT;
        g_run.refusal = dos_error_of(error, false);
        g_run.refusal_extended = g_run.refusal;
    } else if (error >= 19 && error <= 31) {
        // A drive that is not ready: the probe's create meets it.
        g_run.state = RunFile::ABSENT;
        g_run.refusal = DosError(error);
    } else {
        g_run.state = RunFile::HELD;
        g_run.refusal = dos_error_of(error, false);
        g_run.refusal_extended = error == w32::SHARING_VIOLATION || error == w32::LOCK_VIOLATION
                                     ? DosError(error) : g_run.refusal;
    }
    if (form.empty()) form = "~0";
    g_run.pinned = "C:\\" + form;
    native::set_command_tail(form.data(), form.size());
}

void end_files() {
    for (Handle& h : g_handles) {
        if (h.used && !h.run_file) CloseHandle(h.handle);
        h = Handle{};
    }
    close_find();
    // The core closes every file before its end, which writes the block:
    // nothing is left to write here.
    g_block.valid = false;
    if (g_run.handle != INVALID_HANDLE_VALUE) CloseHandle(g_run.handle);
    g_run = RunFile{};
}

}  // namespace winplat

namespace dos {

using namespace winplat;

DosError create_new_file(const char* name, uint16_t, uint16_t* handle) {
    if (is_run_name(name) && g_run.state == RunFile::ABSENT && g_run.refusal >= 19 && g_run.refusal <= 31) {
        return refused_open(g_run.refusal, true);
    }
    return create(name, CREATE_NEW, handle);
}

DosError create_file(const char* name, uint16_t, uint16_t* handle) { return create(name, CREATE_ALWAYS, handle); }

DosError open_file(const char* name, uint8_t access, uint16_t* handle) {
    if (access > ACCESS_READ_WRITE) return fail(ERROR_INVALID_ACCESS);
    if (is_run_name(name)) {
        if (g_run.state == RunFile::ABSENT) return fail(ERROR_FILE_NOT_FOUND);
        if (g_run.state == RunFile::HELD) return fail(g_run.refusal, g_run.refusal_extended);
        if (access != ACCESS_READ && !g_run.writable) return fail(ERROR_ACCESS_DENIED);
        return new_handle(g_run.handle, true, handle);
    }
    const DWORD rights = access_of(access);
    const HANDLE h = CreateFileW(system_path(name).c_str(), rights, sharing_of(rights), nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refused_open(GetLastError(), false);
    return new_handle(h, false, handle);
}

DosError close_handle(uint16_t handle) {
    if (handle < FIRST_FILE_HANDLE) return DOS_OK;  // the standard handles stay
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (h->run_file) {
        // An abandoned write of the block leaves the handle open; the core
        // closes it once more, with nothing left to write.
        const DosError error = flush_block();
        *h = Handle{};
        return error;
    }
    const Handle closing = *h;
    *h = Handle{};
    if (!CloseHandle(closing.handle)) return fail_win32(GetLastError(), true);
    return DOS_OK;
}

DosError read_handle(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    if (handle < FIRST_FILE_HANDLE) {
        *moved = 0;  // the standard input is no DOS console: nothing to read
        return DOS_OK;
    }
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    DWORD done = 0;
    bool read = true;
    DWORD error = 0;
    if (h->run_file && count > BLOCK_BYTES) {
        if (const DosError flushed = flush_block()) return flushed;
    }
    if (h->run_file && count <= BLOCK_BYTES) {
        if (!in_block(h->pointer, count)) {
            DosError flushed = DOS_OK;
            read = load_block(h->pointer, &error, &flushed);
            if (!read && error == 0) return flushed;
        }
        if (read && h->pointer >= g_block.start && h->pointer < g_block.start + g_block.length) {
            const uint64_t left = g_block.start + g_block.length - h->pointer;
            done = DWORD(left < count ? left : count);
            memcpy(buffer, g_block.bytes + (h->pointer - g_block.start), done);
        }
    } else {
        OVERLAPPED at = at_offset(h->pointer);
        read = ReadFile(h->handle, buffer, count, &done, &at);
        if (!read) error = GetLastError();
    }
    if (!read) {
        if (error == w32::HANDLE_EOF) {
            *moved = 0;
            return DOS_OK;
        }
        if (try_critical(error, false) == Critical::IGNORED) {
            // Carry on as if the read had worked: the bytes are zeros.
            memset(buffer, 0, count);
            h->pointer += count;
            *moved = count;
            return DOS_OK;
        }
        return fail_win32(error, false);
    }
    h->pointer += done;
    *moved = uint16_t(done);
    return DOS_OK;
}

DosError write_handle(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    if (handle < FIRST_FILE_HANDLE) {
        // The DOS console's bytes: the program's own lines come from the
        // run's notes instead.
        *moved = count;
        return DOS_OK;
    }
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (h->run_file && g_run.writable && in_block(h->pointer, count)) {
        const DWORD first = DWORD(h->pointer - g_block.start);
        memcpy(g_block.bytes + first, buffer, count);
        if (g_block.dirty_end == g_block.dirty_begin) {
            g_block.dirty_begin = first;
            g_block.dirty_end = first + count;
        } else {
            if (first < g_block.dirty_begin) g_block.dirty_begin = first;
            if (first + count > g_block.dirty_end) g_block.dirty_end = first + count;
        }
        h->pointer += count;
        *moved = count;
        return DOS_OK;
    }
    if (h->run_file) {
        // Outside the block (or a file open for reading only): the block's
        // changes first, then this write straight to the file.
        if (const DosError flushed = flush_block()) return flushed;
    }
    OVERLAPPED at = at_offset(h->pointer);
    DWORD done = 0;
    if (!WriteFile(h->handle, buffer, count, &done, &at)) {
        const DWORD error = GetLastError();
        if (error == w32::DISK_FULL || error == w32::HANDLE_DISK_FULL) {
            *moved = 0;  // as DOS: a short count, no error
            return DOS_OK;
        }
        if (try_critical(error, true) == Critical::IGNORED) {
            *moved = count;
            return DOS_OK;
        }
        return fail_win32(error, true);
    }
    h->pointer += done;
    *moved = uint16_t(done);
    return DOS_OK;
}

DosError move_pointer(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    int64_t base = 0;
    if (method == SEEK_FROM_CURRENT) {
        base = int64_t(h->pointer);
    } else if (method == SEEK_FROM_END) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h->handle, &size)) return fail_win32(GetLastError(), false);
        base = size.QuadPart;
    } else if (method != SEEK_FROM_START) {
        return fail(ERROR_INVALID_FUNCTION);
    }
    const int64_t target = base + offset;
    // DOS's pointer is 32 bits wide: a file it cannot span is refused.
    if (target < 0 || target > int64_t(0xFFFFFFFFu)) return fail(ERROR_SEEK);
    h->pointer = uint64_t(target);
    *new_pointer = uint32_t(target);
    return DOS_OK;
}

DosError get_device_info(uint16_t handle, uint16_t* info) {
    // The standard handles are no DOS console (the core then never waits for
    // a key); a file is on drive C: (2), not written to yet.
    if (handle >= FIRST_FILE_HANDLE && handle_of(handle) == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (handle >= 3 && handle < FIRST_FILE_HANDLE) return fail(ERROR_INVALID_HANDLE);
    *info = uint16_t(DEVICE_INFO_NOT_WRITTEN | 2);
    return DOS_OK;
}

DosError set_device_info(uint16_t handle, uint16_t) {
    if (handle >= FIRST_FILE_HANDLE && handle_of(handle) == nullptr) return fail(ERROR_INVALID_HANDLE);
    return DOS_OK;
}

uint8_t get_current_drive() { return 2; }

DosError get_current_directory(uint8_t drive, char directory[64]) {
    if (drive != 0 && drive != 3) return fail(ERROR_INVALID_DRIVE);
    directory[0] = 0;
    return DOS_OK;
}

void set_transfer_address(FindRecord* record) { g_transfer = record; }

DosError find_first(const char* pattern, uint16_t attribute) {
    close_find();
    g_find_attribute = attribute;
    WIN32_FIND_DATAW d;
    g_find = FindFirstFileExW(system_path(pattern).c_str(), FindExInfoStandard, &d, FindExSearchNameMatch, nullptr, 0);
    if (g_find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return fail(error == w32::FILE_NOT_FOUND ? ERROR_NO_MORE_FILES : dos_error_of(error, false));
    }
    return next_found(&d);
}

DosError find_next() {
    if (g_find == INVALID_HANDLE_VALUE) return fail(ERROR_NO_MORE_FILES);
    WIN32_FIND_DATAW d;
    if (!FindNextFileW(g_find, &d)) {
        close_find();
        return fail(ERROR_NO_MORE_FILES);
    }
    return next_found(&d);
}

DosError delete_file(const char* name) {
    // The run's file is never deleted; a name that reached nothing has
    // nothing to delete.
    if (is_run_name(name)) return fail(g_run.state == RunFile::ABSENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    if (!DeleteFileW(system_path(name).c_str())) return fail_win32(GetLastError(), true);
    return DOS_OK;
}

uint16_t get_extended_error() { return g_extended_error; }

void disk_reset() {}

// Code addresses are counted from the start of the executable's image.
CodeAddress code_address(const void* return_address) {
    if (return_address == nullptr) return CodeAddress{0, 0};
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(return_address) - reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    return CodeAddress{uint16_t(offset >> 16), uint16_t(offset)};
}

// The DOS console, which a Windows program does not show: its own lines come
// from the run's notes.  The video services answer as an 80 x 25 text screen.
void direct_console_output(uint8_t) {}
uint8_t flush_and_read_key() { return 0; }
VideoMode video_get_mode() { return VideoMode{3, 80}; }
uint8_t video_get_rows_minus_one() { return 24; }
CursorState video_get_cursor() { return CursorState{0, 0, 0x0607}; }
void video_set_cursor_shape(uint16_t) {}
void video_set_cursor_position(uint8_t, uint8_t) {}
void video_scroll_up(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void video_write_char(uint8_t, uint8_t) {}
void screen_store(uint16_t, uint16_t, uint8_t, uint8_t) {}

}  // namespace dos
