// Names on drive C: over Win32: the run's file and the services that name a
// file (open, create, create-new, delete, the current directory).
//
// The file the argument names is opened once at the start of the run
// (CreateFileW, OPEN_EXISTING, read and write, others may only read) and
// every service that names it reaches that handle (hosted::run_file()):
// every DOS handle of it shares the one, the run never opens the file again
// by name, and no other program may change it meanwhile.  The directory
// holding it is drive C:'s root and current directory, and the command tail
// names the file by its short (8.3) name there, as the system reports it, or
// as "~0", a name no short name has.  A dry run opens the file for reading
// only, letting others read and write, and foresees what the real run's
// open would meet (win_foresee.cpp).  A name that reached no file answers the
// probe's create-new with the system's reason (file or path not found), so
// nothing is made for it.  Other names go to the system, from DOS's OEM code
// page, below the same root.
#include "platform/windows/win32.h"

#include <string.h>
#include <wchar.h>

#include "platform/hosted/errors.h"
#include "platform/hosted/handles.h"
#include "platform/hosted/run_file.h"
#include "platform/hosted/system.h"
#include "platform/windows/win_state.h"

namespace winplat {

WinFiles g_files;

namespace {

using dos::DosError;
using hosted::fail;

// An open or create the system refused: a critical error has no handle to
// carry on with, so it fails as DOS fails it then.
DosError refused_open(DWORD error, bool write) {
    if (hosted::try_critical(sys::Error(error), write, true) != hosted::CriticalOutcome::NOT_CRITICAL) {
        return fail(dos::ERROR_FAIL_ON_INT24, uint16_t(error));
    }
    return hosted::fail_system(sys::Error(error), write);
}

bool is_short_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("_~!#$%&'()@^{}-", c) != nullptr;
}

// The last component of the file's short path, when it is a DOS 8.3 name
// (empty when not).
hosted::DosName short_form(const wchar_t* path) {
    wchar_t buffer[MAX_PATH * 2];
    hosted::DosName s;
    const DWORD n = GetShortPathNameW(path, buffer, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return s;
    const wchar_t* last = buffer;
    for (const wchar_t* p = buffer; *p != 0; ++p)
        if (*p == L'\\' || *p == L'/') last = p + 1;
    size_t base = 0, extension = 0;
    bool dot = false;
    for (const wchar_t* p = last; *p != 0; ++p) {
        const wchar_t w = *p >= L'a' && *p <= L'z' ? wchar_t(*p - 32) : *p;
        if (w == L'.' && !dot && base > 0) {
            dot = true;
        } else if (w < 128 && is_short_name_character(char(w))) {
            ++(dot ? extension : base);
        } else {
            s.clear();
            return s;
        }
        // Past 8.3's twelve characters it is no DOS name.
        if (!s.append(char(w))) {
            s.clear();
            return s;
        }
    }
    if (base == 0 || base > 8 || extension > 3 || (dot && extension == 0)) s.clear();
    return s;
}

// Does the name, as the file layer hands it on ("C:\" and the component,
// any case, "/" for "\"), name the run's file?  A component longer than the
// command tail is none of its spellings.
bool is_run_name(const char* name) {
    if (g_files.run.state == RunEntry::NONE) return false;
    if ((name[0] != 'C' && name[0] != 'c') || name[1] != ':' || (name[2] != '\\' && name[2] != '/')) return false;
    char last[sys::Tail::CAPACITY];
    size_t n = 0;
    for (const char* p = name + 3; *p != 0; ++p, ++n) {
        if (n == sizeof last) return false;
        const char c = *p;
        last[n] = c >= 'a' && c <= 'z' ? char(c - 32) : c == '/' ? '\\' : c;
    }
    const std::string_view spelled(last, n);
    return hosted::run_file().named_by(spelled, spelled);
}

DosError take_system_handle(HANDLE h, bool readable, bool writable, uint16_t* handle) {
    hosted::OpenedFile opened;
    opened.file.reset(reinterpret_cast<sys::file_t>(h));
    opened.readable = readable;
    opened.writable = writable;
    if (GetFileType(h) == FILE_TYPE_DISK) {
        if (const sys::Error e = sys::length(opened.file.get(), &opened.size)) return hosted::fail_system(e, false);
    } else {
        opened.kind = hosted::OpenedFile::DEVICE;
    }
    return hosted::take_handle(static_cast<hosted::OpenedFile&&>(opened), handle);
}

// A handle of the run's file: its one system handle, shared, which stays
// open until the run's state goes.
DosError open_run_file(uint8_t access, uint16_t* handle) {
    const RunEntry& run = g_files.run;
    if (run.state == RunEntry::ABSENT) return hosted::fail_for(run.why, dos::ERROR_FILE_NOT_FOUND);
    if (run.state == RunEntry::HELD) return hosted::fail_for(run.why, run.refusal, run.refusal_extended);
    if (access != dos::ACCESS_READ && !run.writable) {
        return hosted::fail_for(hosted::run_file().write_refusal, dos::ERROR_ACCESS_DENIED);
    }
    if (DosError e = hosted::run_file_reachable()) return e;
    hosted::OpenedFile opened;
    opened.shared = hosted::run_file().file.get();
    opened.readable = access != dos::ACCESS_WRITE;
    opened.writable = access != dos::ACCESS_READ;
    opened.run_file = true;
    hosted::RunFile& file = hosted::run_file();
    if (file.size_fresh) {
        // The start-up's look at it, a moment ago.
        file.size_fresh = false;
        opened.size = file.size;
    } else if (const sys::Error e = sys::length(opened.shared, &opened.size)) {
        return hosted::fail_system(e, false);
    }
    return hosted::take_handle(static_cast<hosted::OpenedFile&&>(opened), handle);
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
        const RunEntry& run = g_files.run;
        if (run.state == RunEntry::ABSENT) return hosted::fail_for(run.why, run.refusal, run.refusal_extended);
        // The run's file is never made again or emptied.
        return disposition == CREATE_NEW ? fail(dos::ERROR_FILE_EXISTS) : fail(dos::ERROR_ACCESS_DENIED);
    }
    const wchar_t* const path = system_path(name);
    if (path == nullptr) return refused_open(w32::FILENAME_EXCED_RANGE, true);
    const HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return refused_open(GetLastError(), true);
    return take_system_handle(h, true, true, handle);
}

bool reaches_nothing(DWORD error) {
    switch (error) {
        case w32::FILE_NOT_FOUND:
        case w32::PATH_NOT_FOUND:
        case w32::INVALID_NAME:
        case w32::INVALID_DRIVE:
        case w32::BAD_PATHNAME:
        case w32::BAD_NETPATH:
        case w32::BAD_NET_NAME:
        case w32::FILENAME_EXCED_RANGE:
        case w32::DIRECTORY: return true;
        default: return false;
    }
}

// The reason behind a refusal of the argument's open: the system's error,
// or the tools' own for another program's hold on it.
int reason_of(DWORD error) {
    return error == w32::SHARING_VIOLATION || error == w32::LOCK_VIOLATION ? hosted::LOCKED : int(error);
}

// Opens the argument as the run's file (maybe for reading only) and says
// what it reached.
void open_argument_file(const wchar_t* argument, hosted::DosName* form) {
    RunEntry& run = g_files.run;
    hosted::RunFile& run_file = hosted::run_file();
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    if (run_file.dry_run) {
        // Read only, letting others read and write: a real run may start
        // meanwhile.  What its open would meet decides the rest.
        h = CreateFileW(argument, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK) {
            const DWORD real = foresee_refusal(argument, h);
            if (real != 0) run_file.foreseen = reason_of(real);
            if (real == w32::ACCESS_DENIED) {
                run_file.write_refusal = sys::Error(real);
            } else if (real != 0) {
                CloseHandle(h);
                h = INVALID_HANDLE_VALUE;
                error = real;
            }
            run.writable = real == 0;
        }
    } else {
        h = CreateFileW(argument, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        run.writable = h != INVALID_HANDLE_VALUE;
        if (error == w32::ACCESS_DENIED) {
            // Read-only, or a directory: a read-only file is read, and its
            // conversion then fails at its first write.
            run_file.write_refusal = sys::Error(error);
            h = CreateFileW(argument, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) error = 0;
        }
    }
    // A name with a wildcard in its last component is one the search
    // matched with nothing (win_main.cpp): not found, whatever the open says.
    const wchar_t* last = argument;
    for (const wchar_t* p = argument; *p != 0; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') last = p + 1;
    if (error == w32::INVALID_NAME && wcspbrk(last, L"*?") != nullptr) error = w32::FILE_NOT_FOUND;
    run.why = reason_of(error);
    if (h != INVALID_HANDLE_VALUE) {
        sys::File file(reinterpret_cast<sys::file_t>(h));
        if (GetFileType(h) != FILE_TYPE_DISK) {
            // A device (NUL, CON, a pipe) holds no image to rewrite.
            run.state = RunEntry::HELD;
            run.refusal = run.refusal_extended = dos::ERROR_ACCESS_DENIED;
            run.why = hosted::NOT_A_FILE;
        } else {
            run.state = RunEntry::FOUND;
            sys::FileTimes times;
            FILETIME accessed, modified;
            const bool timed = GetFileTime(h, nullptr, &accessed, &modified) != 0;
            times.access[0] = accessed.dwLowDateTime;
            times.access[1] = accessed.dwHighDateTime;
            times.modification[0] = modified.dwLowDateTime;
            times.modification[1] = modified.dwHighDateTime;
            int64_t size = 0;
            (void)sys::length(file.get(), &size);
            hosted::take_run_file(static_cast<sys::File&&>(file), size, timed ? &times : nullptr);
            *form = short_form(argument);
        }
    } else if (reaches_nothing(error)) {
        run.state = RunEntry::ABSENT;
        run.refusal = sys::dos_failure_of(sys::Error(error), false).code;
        run.refusal_extended = run.refusal;
    } else if (error >= 19 && error <= 31) {
        // A drive that is not ready: the probe's create meets it.
        run.state = RunEntry::ABSENT;
        run.refusal = DosError(error);
    } else {
        run.state = RunEntry::HELD;
        const sys::DosFailure f = sys::dos_failure_of(sys::Error(error), false);
        run.refusal = f.code;
        run.refusal_extended = f.extended;
    }
}

}  // namespace

void WinFiles::reset() {
    run = RunEntry();
    find.reset();
    find_attribute = 0;
    root_length = 0;
}

namespace {

wchar_t g_system_path[PATH_ROOM];

}  // namespace

const wchar_t* system_path(const char* name) {
    if ((name[0] == 'C' || name[0] == 'c') && name[1] == ':') name += 2;
    while (*name == '\\' || *name == '/') ++name;
    wchar_t* const path = g_system_path;
    memcpy(path, g_files.root, g_files.root_length * sizeof(wchar_t));
    const int room = int(PATH_ROOM - g_files.root_length);
    const int n = MultiByteToWideChar(CP_OEMCP, 0, name, -1, path + g_files.root_length, room);
    if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) return nullptr;
    // A name the code page cannot read is no name below the root.
    if (n == 0) path[g_files.root_length] = 0;
    return path;
}

}  // namespace winplat

namespace sys {

using namespace winplat;

void open_argument(const Argument& argument, Tail* tail) {
    if (argument.empty()) {
        hosted::run_file().absent_reason = sys::Error(w32::FILE_NOT_FOUND);
        tail->clear();
        return;
    }
    // The full path in the root's own buffer, cut after its last separator.
    const DWORD n = GetFullPathNameW(argument.c_str(), DWORD(PATH_ROOM), g_files.root, nullptr);
    if (n > 0 && n < PATH_ROOM) {
        size_t slash = 0;
        for (size_t i = 0; i < n; ++i)
            if (g_files.root[i] == L'\\' || g_files.root[i] == L'/') slash = i + 1;
        g_files.root_length = slash;
    }
    hosted::DosName form;
    open_argument_file(argument.c_str(), &form);
    Tail spelled;
    (void)spelled.assign(form.empty() ? std::string_view("~0") : form.view());
    hosted::bind_run_name(spelled, spelled);
    *tail = spelled;
}

}  // namespace sys

namespace dos {

using namespace winplat;

DosError create_new_file(const char* name, uint16_t, uint16_t* handle) {
    hosted::begin_service();
    const RunEntry& run = g_files.run;
    if (is_run_name(name) && run.state == RunEntry::ABSENT && run.refusal >= 19 && run.refusal <= 31) {
        return refused_open(run.refusal, true);
    }
    return create(name, CREATE_NEW, handle);
}

DosError create_file(const char* name, uint16_t, uint16_t* handle) {
    hosted::begin_service();
    return create(name, CREATE_ALWAYS, handle);
}

DosError open_file(const char* name, uint8_t access, uint16_t* handle) {
    hosted::begin_service();
    if (access > ACCESS_READ_WRITE) return fail(ERROR_INVALID_ACCESS);
    if (is_run_name(name)) return open_run_file(access, handle);
    const DWORD rights = access_of(access);
    const wchar_t* const path = system_path(name);
    if (path == nullptr) return refused_open(w32::FILENAME_EXCED_RANGE, false);
    const HANDLE h = CreateFileW(path, rights, sharing_of(rights), nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return refused_open(GetLastError(), false);
    return take_system_handle(h, access != ACCESS_WRITE, access != ACCESS_READ, handle);
}

DosError delete_file(const char* name) {
    hosted::begin_service();
    // The run's file is never deleted; a name that reached nothing has
    // nothing to delete.
    if (is_run_name(name)) {
        return fail(g_files.run.state == RunEntry::ABSENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    }
    const wchar_t* const path = system_path(name);
    if (path == nullptr) return hosted::fail_system(sys::Error(w32::FILENAME_EXCED_RANGE), true);
    if (!DeleteFileW(path)) return hosted::fail_system(sys::Error(GetLastError()), true);
    return DOS_OK;
}

uint8_t get_current_drive() { return hosted::DRIVE_C; }

DosError get_current_directory(uint8_t drive, char directory[64]) {
    hosted::begin_service();
    if (drive != 0 && drive != hosted::DRIVE_C + 1) return fail(ERROR_INVALID_DRIVE);
    directory[0] = 0;
    return DOS_OK;
}

}  // namespace dos
