// What the host's file services share: the one errno translation, the
// resolution of DOS names onto host paths, and the read-only rule.
//
// host_errors.cpp holds the errno translation and the critical-error path,
// host_names.cpp the directory scan, DOS names and name resolution,
// host_handles.cpp the handles with their block buffers and write-back,
// host_find.cpp find first / next and delete.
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
    enum Kind { MISSING, ENTRY, DIRECTORY, AMBIGUOUS } kind = MISSING;
    std::string dir;       // host directory holding it
    std::string path;      // host path (ENTRY, DIRECTORY)
    std::string dos_name;  // the DOS name (MISSING: the name to create)
};
DosError resolve(const char* name, bool fresh, Target* t);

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
