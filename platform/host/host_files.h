// What the host's file services share: the one errno translation, the
// resolution of DOS names onto host paths, and the read-only rule.
//
// host_errors.cpp holds the errno translation and the critical-error path,
// host_names.cpp the directory scan, DOS names and name resolution,
// host_handles.cpp the handles with their block buffers and write-back,
// host_find.cpp find first / next and delete, host_arguments.cpp the
// resolution of the program's argument at start-up.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/dos_names.h"
#include "platform/host/host_internal.h"
#include "platform/platform.h"

namespace hostplat {

using dos::DosError;

// The one drive, C: (0 = A); the host root.
constexpr uint8_t DRIVE_C = 2;

// ---- Errors (host_errors.cpp) ----------------------------------------------------
DosError dos_error_of(int err, bool write, bool directory_missing);
// Sets the extended error to the code (or to extended) and returns the code.
DosError fail(DosError code);
DosError fail(DosError code, uint16_t extended);
DosError fail_errno(int err, bool write, bool directory_missing = false);
uint16_t extended_error();

enum class CriticalOutcome { NOT_CRITICAL, IGNORED, NOT_OURS };
// A failure of errno err: hardware-level ones go to the critical-error handler
// first (an abandon does not come back here).
CriticalOutcome try_critical(int err, bool write, bool opening);

// ---- Names (host_names.cpp) ------------------------------------------------------

// A listed host directory.  Most look-ups need only the entries' own forms;
// the full naming (aliases) is worked out when a name needs it.
struct Directory {
    int fd = -1;  // kept open: a second listing rewinds it
    bool listed = false;
    std::vector<std::pair<std::string, uint8_t>> entries;  // host name, d_type
    std::vector<std::string> forms;                        // "" for none
    bool named = false;
    hostdos::DirectoryNames names;
};

std::string host_path(const std::vector<std::string>& parts);
std::string child_path(const std::string& dir, const std::string& name);
// A host directory's entries; fresh asks the host again even when the
// directory was listed before.
Directory* list_directory(const std::string& path, bool fresh);
const hostdos::DirectoryNames& all_names(Directory& d);
// The next look-up in the directory lists it again.
void forget_directory(const std::string& path);

// A name split into the host directory it lies in and its last component, as typed.
struct Split {
    std::vector<std::string> dir;
    std::string last;
};
DosError split_name(const char* name, Split* out);

// What a name without wildcards denotes.
struct Target {
    // REFUSED: a name the start-up found unreachable or missing; the
    // services answer it with the errors it carries.
    enum Kind { MISSING, ENTRY, DIRECTORY, AMBIGUOUS, REFUSED } kind = MISSING;
    std::string dir;       // host directory holding it
    std::string path;      // host path (ENTRY, DIRECTORY)
    std::string dos_name;  // the DOS name (MISSING: the name to create)
    DosError create_error = dos::DOS_OK;  // REFUSED: the answer to a create-new
    DosError open_error = dos::DOS_OK;    // REFUSED: to an open, a create or a delete
    bool run_file = false;  // ENTRY: the file of the run (see RunFile), never reached by name
};

// The file the run's argument named, opened once at start-up as an O_PATH
// descriptor (a link the user named followed then, once).  Every service
// that names it reaches this inode through the descriptor, whatever its
// name denotes by then.
struct RunFile {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;  // S_IFMT bits
    // A write-back found the file's size changed by another program: the
    // run's changes never reached it, and nothing of the run reaches it again.
    bool changed_elsewhere = false;
};
RunFile& run_file();
DosError resolve(const char* name, bool fresh, Target* t);
// The target a service resolves its name into (emptied): state of the
// services, so that no frame a critical error may leave holds one.
Target& service_target();
// For a service that needs an existing file: DOS_OK when t is one, else the
// service's failure (file not found; access denied for a directory or an
// ambiguous name; a refused name's own error).
DosError existing_file(const Target& t);

// Host paths above are relative to drive C:'s root directory, held open.
int drive_root();
// Makes fd (a directory) the root and the current directory of drive C:.
void choose_drive_root(int fd);
// From now on the name component in the root directory (byte for byte), and
// any name there whose DOS form is form, denote target.
void pin_name(const std::string& name, const std::string& form, const Target& target);

// Looks a DOS name up in the directory dirfd (any descriptor of it, O_PATH
// too) by the rules of the services, with one read of its listing and
// nothing kept of it.
enum class LookupOnce { NONE, ENTRY, AMBIGUOUS, UNREADABLE };
LookupOnce look_up_once(int dirfd, const std::string& dos_name, std::string* host, int* err);

// ---- The argument (host_arguments.cpp) ---------------------------------------------
// Resolves a program argument, chooses drive C:'s root and pins the name;
// returns the command tail that reaches it.
std::string tail_for_argument(const std::string& arg);

// ---- A fresh start ------------------------------------------------------------------
// Puts every piece of the file services' state back as a fresh process has
// it and closes every descriptor they hold: the handle table with its
// buffers, pending create-new files (dropped, never put on the disk), the
// drive's root, listed directories, the find state, the extended error and
// the run's file.  Each file of the services resets its own part.
void reset_file_services();
void reset_handles();
void reset_names();
void reset_find();
void reset_errors();
void reset_argument();

// ---- Files (host_handles.cpp) ----------------------------------------------------

// The read-only attribute: no write permission bit at all.  Honoured whoever
// runs the program, root included.
bool read_only(const struct stat& st);

// Files made by create-new wait off the disk until a name is used
// (host_handles.cpp).  settle_pending_files puts every one of them on the
// disk; drop_pending_file forgets the one whose handle was closed when it is
// the file the target names, and says whether it was.
void settle_pending_files();
bool drop_pending_file(const Target& t);

}  // namespace hostplat
