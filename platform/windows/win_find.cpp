// Find first / next on drive C: over FindFirstFileExW: each entry by its
// short name when it has one, else its own name, which is then an 8.3 name
// already.
#include "platform/windows/win32.h"

#include "platform/hosted/errors.h"
#include "platform/hosted/find_record.h"
#include "platform/hosted/system.h"
#include "platform/windows/win_state.h"

namespace winplat {

namespace {

using dos::DosError;
using hosted::fail;

// Whether a search for the attribute bits returns the entry: normal files
// always, hidden, system and directory entries only when asked for.
bool wanted(const WIN32_FIND_DATAW& d) {
    const DWORD a = d.dwFileAttributes;
    const uint16_t asked = g_files.find_attribute;
    if ((a & FILE_ATTRIBUTE_HIDDEN) && !(asked & dos::ATTRIBUTE_HIDDEN)) return false;
    if ((a & FILE_ATTRIBUTE_SYSTEM) && !(asked & dos::ATTRIBUTE_SYSTEM)) return false;
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(asked & dos::ATTRIBUTE_DIRECTORY)) return false;
    return true;
}

// The DOS name of an entry, in the OEM code page, upper case; false when it
// has none of at most 12 characters.
bool dos_entry_of(const WIN32_FIND_DATAW& d, hosted::FoundEntry* entry) {
    const wchar_t* name = d.cAlternateFileName[0] != 0 ? d.cAlternateFileName : d.cFileName;
    char oem[32];
    const int n = WideCharToMultiByte(CP_OEMCP, 0, name, -1, oem, sizeof oem, nullptr, nullptr);
    if (n <= 0 || n > 13) return false;
    for (int i = 0; i < n - 1; ++i) oem[i] = oem[i] >= 'a' && oem[i] <= 'z' ? char(oem[i] - 32) : oem[i];
    (void)entry->dos.assign(oem, size_t(n - 1));
    const DWORD a = d.dwFileAttributes;
    entry->attribute = uint8_t(((a & FILE_ATTRIBUTE_READONLY) ? dos::ATTRIBUTE_READ_ONLY : 0) |
                               ((a & FILE_ATTRIBUTE_HIDDEN) ? dos::ATTRIBUTE_HIDDEN : 0) |
                               ((a & FILE_ATTRIBUTE_SYSTEM) ? dos::ATTRIBUTE_SYSTEM : 0) |
                               ((a & FILE_ATTRIBUTE_DIRECTORY) ? dos::ATTRIBUTE_DIRECTORY : 0) |
                               ((a & FILE_ATTRIBUTE_ARCHIVE) ? dos::ATTRIBUTE_ARCHIVE : 0));
    FILETIME local;
    WORD date = 0, time = 0;
    if (FileTimeToLocalFileTime(&d.ftLastWriteTime, &local)) FileTimeToDosDateTime(&local, &date, &time);
    entry->time = time;
    entry->date = date;
    entry->size = d.nFileSizeHigh != 0 ? 0xFFFFFFFFu : d.nFileSizeLow;
    return true;
}

DosError next_found(WIN32_FIND_DATAW* d) {
    for (;;) {
        hosted::FoundEntry entry;
        if (wanted(*d) && dos_entry_of(*d, &entry)) {
            (void)hosted::put_found(entry);
            return dos::DOS_OK;
        }
        if (!FindNextFileW(g_files.find.get(), d)) {
            g_files.find.reset();
            return fail(dos::ERROR_NO_MORE_FILES);
        }
    }
}

}  // namespace

}  // namespace winplat

namespace dos {

using namespace winplat;

DosError find_first(const char* pattern, uint16_t attribute) {
    hosted::begin_service();
    g_files.find.reset();
    g_files.find_attribute = attribute;
    WIN32_FIND_DATAW d;
    const wchar_t* const path = system_path(pattern);
    if (path != nullptr) {
        g_files.find.reset(FindFirstFileExW(path, FindExInfoStandard, &d, FindExSearchNameMatch, nullptr, 0));
    }
    if (!g_files.find) {
        const DWORD error = path == nullptr ? w32::FILENAME_EXCED_RANGE : GetLastError();
        return fail(error == w32::FILE_NOT_FOUND ? ERROR_NO_MORE_FILES
                                                 : sys::dos_failure_of(sys::Error(error), false).code);
    }
    return next_found(&d);
}

DosError find_next() {
    hosted::begin_service();
    if (!g_files.find) return fail(ERROR_NO_MORE_FILES);
    WIN32_FIND_DATAW d;
    if (!FindNextFileW(g_files.find.get(), &d)) {
        g_files.find.reset();
        return fail(ERROR_NO_MORE_FILES);
    }
    return next_found(&d);
}

}  // namespace dos
