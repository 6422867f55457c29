// What the Linux host's file services share.
//
//   host_state.h         the host's one state object
//   host_errors.cpp      the errno translation
//   host_names.cpp       DOS names over directory descriptors: the resolver
//   host_arguments.cpp   the program's argument resolved at start-up
//   host_open.cpp        open, create and create-new by name
//   host_create_new.cpp  create-new files that wait off the disk
//   host_find.cpp        find first / next and delete
//   linux_system.cpp     the system calls of platform/hosted/system.h
// The handles, their write-back blocks and the run's file itself are the
// hosted library's (platform/hosted).
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string_view>
#include <type_traits>

#include "platform/host/dos_names.h"
#include "platform/host/host_state.h"
#include "platform/hosted/errors.h"
#include "platform/hosted/handles.h"
#include "platform/hosted/run_file.h"
#include "platform/platform.h"

namespace hostplat {

using hosted::CriticalOutcome;
using hosted::DRIVE_C;
using hosted::fail;
using hosted::try_critical;

// ---- Errors (host_errors.cpp) ----------------------------------------------------
DosError dos_error_of(int err, bool write, bool directory_missing);
DosError fail_errno(int err, bool write, bool directory_missing = false);

// ---- Names (host_names.cpp) ------------------------------------------------------
// Drive C:'s root directory: the host root until the start-up chooses one.
int drive_root();
// Makes fd (a directory) the root and the current directory of drive C:;
// or the directory path names (relative to the working directory), opened
// when a service first needs it.
void choose_drive_root(Fd fd);
void choose_drive_root(std::string_view path);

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

// Entries of a listing kept in the arena (platform/hosted/arena.h), then
// named as DOS names them.  An entry that finds the arena full is dropped
// and name_all fails.
struct NamedListing {
    hostdos::NamedEntry* entries = nullptr;  // sorted by host name
    size_t count = 0;
};
class KeptEntries {
public:
    void add(const char* host, uint8_t type);
    bool full() const { return full_; }
    size_t count() const { return count_; }
    template <typename Each>
    void each(Each&& each) const {
        for (const Record* r = first_; r != nullptr; r = r->next) each(static_cast<const char*>(r->host));
    }
    // The entries kept, named (hostdos::name_directory), in the arena.
    // false: the arena is full (*err ENOMEM).
    bool name_all(NamedListing* out, int* err);

private:
    struct Record {
        Record* next;
        uint8_t type;
        char host[1];  // and the rest of the name, with its NUL
    };
    Record* first_ = nullptr;
    Record** tail_ = &first_;
    size_t count_ = 0;
    bool full_ = false;
};

// Looks a DOS name up in the directory dirfd (any descriptor of it, O_PATH
// too) with one streaming read of its entries, keeping none but those whose
// aliases could meet the name.  NOTHING, ENTRY (*host, *type: its name and
// d_type), AMBIGUOUS or UNREADABLE (*err; ENOMEM when what it had to keep
// did not fit in the arena).
Denotes look_up(int dirfd, std::string_view dos_name, HostName* host, uint8_t* type, int* err);
// Is the entry a directory (a link followed)?
bool is_directory(int dirfd, const char* host, uint8_t type);

// Resolves a name a program hands to a service: the run's file when the name
// is its spelling in the root, else the service target.  Fails with path not
// found for a name DOS would not take or a directory on the way that is
// missing.
DosError resolve(const char* name, const Target** target);
// For a service that needs an existing file: DOS_OK when t is one, else the
// service's failure (file not found; access denied for a directory or an
// ambiguous name; a refused name's own error).
DosError existing_file(const Target& t);

// ---- The argument (host_arguments.cpp, sys::open_argument) ---------------------------
// Makes an open file the run's file: what it is (st, as fstat gave it for
// fd), and what an open of it answers (RunEntry's open_errno).  The output
// of -o binds its working file so (sys::bind_run_file).
void take_run_file(Fd fd, const struct stat& st, int open_errno);
// Is the file of st the run's file's inode?
bool is_run_entry(const struct stat& st);

// ---- Files ---------------------------------------------------------------------------
// The read-only attribute: no write permission bit at all.  Honoured whoever
// runs the program, root included.
bool read_only(const struct stat& st);
// Compatibility-mode sharing: a lock on the open file (a write lock when it
// is open for writing, else a read lock).  false: another program holds a
// lock that the one asked for cannot share.
bool lock_file(int fd, bool write);
// Would lock_file be refused?  Takes nothing.
bool held_elsewhere(int fd, bool write);
// A file opened by name, on its way to a handle (host_open.cpp).
DosError take_opened(Fd fd, const struct stat& st, bool readable, bool writable, bool write_protected,
                     uint16_t* handle);

// ---- A dry run (host_foresee.cpp) ------------------------------------------------------
// An open of the run's file (t, opened for reading only as fd; st: what the
// start-up found) for the access asked, in a dry run: what the real run
// would meet is foreseen.  A lock held elsewhere fails the open as it would;
// a refusal of its writing is kept as the run's foreseen reason
// (hosted::RunFile::foreseen) for the dry run's line.  DOS_OK: the open
// goes on, for a handle that is never written.
DosError foresee_open(int fd, const Target& t, const struct stat& st, uint8_t access);

// Create-new files wait off the disk until a name is used
// (host_create_new.cpp).  drop_pending_file forgets the one whose handle was
// closed when it is the file the target names, and says whether it was.
DosError create_pending(const Target& t, uint16_t attribute, uint16_t* handle);
bool drop_pending_file(const Target& t);
// The answer to a create the host refused with errno err.
DosError create_failure(int err);
mode_t mode_of(uint16_t attribute);

// ---- A fresh start ------------------------------------------------------------------
// Puts every piece of the file services' state back as a fresh process has
// it and closes every descriptor they hold: the hosted library's handle
// table with its blocks and the run's file, and the host's own state
// (pending create-new files dropped, never put on the disk; the drive's
// root; the find state).
void reset_file_services();

}  // namespace hostplat
