// -o on Windows: FILE opened for reading, the working file and OUT put in
// place (platform/hosted/output.h).
//
// The working file is a hidden file beside OUT, marked for deletion
// (FileDispositionInfo) from the moment it is made: the system removes it
// when its handle closes, however the process ends.  When the image is
// complete the mark is taken off and the file renamed over OUT through its
// own handle (FileRenameInfo, replacing what is there), which no other
// program can open meanwhile; a failure marks it again.  Standard output's
// working file is such a file in the temporary directory, never renamed.
#include "platform/windows/win32.h"

#include <string.h>
#include <wchar.h>

#include "platform/hosted/name.h"

#include "platform/hosted/run_file.h"
#include "platform/hosted/system.h"
#include "platform/windows/win_state.h"

namespace winplat {

namespace {

HANDLE handle_of(sys::file_t file) { return reinterpret_cast<HANDLE>(file); }

// The full path of name into out (PATH_ROOM characters); name itself when
// the system makes none.
void full_path(const wchar_t* name, wchar_t* out) {
    const DWORD n = GetFullPathNameW(name, DWORD(PATH_ROOM), out, nullptr);
    if (n == 0 || n >= PATH_ROOM) wcsncpy(out, name, PATH_ROOM - 1);
    out[PATH_ROOM - 1] = 0;
}

// The paths -o works with, each used once per run.
wchar_t g_out[PATH_ROOM];
wchar_t g_path[PATH_ROOM];
wchar_t g_beside[PATH_ROOM + 64];
alignas(8) unsigned char g_rename[sizeof(FILE_RENAME_INFO) + PATH_ROOM * sizeof(wchar_t)];

bool mark_for_deletion(HANDLE h, bool mark) {
    FILE_DISPOSITION_INFO d{};
    d.DeleteFile = mark;
    return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

// Writes the decimal digits of value as wide characters; returns how many.
size_t wide_decimal(uint64_t value, wchar_t* out) {
    char digits[20];
    const size_t n = hosted::decimal(value, digits);
    for (size_t i = 0; i < n; ++i) out[i] = wchar_t(digits[i]);
    return n;
}

// A name beside path, hidden, that no file has yet (DIR\.LAST.PID.N); the
// file made with it.
HANDLE make_beside(const wchar_t* path, DWORD* error) {
    size_t slash = 0;  // where the last component starts
    for (size_t i = 0; path[i] != 0; ++i)
        if (path[i] == L'\\' || path[i] == L'/') slash = i + 1;
    const size_t length = wcslen(path);
    for (int attempt = 0; attempt <= 100; ++attempt) {
        wchar_t* name = g_beside;
        memcpy(name, path, slash * sizeof(wchar_t));
        size_t n = slash;
        name[n++] = L'.';
        memcpy(name + n, path + slash, (length - slash) * sizeof(wchar_t));
        n += length - slash;
        name[n++] = L'.';
        n += wide_decimal(GetCurrentProcessId(), name + n);
        name[n++] = L'.';
        n += wide_decimal(uint64_t(attempt), name + n);
        name[n] = 0;
        const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        *error = GetLastError();
        if (*error != w32::FILE_EXISTS && *error != w32::ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

}  // namespace winplat

namespace sys {

using namespace winplat;

Argument output_argument(const char* name) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, g_out, int(PATH_ROOM));
    if (n <= 0) g_out[0] = 0;
    return Argument(g_out);
}

Error open_input(const Argument& name, File* file, FileIdentity* identity, uint32_t* permissions) {
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error(GetLastError());
    file->reset(reinterpret_cast<file_t>(h));
    BY_HANDLE_FILE_INFORMATION i;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &i)) {
        *identity = FileIdentity{i.dwVolumeSerialNumber, (uint64_t(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
        *permissions = i.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    }
    return 0;
}

Error identify(const Argument& name, bool* exists, FileIdentity* identity) {
    *exists = false;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // Missing, or a directory on the way missing: making the working
        // file says which.
        return error == w32::FILE_NOT_FOUND || error == w32::PATH_NOT_FOUND ? 0 : Error(error);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Error(w32::ACCESS_DENIED);
    *exists = true;
    const HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION i;
    if (GetFileInformationByHandle(h, &i))
        *identity = FileIdentity{i.dwVolumeSerialNumber, (uint64_t(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
    CloseHandle(h);
    return 0;
}

Error make_working_file(const Argument* out, File* file) {
    DWORD error = 0;
    if (out == nullptr) {
        wchar_t dir[MAX_PATH + 16];
        const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
        if (n == 0 || n > MAX_PATH) return Error(GetLastError());
        wcscpy(dir + n, L"pcx-output");
        const HANDLE h = make_beside(dir, &error);
        if (h == INVALID_HANDLE_VALUE) return Error(error);
        file->reset(reinterpret_cast<file_t>(h));
        return mark_for_deletion(h, true) ? 0 : Error(GetLastError());
    }
    full_path(out->c_str(), g_path);
    const HANDLE h = make_beside(g_path, &error);
    if (h == INVALID_HANDLE_VALUE) return Error(error);
    file->reset(reinterpret_cast<file_t>(h));
    return mark_for_deletion(h, true) ? 0 : Error(GetLastError());
}

Error place_working_file(file_t file, const Argument& out, bool from_input, uint32_t input_permissions) {
    const HANDLE h = handle_of(file);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = from_input && (input_permissions & FILE_ATTRIBUTE_READONLY) ? FILE_ATTRIBUTE_READONLY
                                                                                       : FILE_ATTRIBUTE_NORMAL;
    full_path(out.c_str(), g_path);
    const size_t target = wcslen(g_path);
    const DWORD room = DWORD(sizeof(FILE_RENAME_INFO) + (target + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(g_rename);
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(target * sizeof(wchar_t));
    memcpy(rename->FileName, g_path, (target + 1) * sizeof(wchar_t));
    if (FlushFileBuffers(h) && SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) &&
        mark_for_deletion(h, false) && SetFileInformationByHandle(h, FileRenameInfo, rename, room)) {
        return 0;
    }
    const DWORD error = GetLastError();
    // Not renamed: the close removes it.
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    (void)mark_for_deletion(h, true);
    return Error(error);
}

void bind_run_file(File file, Tail* tail) {
    RunEntry& run = g_files.run;
    run.state = RunEntry::FOUND;
    run.writable = true;
    int64_t size = 0;
    (void)length(file.get(), &size);
    hosted::take_run_file(static_cast<File&&>(file), size, nullptr);
    const Tail unnamed("~0");
    hosted::bind_run_name(unnamed, unnamed);
    *tail = unnamed;
}

}  // namespace sys
