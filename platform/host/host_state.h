// The state of drive C:'s file services, in one object: the drive with its
// root directory, the file of the run, the handles and the create-new files
// waiting off the disk.  A fresh object is the state of a fresh process:
// reset_file_services() puts one in place, closing every descriptor the old
// one held.
//
// Nothing here lives in a service's stack frame: a critical error leaves
// those frames for good (the handler's abandon does not return), so no
// object there may need destroying.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/host_block_buffer.h"
#include "platform/host/host_fd.h"
#include "platform/platform.h"

namespace hostplat {

using dos::DosError;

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
    std::string host;      // its host name there (ENTRY, DIRECTORY)
    std::string dos_name;  // its DOS name (NOTHING: the name to create)
    DosError create_error = dos::DOS_OK;  // REFUSED: the answer to a create-new
    DosError open_error = dos::DOS_OK;    // REFUSED: to an open, a create or a delete
    bool run_file = false;  // ENTRY: the file of the run, reached through its descriptor

    int at() const;  // the directory's descriptor
};

// The file the run's argument named, opened once at start-up as an O_PATH
// descriptor (a link the user named followed then, once).  Every service
// that names it reaches this inode through the descriptor, whatever its
// name denotes by then.  The tail's spelling of it, in the root, is bound
// to it (name: as the core hands it on, form: its DOS form).
struct RunFile {
    Fd fd;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;  // S_IFMT bits
    // A write-back found the file's length changed by another program: the
    // run's changes never reached it, and nothing of the run reaches it again.
    bool changed_elsewhere = false;
    bool bound = false;
    std::string name;
    std::string form;
    Target target;
};

constexpr int HANDLE_COUNT = 64;
constexpr int FIRST_FILE_HANDLE = 5;  // 0-4: standard input, output, error, AUX, PRN

// A power-of-two size: the short transfer paths find a record with one shift.
struct alignas(256) Handle {
    bool used = false;
    bool standard = false;  // inherited host handle 0-2 (number), not owned
    bool device = false;    // not a disk file: unbuffered, not positioned
    bool readable = false;
    bool writable = false;
    bool write_protected = false;  // opened read-only on a read-only file system
    bool buffered = false;
    bool transaction = false;  // written since it was opened
    // The short transfer paths may serve it: a buffered disk file, and for
    // writes one written since it was opened and not write-protected.
    bool short_read = false;
    bool short_write = false;
    // A disk file: move_pointer's short path may set its pointer.
    bool short_move = false;
    // Made by create-new and not yet on the disk: file is an anonymous file
    // of the directory, or none.
    bool pending = false;
    bool run_file = false;
    uint16_t device_info = 0;
    int number = -1;  // the host descriptor
    Fd file;          // it, owned (every handle but the standard ones)
    int64_t pointer = 0;
    BlockBuffer buffer;
};
static_assert((sizeof(Handle) & (sizeof(Handle) - 1)) == 0, "a handle record of a power-of-two size");

// A file create-new made that is not on the disk: its directory, its DOS
// name there and the permissions it gets once it is.
struct PendingFile {
    bool active = false;
    Fd dir;
    dev_t dir_device = 0;
    ino_t dir_inode = 0;
    std::string dos_name;
    mode_t mode = 0666;
};

struct FoundEntry {
    std::string dos;
    uint8_t attribute;
    uint32_t size;
    uint16_t time;
    uint16_t date;
};

struct HostFiles {
    // Drive C:: the host root until the start-up chooses the directory of
    // the run's file.
    Fd root;
    bool root_chosen = false;
    // The host working directory, read once (the process never changes it),
    // and its DOS form.
    bool cwd_known = false;
    bool cwd_ok = false;
    std::string cwd;
    bool cwd_dos_known = false;
    bool cwd_dos_ok = false;
    std::string cwd_dos;

    RunFile run;
    Target target;  // what the last service resolved

    Handle handles[HANDLE_COUNT];
    // At most one pending file per handle, plus the one whose handle was closed.
    PendingFile pending_of[HANDLE_COUNT];
    PendingFile pending_closed;
    std::string path;  // a name being made
    Fd made;           // a descriptor on its way to a handle

    // Find first / next: the matches, taken whole at find first (deleting
    // while finding is safe).
    dos::FindRecord* transfer = nullptr;
    std::vector<FoundEntry> found;
    size_t found_next = 0;

    uint16_t extended_error = 0;

};

extern HostFiles g_files;

}  // namespace hostplat
