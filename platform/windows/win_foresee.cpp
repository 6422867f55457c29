// What a dry run foresees on Windows: what the real run's open of its file
// would meet, found without writing anything.
//
// The real run opens its file for reading and writing, letting others only
// read (win_files.cpp).  The dry run's own handle reads only and lets others
// read and write, so that a real run may start meanwhile; then the file's
// read-only attribute answers as that open would (access denied), and
// otherwise the very open is made and closed at once: a sharing violation
// (another program has the file open for writing, or lets nobody write), a
// write-protected volume, a refused access.  For the moment of that open
// another program's open for writing is refused in turn; Windows has no way
// to ask for a sharing check without one.
#include "platform/windows/win32.h"

#include "platform/hosted/system.h"
#include "platform/windows/win_state.h"

namespace winplat {

DWORD foresee_refusal(const wchar_t* argument, HANDLE opened) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(opened, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return w32::ACCESS_DENIED;
    }
    const HANDLE h = CreateFileW(argument, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return 0;
}

}  // namespace winplat

namespace sys {

// Windows has no file-size limit, and a palette rewritten in place takes no
// new clusters: nothing to foresee.
Error foresee_write_back(file_t, int64_t, int64_t) { return 0; }

}  // namespace sys
