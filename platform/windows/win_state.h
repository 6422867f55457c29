// The Windows host's state of drive C:, in one object: the root, what the
// run's name answers, and the search of find first / next.  (The handles
// and the run's file itself are the hosted library's:
// platform/hosted/process_state.h.)  Reset, the object is the state of a
// fresh process: sys::fresh_host_state() resets it, closing what it held.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace winplat {

// The longest path Win32 takes, its NUL included.
constexpr size_t PATH_ROOM = 32768;

// An owned search handle of FindFirstFileExW: closed when it is dropped or
// replaced.
class FindHandle {
public:
    FindHandle() = default;
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// What the run's argument reached.  FOUND: opened (hosted::run_file(),
// maybe for reading only); HELD: there, but no open of it succeeds (a
// directory, a device, held by another program); ABSENT: the name reaches
// no file.
struct RunEntry {
    enum State { NONE, FOUND, HELD, ABSENT } state = NONE;
    bool writable = false;
    dos::DosError refusal = 0;  // HELD: the answer to an open; ABSENT: to create-new
    uint16_t refusal_extended = 0;
    int why = 0;  // HELD, ABSENT: the Win32 error behind it, or a reason of hosted/errors.h
};

struct WinFiles {
    RunEntry run;
    FindHandle find;
    uint16_t find_attribute = 0;
    // Drive C:'s root: the directory holding the file, with a final '\'
    // (root_length characters; none: the working directory).  At the end:
    // a run touches only the pages its root takes.
    size_t root_length = 0;
    wchar_t root[PATH_ROOM];

    // Back to the state of a fresh process, closing what is held.
    void reset();
};

extern WinFiles g_files;

// A DOS name below drive C:'s root as a Win32 path, in a buffer the next
// call reuses; nullptr when the two together are longer than any path
// Win32 takes (its error for that: w32::FILENAME_EXCED_RANGE).
const wchar_t* system_path(const char* name);

// A dry run (win_foresee.cpp): what the real run's open of the argument for
// reading and writing would meet, 0 when it would succeed; opened is the
// dry run's own handle of it, open for reading only.
DWORD foresee_refusal(const wchar_t* argument, HANDLE opened);

}  // namespace winplat
