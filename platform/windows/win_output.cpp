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

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/hosted/run_file.h"
#include "platform/hosted/system.h"
#include "platform/windows/win_state.h"

namespace winplat {

namespace {

HANDLE handle_of(sys::file_t file) { return reinterpret_cast<HANDLE>(file); }

std::wstring full_path(const std::wstring& name) {
    std::vector<wchar_t> full(32768);
    const DWORD n = GetFullPathNameW(name.c_str(), DWORD(full.size()), full.data(), nullptr);
    return n > 0 && n < full.size() ? std::wstring(full.data(), n) : name;
}

bool mark_for_deletion(HANDLE h, bool mark) {
    FILE_DISPOSITION_INFO d{};
    d.DeleteFile = mark;
    return SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) != 0;
}

// A name beside path, hidden, that no file has yet; the file made with it.
HANDLE make_beside(const std::wstring& path, DWORD* error) {
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring dir = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    const std::wstring last = slash == std::wstring::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt <= 100; ++attempt) {
        wchar_t tag[48];
        swprintf(tag, 48, L".%lu.%d", GetCurrentProcessId(), attempt);
        const std::wstring name = dir + L"." + last + tag;
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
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
    const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, name, -1, &w[0], n);
    w.resize(wcslen(w.c_str()));
    return w;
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
        wchar_t dir[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
        if (n == 0 || n > MAX_PATH) return Error(GetLastError());
        const HANDLE h = make_beside(std::wstring(dir) + L"pcx-output", &error);
        if (h == INVALID_HANDLE_VALUE) return Error(error);
        file->reset(reinterpret_cast<file_t>(h));
        return mark_for_deletion(h, true) ? 0 : Error(GetLastError());
    }
    const HANDLE h = make_beside(full_path(*out), &error);
    if (h == INVALID_HANDLE_VALUE) return Error(error);
    file->reset(reinterpret_cast<file_t>(h));
    return mark_for_deletion(h, true) ? 0 : Error(GetLastError());
}

Error place_working_file(file_t file, const Argument& out, bool from_input, uint32_t input_permissions) {
    const HANDLE h = handle_of(file);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = from_input && (input_permissions & FILE_ATTRIBUTE_READONLY) ? FILE_ATTRIBUTE_READONLY
                                                                                       : FILE_ATTRIBUTE_NORMAL;
    const std::wstring target = full_path(out);
    std::vector<unsigned char> room(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(target.size() * sizeof(wchar_t));
    memcpy(rename->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    if (FlushFileBuffers(h) && SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) &&
        mark_for_deletion(h, false) && SetFileInformationByHandle(h, FileRenameInfo, rename, DWORD(room.size()))) {
        return 0;
    }
    const DWORD error = GetLastError();
    // Not renamed: the close removes it.
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    (void)mark_for_deletion(h, true);
    return Error(error);
}

std::string bind_run_file(File file) {
    RunEntry& run = g_files.run;
    run.state = RunEntry::FOUND;
    run.writable = true;
    hosted::run_file().file = static_cast<File&&>(file);
    hosted::bind_run_name("~0", "~0");
    return "~0";
}

}  // namespace sys
