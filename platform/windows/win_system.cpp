// The system calls of platform/hosted/system.h over Win32: HANDLEs,
// positional transfers (OVERLAPPED offsets on a synchronous handle), the
// standard handles and the program's lines.
//
// Win32 errors 1 to 32 are DOS's own codes; errors 19 to 31 are the
// hardware-level failures, which reach the critical-error handler first
// (SetErrorMode(SEM_FAILCRITICALERRORS) keeps the system from asking the
// user).
#include "platform/windows/win32.h"

#include <string.h>

#include "platform/hosted/system.h"
#include "platform/windows/win_state.h"

namespace sys {

namespace {

HANDLE handle_of(file_t file) { return reinterpret_cast<HANDLE>(file); }

OVERLAPPED at_offset(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(uint64_t(offset));
    at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
    return at;
}

}  // namespace

Error close_file(file_t file) { return CloseHandle(handle_of(file)) ? 0 : Error(GetLastError()); }

Error read_at(file_t file, void* buffer, size_t count, int64_t offset, size_t* got) {
    auto* p = static_cast<uint8_t*>(buffer);
    *got = 0;
    while (count > 0) {
        OVERLAPPED at = at_offset(offset);
        DWORD done = 0;
        if (!ReadFile(handle_of(file), p, DWORD(count), &done, &at)) {
            const DWORD error = GetLastError();
            if (error == w32::HANDLE_EOF) break;
            return Error(error);
        }
        if (done == 0) break;
        p += done;
        count -= done;
        offset += done;
        *got += done;
    }
    return 0;
}

Error write_at(file_t file, const void* buffer, size_t count, int64_t offset, size_t* done) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    *done = 0;
    while (count > 0) {
        OVERLAPPED at = at_offset(offset);
        DWORD written = 0;
        if (!WriteFile(handle_of(file), p, DWORD(count), &written, &at)) return Error(GetLastError());
        if (written == 0) return Error(w32::HANDLE_DISK_FULL);
        p += written;
        count -= written;
        offset += written;
        *done += written;
    }
    return 0;
}

Error length(file_t file, int64_t* size) {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(handle_of(file), &n)) return Error(GetLastError());
    *size = n.QuadPart;
    return 0;
}

Error set_length(file_t file, int64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)) return Error(GetLastError());
    return 0;
}

Error sync(file_t file) { return FlushFileBuffers(handle_of(file)) ? 0 : Error(GetLastError()); }

// Closing a handle reports nothing of what was written to it.
Error close_check(file_t) { return 0; }

// Every handle that writes lets others read only (win_files.cpp), so no
// other program can write, cut or lengthen the file while it is open.
bool hold_file(file_t) { return true; }
void release_file(file_t) {}
int64_t first_hole(file_t, int64_t) { return -1; }

Error set_file_times(file_t file, const FileTimes& times) {
    FILETIME access, modification;
    access.dwLowDateTime = DWORD(times.access[0]);
    access.dwHighDateTime = DWORD(times.access[1]);
    modification.dwLowDateTime = DWORD(times.modification[0]);
    modification.dwHighDateTime = DWORD(times.modification[1]);
    return SetFileTime(handle_of(file), nullptr, &access, &modification) ? 0 : Error(GetLastError());
}

Error read(file_t file, void* buffer, size_t count, size_t* got) {
    DWORD done = 0;
    if (!ReadFile(handle_of(file), buffer, DWORD(count), &done, nullptr)) {
        const DWORD error = GetLastError();
        if (error != w32::HANDLE_EOF && error != ERROR_BROKEN_PIPE) return Error(error);
    }
    *got = done;
    return 0;
}

Error write(file_t file, const void* buffer, size_t count, size_t* done) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    *done = 0;
    while (*done < count) {
        DWORD written = 0;
        if (!WriteFile(handle_of(file), p + *done, DWORD(count - *done), &written, nullptr)) {
            return Error(GetLastError());
        }
        if (written == 0) break;
        *done += written;
    }
    return 0;
}

Error seek(file_t file, uint8_t whence, int64_t offset, int64_t* pointer) {
    const DWORD from = whence == dos::SEEK_FROM_START ? FILE_BEGIN : whence == dos::SEEK_FROM_CURRENT ? FILE_CURRENT
                                                                                                   : FILE_END;
    LARGE_INTEGER distance, result;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(handle_of(file), distance, &result, from)) return Error(GetLastError());
    *pointer = result.QuadPart;
    return 0;
}

file_t standard_file(int number) {
    const DWORD which = number == 0 ? STD_INPUT_HANDLE : number == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    const HANDLE h = GetStdHandle(which);
    return h == nullptr ? NO_FILE : reinterpret_cast<file_t>(h);
}

// NUL is a character device that is no console.
StreamKind standard_stream(int number) {
    StreamKind s;
    const file_t file = standard_file(number);
    if (file == NO_FILE) return s;
    const DWORD type = GetFileType(handle_of(file));
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return s;
    DWORD mode = 0;
    s.open = true;
    s.regular_file = type == FILE_TYPE_DISK;
    s.character_device = type == FILE_TYPE_CHAR;
    s.null_device = s.character_device && !GetConsoleMode(handle_of(file), &mode);
    return s;
}

// ---- Errors ---------------------------------------------------------------------

namespace {

// The one translation of Win32 errors into DOS error codes: below 33 they
// are the same; a sharing or lock violation is access denied.
dos::DosError dos_error_of(DWORD error, bool write) {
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
            if (error >= 1 && error <= 31) return dos::DosError(error);
            return write ? dos::ERROR_WRITE_FAULT : dos::ERROR_ACCESS_DENIED;
    }
}

}  // namespace

// A sharing or lock violation is the extended error after access denied:
// DOS's answer in compatibility mode.
DosFailure dos_failure_of(Error error, bool write) {
    const dos::DosError code = dos_error_of(DWORD(error), write);
    const bool violation = DWORD(error) == w32::SHARING_VIOLATION || DWORD(error) == w32::LOCK_VIOLATION;
    return DosFailure{code, violation ? uint16_t(error) : code};
}

// Errors 19 to 31 are 19 + the critical-error code.
bool critical_code_of(Error error, bool, bool, uint8_t* code) {
    if (error < 19 || error > 31) return false;
    *code = uint8_t(error - 19);
    return true;
}

// The system's message on one line: a message of several lines has its line
// breaks (and any other control) made blanks, and its full stop dropped.
const char* error_text(Error error) {
    static char text[256];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(error),
                                   MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    size_t length = 0;
    for (DWORD i = 0; i < n; ++i) {
        const char c = uint8_t(text[i]) < 0x20 || text[i] == 0x7F ? ' ' : text[i];
        if (c != ' ' || (length > 0 && text[length - 1] != ' ')) text[length++] = c;
    }
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '.')) --length;
    if (length == 0) {
        memcpy(text, "error ", 6);
        length = 6;
        if (error < 0) text[length++] = '-';
        length += hosted::decimal(error < 0 ? 0 - uint64_t(error) : uint64_t(error), text + length);
    }
    text[length] = 0;
    return text;
}

// ---- The program's lines ------------------------------------------------------------
// To a console through WriteConsoleW (any name shows as typed), elsewhere (a
// file, a pipe) in the console's output code page.

const char LINE_END[] = "\r\n";
const char MANUAL[] = "README.TXT, beside TOOL.exe";
const char HOST_OPTIONS[] =
    "  /v /n /q /f    the same as -v -n -q -f\n"
    "  /check, /?     the same as --check, --help\n";
const bool SLASH_OPTIONS = true;

namespace {

// A line's bytes as UTF-16, and again in the output code page; a line
// longer than the buffers goes in pieces, each cut after a whole UTF-8
// character.
constexpr size_t PIECE = 4096;
wchar_t g_wide[PIECE];
char g_bytes[4 * PIECE];

// The length of the first piece of data: at most PIECE bytes, cut before a
// UTF-8 continuation byte.
size_t piece_of(const char* data, size_t count) {
    if (count <= PIECE) return count;
    size_t n = PIECE;
    while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) --n;
    return n > 0 ? n : PIECE;
}

Error write_piece(HANDLE h, bool console, UINT code_page, const char* data, size_t count) {
    size_t done = 0;
    if (!console && code_page == CP_UTF8) {
        if (const Error e = write(reinterpret_cast<file_t>(h), data, count, &done)) return e;
        return done == count ? 0 : Error(w32::WRITE_FAULT);
    }
    const int wide = MultiByteToWideChar(CP_UTF8, 0, data, int(count), g_wide, int(PIECE));
    const size_t wide_count = wide > 0 ? size_t(wide) : 0;
    if (console) {
        DWORD written = 0;
        if (!WriteConsoleW(h, g_wide, DWORD(wide_count), &written, nullptr)) return Error(GetLastError());
        return 0;
    }
    const int n =
        WideCharToMultiByte(code_page, 0, g_wide, int(wide_count), g_bytes, int(sizeof g_bytes), nullptr, nullptr);
    const size_t length = n > 0 ? size_t(n) : 0;
    if (const Error e = write(reinterpret_cast<file_t>(h), g_bytes, length, &done)) return e;
    return done == length ? 0 : Error(w32::WRITE_FAULT);
}

}  // namespace

Error write_stream(int stream, const char* data, size_t count) {
    const HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return Error(w32::INVALID_HANDLE);
    DWORD mode = 0;
    const bool console = GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = GetOEMCP();
    while (count > 0) {
        const size_t n = piece_of(data, count);
        if (const Error e = write_piece(h, console, code_page, data, n)) return e;
        data += n;
        count -= n;
    }
    return 0;
}

// ---- The process ----------------------------------------------------------------------

// Ctrl+C never cuts a run short (win_main.cpp): nothing to hold.
void hold_interruption() {}
void release_interruption() {}
int64_t whole_write_size() { return 4096; }

uintptr_t image_start() { return reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)); }

// The arena's region: reserved address space, committed as it fills.
void* reserve_memory(size_t* size) {
    for (size_t want = size_t(1) << 30; want >= (size_t(1) << 20); want /= 2) {
        void* p = VirtualAlloc(nullptr, want, MEM_RESERVE, PAGE_NOACCESS);
        if (p != nullptr) {
            *size = want;
            return p;
        }
    }
    return nullptr;
}

bool commit_memory(void* start, size_t count) {
    return VirtualAlloc(start, count, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Windows makes every file create-new asks for at once: no handle waits
// off the disk.
bool put_pending_on_disk(int) { return true; }
void keep_pending_off_disk(int) {}
void settle_pending_files() {}

void fresh_host_state() { winplat::g_files.reset(); }

}  // namespace sys
