// Create-new makes no visible file.
//
// DOS's create-new followed by a delete is how a program asks whether a name
// exists; done by name on the host, the delete could remove a file another
// program made under the name in between, and a run interrupted between the
// two, or a umask that makes the new file read-only, would leave a file
// nobody asked for.  So create-new asks the host whether the file could be
// made (an anonymous O_TMPFILE file in the directory, or where the file
// system has none, whether the directory is writable), and keeps the name
// pending: a delete of exactly that name drops it, and any other use of a
// name puts it on the disk first with an exclusive create.  An end by a
// signal leaves nothing.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/host_files.h"

namespace hostplat {

namespace {

// A dry run makes nothing: it only asks whether the directory could take
// the file, as where the file system has no anonymous files.
DosError creatable(const Target& t, mode_t mode, Fd* fd) {
    const bool dry_run = hosted::run_file().dry_run;
    if (!dry_run) fd->reset(openat(t.at(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    int err = dry_run ? EOPNOTSUPP : errno;
    if (!*fd && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)) {
        if (faccessat(t.at(), ".", W_OK | X_OK, AT_EACCESS) == 0) return dos::DOS_OK;
        err = errno;
        if (dry_run) hosted::run_file().foreseen = err;
    }
    if (*fd) return dos::DOS_OK;
    return create_failure(err);
}

// Puts a pending file on the disk.  A file another program has made under
// the name meanwhile is left alone: false, and the pending file stays
// anonymous.
bool put_on_disk(PendingFile& p, Fd* fd) {
    p.active = false;
    if (hosted::run_file().dry_run) return false;
    Fd made(openat(p.dir.get(), p.dos_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, p.mode));
    if (!made) return false;
    (void)lock_file(made.get(), true);
    if (fd != nullptr) *fd = static_cast<Fd&&>(made);
    return true;
}

}  // namespace

DosError create_failure(int err) {
    const CriticalOutcome c = try_critical(err, true, true);
    if (c != CriticalOutcome::NOT_CRITICAL) return fail(dos::ERROR_FAIL_ON_INT24);
    // A directory that is full or over its quota is DOS's "cannot make
    // directory entry".
    if (err == ENOSPC || err == EDQUOT) return hosted::fail_for(err, dos::ERROR_ACCESS_DENIED, dos::ERROR_CANNOT_MAKE);
    return fail_errno(err, true);
}

// The permissions of a new file: read-only for the attribute.
mode_t mode_of(uint16_t attribute) { return (attribute & dos::ATTRIBUTE_READ_ONLY) ? 0444 : 0666; }

DosError create_pending(const Target& t, uint16_t attribute, uint16_t* handle) {
    const mode_t mode = mode_of(attribute);
    Fd& fd = g_files.opening;
    fd.reset();
    if (DosError e = creatable(t, mode, &fd)) return e;
    struct stat dir = {};
    if (fstat(t.at(), &dir) != 0) return fail_errno(errno, false);
    struct stat st = {};
    st.st_mode = S_IFREG | mode;
    if (DosError e = take_opened(static_cast<Fd&&>(fd), st, true, true, false, handle)) return e;
    hosted::handle_of(*handle)->pending = true;
    PendingFile& p = g_files.pending_of[*handle];
    if (*handle >= g_files.pending_touched) g_files.pending_touched = *handle + 1;
    p.active = true;
    p.dir.reset(fcntl(t.at(), F_DUPFD_CLOEXEC, 0));
    p.dir_device = dir.st_dev;
    p.dir_inode = dir.st_ino;
    p.dos_name = t.dos_name;
    p.mode = mode;
    return dos::DOS_OK;
}

bool drop_pending_file(const Target& t) {
    PendingFile& p = g_files.pending_closed;
    if (!p.active || p.dos_name != t.dos_name) return false;
    struct stat dir;
    if (fstat(t.at(), &dir) != 0 || dir.st_dev != p.dir_device || dir.st_ino != p.dir_inode) return false;
    p.active = false;
    return true;
}

}  // namespace hostplat

namespace sys {

using namespace hostplat;

bool put_pending_on_disk(int slot) {
    hosted::Handle& h = *hosted::handle_of(uint16_t(slot));
    h.pending = false;
    Fd made;
    if (!put_on_disk(g_files.pending_of[slot], &made)) return false;
    h.file = static_cast<Fd&&>(made);
    h.number = h.file.get();
    return true;
}

void keep_pending_off_disk(int slot) {
    g_files.pending_closed = static_cast<PendingFile&&>(g_files.pending_of[slot]);
    g_files.pending_of[slot] = PendingFile();
}

void settle_pending_files() {
    for (int i = hosted::FIRST_FILE_HANDLE; i < g_files.pending_touched; ++i) {
        hosted::Handle* h = hosted::handle_of(uint16_t(i));
        if (h != nullptr && h->pending) (void)put_pending_on_disk(i);
    }
    if (g_files.pending_closed.active) (void)put_on_disk(g_files.pending_closed, nullptr);
}

}  // namespace sys
