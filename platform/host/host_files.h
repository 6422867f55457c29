// What the host's file services share.
//
//   host_state.h         the one state object, host_fd.h its descriptors
//   host_errors.cpp      the errno translation and the critical-error path
//   host_names.cpp       DOS names over directory descriptors: the resolver
//   host_arguments.cpp   the program's argument resolved at start-up
//   host_block_buffer.*  a disk file's window, dirty range and write-back
//   host_create_new.cpp  create-new files that wait off the disk
//   host_handles.cpp     the handle table and the file services on handles
//   host_find.cpp        find first / next and delete
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/host/dos_names.h"
#include "platform/host/host_internal.h"
#include "platform/host/host_state.h"
#include "platform/platform.h"

namespace hostplat {

// The one drive, C: (0 = A).
constexpr uint8_t DRIVE_C = 2;

// ---- Errors (host_errors.cpp) ----------------------------------------------------
DosError dos_error_of(int err, bool write, bool directory_missing);
// Sets the extended error to the code (or to extended) and returns the code.
DosError fail(DosError code);
DosError fail(DosError code, uint16_t extended);
DosError fail_errno(int err, bool write, bool directory_missing = false);

enum class CriticalOutcome { NOT_CRITICAL, IGNORED, NOT_OURS };
// A failure of errno err: hardware-level ones go to the critical-error handler
// first (an abandon does not come back here).
CriticalOutcome try_critical(int err, bool write, bool opening);

// ---- Names (host_names.cpp) ------------------------------------------------------
// Drive C:'s root directory: the host root until the start-up chooses one.
int drive_root();
// Makes fd (a directory) the root and the current directory of drive C:.
void choose_drive_root(Fd fd);

// Calls take(name, d_type) for each entry of the directory open as fd ("."
// and ".." left out), in the kernel's order, reading its entries in one
// buffer.  false: the listing failed (errno value in *err).
bool stream_entries(int fd, int* err, void (*take)(void* context, const char* name, uint8_t type), void* context);
template <typename Take>
bool for_each_entry(int fd, int* err, Take&& take) {
    using T = std::remove_reference_t<Take>;
    return stream_entries(
        fd, err, [](void* c, const char* name, uint8_t type) { (*static_cast<T*>(c))(name, type); }, &take);
}

// Looks a DOS name up in the directory dirfd (any descriptor of it, O_PATH
// too) with one streaming read of its entries, keeping none but those whose
// aliases could meet the name.  NOTHING, ENTRY (*host, *type: its name and
// d_type), AMBIGUOUS or UNREADABLE (*err).
Denotes look_up(int dirfd, const std::string& dos_name, std::string* host, uint8_t* type, int* err);
// Is the entry a directory (a link followed)?
bool is_directory(int dirfd, const std::string& host, uint8_t type);

// Resolves a name a program hands to a service: the run's file when the name
// is its spelling in the root, else the service target.  Fails with path not
// found for a name DOS would not take or a directory on the way that is
// missing.
DosError resolve(const char* name, const Target** target);
// For a service that needs an existing file: DOS_OK when t is one, else the
// service's failure (file not found; access denied for a directory or an
// ambiguous name; a refused name's own error).
DosError existing_file(const Target& t);

// Binds the spelling name (as the core hands it on) in the root, and any
// name there whose DOS form is form, to what the start-up found.
void bind_run_name(const std::string& name, const std::string& form);

// ---- The argument (host_arguments.cpp) ---------------------------------------------
// Resolves a program argument, opens it as the run's file, chooses drive
// C:'s root and binds the tail's spelling; returns the command tail.
std::string tail_for_argument(const std::string& arg);

// ---- Files ---------------------------------------------------------------------------
// The read-only attribute: no write permission bit at all.  Honoured whoever
// runs the program, root included.
bool read_only(const struct stat& st);

// Create-new files wait off the disk until a name is used
// (host_create_new.cpp).  settle_pending_files puts every one of them on the
// disk; drop_pending_file forgets the one whose handle was closed when it is
// the file the target names, and says whether it was.
DosError create_pending(const Target& t, uint16_t attribute, uint16_t* handle);
bool materialise(Handle& h, int slot);
void settle_pending_files();
bool drop_pending_file(const Target& t);
// The answer to a create the host refused with errno err.
DosError create_failure(int err);
mode_t mode_of(uint16_t attribute);

// The handle table (host_handles.cpp).
// Compatibility-mode sharing: an exclusive lock on the open file.  false:
// another program holds it.
bool lock_file(int fd);
DosError take_handle(Fd fd, const struct stat& st, bool readable, bool writable, bool write_protected,
                     uint16_t* handle, bool of_run = false);

// ---- A fresh start ------------------------------------------------------------------
// Puts every piece of the file services' state back as a fresh process has
// it and closes every descriptor they hold: the handle table with its
// buffers, pending create-new files (dropped, never put on the disk), the
// drive's root, the find state, the extended error and the run's file.
void reset_file_services();

}  // namespace hostplat
