// Open, create and create-new by name on drive C:: a name resolved to a
// host entry (host_names.cpp), the entry opened, checked and locked, and
// the descriptor handed to the hosted library's handle table.  The run's
// file is not opened here: each of its handles shares the descriptor the
// start-up opened (host_arguments.cpp).  A dry run opened it for reading
// only and locked nothing; what the real run would meet is foreseen instead
// (host_foresee.cpp).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/host_files.h"

namespace hostplat {

using namespace dos;

bool read_only(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// An open file description lock (F_OFD_SETLK) on the whole file: held by
// the open file, whichever process or descriptor, and seen by every other
// open of it, in this process too; released when the file is closed.  A
// file open for writing takes a write lock, which no other lock may share;
// one open for reading only a read lock, which shares with other reads.
// Unlike flock, it can be tested without taking it (held_elsewhere).
bool lock_file(int fd, bool write) {
    struct flock lock = {};
    lock.l_type = short(write ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EINTR) continue;
        // A file system without locks cannot share-check; DOS without
        // SHARE does not either.
        return errno != EAGAIN && errno != EACCES;
    }
    return true;
}

bool held_elsewhere(int fd, bool write) {
    struct flock lock = {};
    lock.l_type = short(write ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

DosError take_opened(Fd fd, const struct stat& st, bool readable, bool writable, bool write_protected,
                     uint16_t* handle) {
    hosted::OpenedFile opened;
    if (S_ISREG(st.st_mode)) {
        opened.kind = hosted::OpenedFile::DISK_FILE;
        opened.size = st.st_size;
    } else {
        opened.kind = S_ISCHR(st.st_mode) && isatty(fd.get()) ? hosted::OpenedFile::TERMINAL
                                                              : hosted::OpenedFile::DEVICE;
    }
    opened.file = static_cast<Fd&&>(fd);
    opened.readable = readable;
    opened.writable = writable;
    opened.write_protected = write_protected;
    return hosted::take_handle(static_cast<hosted::OpenedFile&&>(opened), handle);
}

namespace {

bool waits(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

// A DOS handle of the run's file (t): its one descriptor, shared, answering
// as the open the start-up made answered.  A FIFO, a socket or a block
// device (never opened: no descriptor) is refused as access denied, and so
// is a write to a file the start-up could only open for reading; on a
// read-only file system the open for writing succeeds and the protection
// shows at the first write, as DOS meets a write-protected disk.  In a dry
// run the handle only reads, and what the real run would meet is foreseen.
DosError open_run_handle(const Target& t, uint8_t access, uint16_t* handle) {
    if (DosError e = hosted::run_file_reachable()) return e;
    const RunEntry& run = g_files.run;
    hosted::RunFile& file = hosted::run_file();
    if (waits(run.mode) || S_ISBLK(run.mode)) return hosted::fail_for(hosted::NOT_A_FILE, ERROR_ACCESS_DENIED);
    if (run.open_errno == EWOULDBLOCK) {
        return hosted::fail_for(hosted::LOCKED, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION);
    }
    if (run.open_errno != 0) {
        if (try_critical(run.open_errno, false, true) == CriticalOutcome::NOT_CRITICAL) {
            return fail_errno(run.open_errno, false);
        }
        return fail(ERROR_FAIL_ON_INT24);
    }
    if (!file.file) return hosted::fail_for(hosted::REPLACED, ERROR_ACCESS_DENIED);
    const bool want_write = access != ACCESS_READ;
    bool writable = want_write;
    bool write_protected = false;
    if (file.dry_run) {
        if (DosError e = foresee_open(file.file.get(), t, run.looked, access)) return e;
        writable = false;
    } else if (want_write) {
        if (file.write_refusal == EROFS) {
            write_protected = true;
        } else if (file.write_refusal != 0) {
            return fail_errno(file.write_refusal, false);
        } else if (S_ISREG(run.mode) && read_only(run.looked)) {
            // The system's answer to an open for writing without permission.
            file.write_refusal = EACCES;
            return hosted::fail_for(EACCES, ERROR_ACCESS_DENIED);
        }
    }
    hosted::OpenedFile opened;
    opened.shared = file.file.get();
    if (S_ISREG(run.mode)) {
        opened.kind = hosted::OpenedFile::DISK_FILE;
        if (file.size_fresh) {
            // The start-up's look at it, a moment ago.
            file.size_fresh = false;
            opened.size = file.size;
        } else if (const sys::Error e = sys::length(opened.shared, &opened.size)) {
            return fail_errno(e, false);
        }
    } else {
        opened.kind = run.terminal ? hosted::OpenedFile::TERMINAL : hosted::OpenedFile::DEVICE;
    }
    opened.readable = access != ACCESS_WRITE;
    opened.writable = writable;
    opened.write_protected = write_protected;
    opened.run_file = true;
    return hosted::take_handle(static_cast<hosted::OpenedFile&&>(opened), handle);
}

// A FIFO or a socket is neither a disk file nor a device DOS knows: its
// open or its first read could wait for ever for another program.  It is
// refused as access denied, before the open (here) and, in case the name
// was replaced meanwhile, after it (refuse_opened); the open itself never
// waits.
DosError refuse_before_open(const Target& t) {
    struct stat named;
    if (fstatat(t.at(), t.host.c_str(), &named, 0) == 0 && waits(named.st_mode)) {
        return hosted::fail_for(hosted::NOT_A_FILE, ERROR_ACCESS_DENIED);
    }
    return DOS_OK;
}

// The open itself, into g_files.opening.  DOS opens a file on a
// write-protected disk for writing without complaint and meets the
// protection only at the first write (*write_protected).
DosError open_descriptor(const Target& t, uint8_t access, int flags, bool* write_protected) {
    const int mode = access == ACCESS_READ ? O_RDONLY : access == ACCESS_WRITE ? O_WRONLY : O_RDWR;
    Fd& fd = g_files.opening;
    fd.reset(openat(t.at(), t.host.c_str(), mode | flags));
    if (!fd && errno == EROFS && access != ACCESS_READ) {
        fd.reset(openat(t.at(), t.host.c_str(), O_RDONLY | flags));
        *write_protected = bool(fd);
    }
    if (fd) return DOS_OK;
    const int err = errno;
    if (try_critical(err, false, true) == CriticalOutcome::NOT_CRITICAL) return fail_errno(err, false);
    return fail(ERROR_FAIL_ON_INT24);
}

// What the open reached, refused as access denied: a directory, a block
// device, a FIFO or a socket, a read-only file to be written (the system's
// answer to an open for writing without permission).
DosError refuse_opened(const struct stat& st, bool want_write) {
    if (S_ISDIR(st.st_mode)) return hosted::fail_for(EISDIR, ERROR_ACCESS_DENIED);
    if (S_ISBLK(st.st_mode) || waits(st.st_mode)) return hosted::fail_for(hosted::NOT_A_FILE, ERROR_ACCESS_DENIED);
    if (S_ISREG(st.st_mode) && want_write && read_only(st)) return hosted::fail_for(EACCES, ERROR_ACCESS_DENIED);
    return DOS_OK;
}

DosError open_target(const Target& t, uint8_t access, uint16_t* handle) {
    if (t.run_file) return open_run_handle(t, access, handle);
    if (DosError e = refuse_before_open(t)) return e;
    // Any file but the run's is opened without waiting (O_NONBLOCK), and
    // that flag taken off after.
    bool write_protected = false;
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (DosError e = open_descriptor(t, access, flags, &write_protected)) return e;
    Fd& fd = g_files.opening;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        const int err = errno;
        fd.reset();
        return fail_errno(err, false);
    }
    const bool want_write = access != ACCESS_READ;
    if (DosError e = refuse_opened(st, want_write)) {
        fd.reset();
        return e;
    }
    // Transfers wait as they always did (a terminal's read waits for a key).
    // Of the flags F_SETFL can change (O_APPEND, O_ASYNC, O_DIRECT,
    // O_NOATIME, O_NONBLOCK) the open set only O_NONBLOCK: setting none of
    // them clears it without asking for the flags first.
    (void)fcntl(fd.get(), F_SETFL, 0);
    if (S_ISREG(st.st_mode) && !lock_file(fd.get(), want_write && !write_protected)) {
        fd.reset();
        return hosted::fail_for(hosted::LOCKED, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION);
    }
    return take_opened(static_cast<Fd&&>(fd), st, access != ACCESS_WRITE, want_write, write_protected, handle);
}

// Makes a new file under a DOS name no entry of its directory claims.
DosError create_entry(const Target& t, uint16_t attribute, uint16_t* handle) {
    Fd& fd = g_files.opening;
    fd.reset(openat(t.at(), t.dos_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode_of(attribute)));
    if (!fd) return create_failure(errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        const int err = errno;
        fd.reset();
        return fail_errno(err, false);
    }
    (void)lock_file(fd.get(), true);
    return take_opened(static_cast<Fd&&>(fd), st, true, true, false, handle);
}

}  // namespace

}  // namespace hostplat

namespace dos {

using namespace hostplat;

DosError create_new_file(const char* name, uint16_t attribute, uint16_t* handle) {
    hosted::begin_service();
    sys::settle_pending_files();
    const Target* t = nullptr;
    // A name DOS cannot make (wildcards, characters it refuses) fails here
    // with path not found, and nothing is made.
    if (DosError e = resolve(name, &t)) return e;
    switch (t->what) {
        case Denotes::ENTRY:
        case Denotes::AMBIGUOUS: return fail(ERROR_FILE_EXISTS);
        case Denotes::DIRECTORY: return hosted::fail_for(EISDIR, ERROR_ACCESS_DENIED);
        case Denotes::REFUSED: return hosted::fail_for(t->why, t->create_error);
        case Denotes::UNREADABLE: return hosted::fail_for(t->why, ERROR_PATH_NOT_FOUND);
        case Denotes::NOTHING: break;
    }
    return create_pending(*t, attribute, handle);
}

DosError create_file(const char* name, uint16_t attribute, uint16_t* handle) {
    hosted::begin_service();
    sys::settle_pending_files();
    const Target* t = nullptr;
    if (DosError e = resolve(name, &t)) return e;
    switch (t->what) {
        case Denotes::DIRECTORY: return hosted::fail_for(EISDIR, ERROR_ACCESS_DENIED);
        case Denotes::AMBIGUOUS: return hosted::fail_for(hosted::AMBIGUOUS_NAME, ERROR_ACCESS_DENIED);
        case Denotes::REFUSED: return hosted::fail_for(t->why, t->open_error);
        case Denotes::UNREADABLE: return hosted::fail_for(t->why, ERROR_PATH_NOT_FOUND);
        case Denotes::NOTHING: return create_entry(*t, attribute, handle);
        case Denotes::ENTRY: break;
    }
    // An existing file is emptied, but only once it is ours: never while
    // another program has it open.
    if (DosError e = open_target(*t, ACCESS_READ_WRITE, handle)) return e;
    return hosted::empty_new_handle(*handle);
}

DosError open_file(const char* name, uint8_t access, uint16_t* handle) {
    hosted::begin_service();
    if (access > ACCESS_READ_WRITE) return fail(ERROR_INVALID_ACCESS);
    sys::settle_pending_files();
    const Target* t = nullptr;
    if (DosError e = resolve(name, &t)) return e;
    if (DosError e = existing_file(*t)) return e;
    return open_target(*t, access, handle);
}

}  // namespace dos
