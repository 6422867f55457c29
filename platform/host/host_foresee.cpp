// What a dry run foresees on Linux: the refusals the real run would meet,
// found without writing, locking or making anything.
//
// The real run opens its file for reading and writing, locks it, and writes
// the new palette back at its close.  The dry run opens it for reading only
// and asks instead:
//   - Would the open for writing be refused?  The kernel's checks, in its
//     order: a read-only file system (fstatvfs, ST_RDONLY: EROFS), an
//     immutable file (FS_IOC_GETFLAGS: EPERM), the permission to write
//     (faccessat with AT_EACCESS: EACCES, ETXTBSY), an append-only file
//     (EPERM, which an open for writing without O_APPEND meets); then the
//     host's own read-only attribute, no write permission bit at all
//     (EACCES, for root too).  faccessat names the file by the directory
//     descriptor the run resolved and its entry there, and counts only while
//     that entry holds the run's inode; otherwise the permission bits decide.
//     An open for writing, closed at once, would answer all of it in one
//     call, but others see it: it breaks another program's lease, and
//     inotify and fanotify report it (to a watcher, a close after an open
//     for writing is a change of the file).
//   - Would its lock be refused?  F_OFD_GETLK asks for the lock the real run
//     would take (a write lock; a read lock where its open for writing is
//     refused, so that it opens for reading only) without taking it.
//   - Would the write-back be refused (sys::foresee_write_back, asked at the
//     conversion)?  A file-size limit below the palette's end (EFBIG), and a
//     full file system where writing the palette takes new blocks: one that
//     writes every change to new blocks (btrfs, bcachefs, ZFS, NILFS), or a
//     palette over a hole of a sparse file (ENOSPC).
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/host/host_files.h"

namespace hostplat {

namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool in_group(gid_t gid) {
    if (gid == getegid()) return true;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid) return true;
    return false;
}

// The permission to write as the mode bits give it (no access control
// lists): for a run whose entry no longer holds its inode.
int permission_by_mode(const struct stat& st) {
    if (geteuid() == 0) return 0;
    const mode_t bit = st.st_uid == geteuid() ? S_IWUSR : in_group(st.st_gid) ? S_IWGRP : S_IWOTH;
    return (st.st_mode & bit) != 0 ? 0 : EACCES;
}

int permission_to_write(const Target& t, const struct stat& st) {
    struct stat before, after;
    if (fstatat(t.at(), t.host.c_str(), &before, 0) != 0 || !same_inode(before, st)) return permission_by_mode(st);
    const int refused = faccessat(t.at(), t.host.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
    if (fstatat(t.at(), t.host.c_str(), &after, 0) != 0 || !same_inode(after, st)) return permission_by_mode(st);
    return refused;
}

// Why an open of the run's file for writing would be refused, 0 when it
// would not.
int write_open_refusal(int fd, const Target& t, const struct stat& st) {
    struct statvfs fs;
    if (fstatvfs(fd, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return EROFS;
    int flags = 0;
    const bool flags_known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (flags_known && (flags & FS_IMMUTABLE_FL) != 0) return EPERM;
    if (const int refused = permission_to_write(t, st)) return refused;
    if (flags_known && (flags & FS_APPEND_FL) != 0) return EPERM;
    if (read_only(st)) return EACCES;
    return 0;
}

}  // namespace

DosError foresee_open(int fd, const Target& t, const struct stat& st, uint8_t access) {
    hosted::RunFile& run = hosted::run_file();
    const bool want_write = access != dos::ACCESS_READ;
    const int refusal = S_ISREG(st.st_mode) && want_write ? write_open_refusal(fd, t, st) : 0;
    if (S_ISREG(st.st_mode) && held_elsewhere(fd, want_write && refusal == 0)) {
        run.foreseen = hosted::LOCKED;
        return hosted::fail_for(hosted::LOCKED, dos::ERROR_ACCESS_DENIED, dos::ERROR_SHARING_VIOLATION);
    }
    if (refusal != 0) run.foreseen = refusal;
    return dos::DOS_OK;
}

}  // namespace hostplat

namespace sys {

namespace {

// File systems that write a changed block to a new place, beside btrfs and
// NILFS (linux/magic.h).
constexpr unsigned long BCACHEFS_MAGIC = 0xca451a4e;
constexpr unsigned long ZFS_MAGIC = 0x2fc12fc1;

bool writes_anew(unsigned long type) {
    return type == BTRFS_SUPER_MAGIC || type == NILFS_SUPER_MAGIC || type == BCACHEFS_MAGIC || type == ZFS_MAGIC;
}

}  // namespace

Error foresee_write_back(file_t file, int64_t from, int64_t to) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && uint64_t(to) > limit.rlim_cur) {
        return EFBIG;
    }
    struct statfs fs;
    if (fstatfs(file, &fs) != 0 || fs.f_bsize <= 0) return 0;
    const int64_t block = fs.f_bsize;
    const uint64_t blocks = uint64_t((to + block - 1) / block - from / block);
    if (fs.f_bavail >= blocks) return 0;
    if (writes_anew(static_cast<unsigned long>(fs.f_type))) return ENOSPC;
    const off_t hole = lseek(file, from, SEEK_HOLE);
    return hole >= 0 && hole < to ? ENOSPC : 0;
}

}  // namespace sys
