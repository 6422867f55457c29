// The Linux host's state of drive C:, in one object: the drive with its root
// directory, what the run's file is on the host and what its name answers,
// and the create-new files waiting off the disk.  (The handles and the run's
// file itself are the hosted library's: platform/hosted/process_state.h.)
// A fresh object is the state of a fresh process: sys::fresh_host_state()
// puts one in place, closing every descriptor the old one held.
//
// Nothing here lives in a service's stack frame: a critical error leaves
// those frames for good (the handler's abandon does not return), so no
// object there may need destroying.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include "platform/hosted/find_record.h"
#include "platform/hosted/handles.h"
#include "platform/hosted/name.h"
#include "platform/hosted/system.h"
#include "platform/platform.h"

namespace hostplat {

using dos::DosError;
using hosted::DosName;
using hosted::HostName;
using hosted::HostPath;
// An owned descriptor: a file, or a directory (O_PATH).
using Fd = sys::File;

// What a name denotes.
enum class Denotes : uint8_t {
    NOTHING,     // no entry of that name (the name to create)
    ENTRY,       // a file, a device, a FIFO: anything but a directory
    DIRECTORY,
    AMBIGUOUS,   // a DOS name two host entries claim: it names neither
    REFUSED,     // the start-up found it unreachable: the errors it carries
    UNREADABLE,  // its directory cannot be read
};

// A name resolved by the services, or the run's file.
struct Target {
    Denotes what = Denotes::NOTHING;
    Fd dir;                // the directory holding it; none: drive C:'s root
    HostName host;     // its host name there (ENTRY, DIRECTORY)
    DosName dos_name;  // its DOS name (NOTHING: the name to create)
    DosError create_error = dos::DOS_OK;  // REFUSED: the answer to a create-new
    DosError open_error = dos::DOS_OK;    // REFUSED: to an open, a create or a delete
    int why = 0;  // REFUSED, UNREADABLE: the errno behind those answers
    bool run_file = false;  // ENTRY: the file of the run, reached through its descriptor

    int at() const;  // the directory's descriptor
};

// The run's file on the host: the argument, opened once at start-up
// (hosted::run_file(); a link the user named followed then, once), what it
// is, and what the tail's spelling of it, bound in the root, answers.  A
// directory, a FIFO, a socket or a block device is never opened.
struct RunEntry {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;        // S_IFMT bits
    struct stat looked{};   // what the start-up found
    bool terminal = false;  // a character device that is a terminal
    // Why the file could not be opened at all (EWOULDBLOCK: another
    // program holds its lock or a lease), or 0.  Why it could not be opened
    // for writing is the hosted library's (hosted::RunFile::write_refusal).
    int open_errno = 0;
    Target target;
};

// A file create-new made that is not on the disk: its directory, its DOS
// name there and the permissions it gets once it is.
struct PendingFile {
    bool active = false;
    Fd dir;
    dev_t dir_device = 0;
    ino_t dir_inode = 0;
    DosName dos_name;
    mode_t mode = 0666;
};

struct HostFiles {
    // Drive C:: the host root until the start-up chooses the directory of
    // the run's file, held open, or named by root_path (relative to the
    // working directory, which the process never changes; before the
    // handles' pending files, so that a short path shares a page with the
    // state every run writes) and opened when a service first needs it.
    Fd root;
    bool root_chosen = false;
    // The host working directory, read once (the process never changes it),
    // and its DOS form (at the end: most runs never need them).
    bool cwd_known = false;
    bool cwd_ok = false;
    bool cwd_dos_known = false;
    bool cwd_dos_ok = false;

    RunEntry run;
    Target target;  // what the last service resolved

    // At most one pending file per handle (pending_of, at the end), plus the
    // one whose handle was closed.
    int pending_touched = 0;  // pending_of from here on is as a fresh process has it
    PendingFile pending_closed;
    Fd opening;  // a file being opened, not yet a handle's

    // Find first / next: the matches, taken whole at find first (deleting
    // while finding is safe), in the arena from found_mark on.
    hosted::FoundEntry* found = nullptr;
    size_t found_count = 0;
    size_t found_next = 0;
    bool finding = false;
    size_t found_mark = 0;

    HostPath root_path;
    PendingFile pending_of[hosted::HANDLE_COUNT];
    hosted::Name<63> cwd_dos;
    HostPath cwd;

    // Back to the state of a fresh process, closing every descriptor held.
    void reset();
};

extern HostFiles g_files;

}  // namespace hostplat
