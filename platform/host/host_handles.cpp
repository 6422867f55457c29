// Files on drive C:: handles, their block buffers and write-back, open and
// create.
//
// Files are read and written through one block buffer per handle, as DOS
// serves small transfers from its disk buffers: a byte put is seen by the next
// get, the length counts bytes put past the old end, and the bytes written
// since the last write-back reach the file in one pwrite at close (or when the
// buffer has to move), so an interrupted run leaves all of its changes or none.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/host_files.h"

namespace hostplat {

bool read_only(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

namespace {

using namespace dos;

constexpr int HANDLE_COUNT = 64;
constexpr int FIRST_FILE_HANDLE = 5;  // 0-4: standard input, output, error, AUX, PRN
constexpr int64_t BLOCK = 8192;
constexpr int64_t WINDOW_LIMIT = 256 * 1024;

// A power-of-two size: the short paths find a record with one shift.
struct alignas(128) Handle {
    bool used = false;
    int fd = -1;
    bool standard = false;  // inherited host handle 0-2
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
    // Some of this handle's changes are on the file and more may follow:
    // termination signals wait until it is closed.
    bool partly_on_file = false;
    uint16_t device_info = 0;
    int64_t pointer = 0;
    int64_t size = 0;  // length of the file, bytes put past the old end included
    // The buffer holds the file's bytes [window_start, window_start + size()),
    // all below size; [dirty_low, dirty_high) are not yet on the file.
    int64_t window_start = 0;
    std::vector<uint8_t> window;
    int64_t dirty_low = -1;
    int64_t dirty_high = -1;
    // Made by create-new and not yet on the disk (see create_new_file): fd is
    // an anonymous file of the directory, or -1.
    bool pending = false;
    // The file's length on the disk as this handle left it: a write-back
    // that finds another length there writes nothing (see write_back).
    int64_t on_disk = 0;
    bool run_file = false;
};
Handle g_handles[HANDLE_COUNT];

// A file create-new made that is not on the disk: its directory, its DOS
// name there and the permissions it gets once it is.  At most one per
// handle, plus the one whose handle was closed.
struct PendingFile {
    bool active = false;
    std::string dir;
    std::string dos_name;
    mode_t mode = 0666;
};
PendingFile g_pending_of[HANDLE_COUNT];
PendingFile g_pending_closed;
std::string g_path;

Handle* handle_of(uint16_t h) {
    if (h >= HANDLE_COUNT) return nullptr;
    Handle& x = g_handles[h];
    if (h >= FIRST_FILE_HANDLE) return x.used ? &x : nullptr;
    if (h <= 2 && !x.used && x.fd < 0) {
        const StdHandle& s = std_handle(h);
        if (!s.open) return nullptr;
        x.used = true;
        x.fd = h;
        x.standard = true;
        x.device = true;
        x.readable = x.writable = true;
    }
    return x.used ? &x : nullptr;
}

bool pread_all(int fd, uint8_t* p, int64_t n, int64_t at, int64_t* got, int* err) {
    *got = 0;
    while (n > 0) {
        const ssize_t r = pread(fd, p, size_t(n), at);
        if (r < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (r == 0) break;
        p += r;
        n -= r;
        at += r;
        *got += r;
    }
    return true;
}

// Termination signals are held from the first change that reaches the file
// before the last one does.
void changing_file(Handle& h) {
    if (!h.partly_on_file) {
        h.partly_on_file = true;
        hold_signals();
    }
}

// final: the write-back at close, after which the handle writes no more.  A
// single pwrite within one page cannot be cut short by a signal (the kernel
// copies a page at a time and checks for a fatal signal only between pages),
// so only a final write-back spanning pages needs the signals held.
//
// Another program that takes no lock may shorten or lengthen the file while
// its changes wait here.  Written back at their offsets, they would grow a
// shortened file again with zeros, or land in what is now other data: when
// the length on the disk is not the one this handle left, nothing is
// written, the change is lost (ESTALE: the handle no longer matches its
// file) and the run's file is taken as changed for good.
bool write_back(Handle& h, int* err, bool final = false) {
    if (h.dirty_low < 0) return true;
    struct stat st;
    if (fstat(h.fd, &st) != 0) {
        *err = errno;
        return false;
    }
    if (st.st_size != h.on_disk) {
        if (h.run_file) run_file().changed_elsewhere = true;
        h.dirty_low = h.dirty_high = -1;
        *err = ESTALE;
        return false;
    }
    static const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    if (!final || h.dirty_low / page != (h.dirty_high - 1) / page) changing_file(h);
    const uint8_t* p = h.window.data() + (h.dirty_low - h.window_start);
    size_t n = size_t(h.dirty_high - h.dirty_low);
    int64_t at = h.dirty_low;
    while (n > 0) {
        const ssize_t w = pwrite(h.fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (w == 0) {
            *err = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
        at += w;
        if (at > h.on_disk) h.on_disk = at;
    }
    h.dirty_low = h.dirty_high = -1;
    return true;
}

// Makes the buffer hold position p (p < size).  Bytes not yet written back
// stay in the buffer while it can grow to reach p; only a buffer that would
// grow past WINDOW_LIMIT is written back and moved.
bool cover(Handle& h, int64_t p, int* err) {
    const int64_t end = h.window_start + int64_t(h.window.size());
    if (p >= h.window_start && p < end) return true;
    const int64_t block = p & ~(BLOCK - 1);
    if (h.dirty_low >= 0 && !h.window.empty()) {
        const int64_t low = std::min(h.window_start, block);
        const int64_t high = std::max(end, std::min(h.size, block + BLOCK));
        if (high - low <= WINDOW_LIMIT) {
            std::vector<uint8_t> grown(size_t(high - low));
            std::copy(h.window.begin(), h.window.end(), grown.begin() + (h.window_start - low));
            int64_t got = 0;
            if (!pread_all(h.fd, grown.data(), h.window_start - low, low, &got, err)) return false;
            if (!pread_all(h.fd, grown.data() + (end - low), high - end, end, &got, err)) return false;
            h.window = std::move(grown);
            h.window_start = low;
            return true;
        }
        if (!write_back(h, err)) return false;
    }
    const int64_t high = std::min(h.size, block + BLOCK);
    h.window.resize(size_t(high - block));
    int64_t got = 0;
    if (!pread_all(h.fd, h.window.data(), high - block, block, &got, err)) {
        h.window.clear();
        return false;
    }
    h.window_start = block;
    if (got < high - block) {
        // Another program shortened the file meanwhile.
        h.window.resize(size_t(got));
        h.size = block + got;
    }
    return true;
}

void mark_written(Handle& h) {
    h.transaction = true;
    h.short_write = h.buffered && h.writable && !h.write_protected;
}

DosError buffered_read(Handle& h, uint8_t* out, uint16_t count, uint16_t* moved) {
    uint16_t done = 0;
    while (done < count && h.pointer < h.size) {
        int err = 0;
        if (!cover(h, h.pointer, &err)) {
            if (try_critical(err, false, false) == CriticalOutcome::IGNORED) {
                // Carry on as if the read had worked: the bytes are zeros.
                memset(out + done, 0, count - done);
                h.pointer += count - done;
                *moved = count;
                return dos::DOS_OK;
            }
            return fail_errno(err, false);
        }
        if (h.pointer >= h.size) break;
        const int64_t end = h.window_start + int64_t(h.window.size());
        const int64_t n = std::min<int64_t>(count - done, end - h.pointer);
        memcpy(out + done, h.window.data() + (h.pointer - h.window_start), size_t(n));
        done = uint16_t(done + n);
        h.pointer += n;
    }
    *moved = done;
    return dos::DOS_OK;
}

// Puts one byte at the pointer, extending the file when the pointer is at or
// past its end (a gap reads as zeros).
bool buffered_put(Handle& h, uint8_t b, int* err) {
    const int64_t p = h.pointer;
    int64_t low = p;
    if (p < h.size) {
        if (!cover(h, p, err)) return false;
        uint8_t& held = h.window[size_t(p - h.window_start)];
        if (held == b) {
            // Nothing to write back.
            ++h.pointer;
            return true;
        }
        held = b;
    } else {
        if (p - h.size > BLOCK) {
            // A far gap is left to the host, which reads it as zeros.
            changing_file(h);
            if (!write_back(h, err)) return false;
            if (ftruncate(h.fd, p) != 0) {
                *err = errno;
                return false;
            }
            h.size = h.on_disk = p;
            h.window.clear();
            h.window_start = p;
        }
        // The buffer must end at the end of the file to grow there.
        const int64_t end = h.window_start + int64_t(h.window.size());
        if (end != h.size || (h.window.empty() && h.window_start != h.size)) {
            if (h.size > 0) {
                if (!cover(h, h.size - 1, err)) return false;
            } else {
                h.window.clear();
                h.window_start = 0;
            }
        }
        if (p + 1 - h.window_start > WINDOW_LIMIT) {
            if (!write_back(h, err)) return false;
            h.window.clear();
            h.window_start = h.size;
        }
        low = h.size;  // a near gap is written as zeros with the byte
        h.window.resize(size_t(p + 1 - h.window_start), 0);
        h.window[size_t(p - h.window_start)] = b;
        h.size = p + 1;
    }
    h.dirty_low = h.dirty_low < 0 ? low : std::min(h.dirty_low, low);
    h.dirty_high = std::max(h.dirty_high, p + 1);
    ++h.pointer;
    return true;
}

DosError buffered_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    mark_written(h);
    int err = 0;
    if (count == 0) {
        // A write of no bytes sets the file's length to the pointer.
        changing_file(h);
        if (!write_back(h, &err) || ftruncate(h.fd, h.pointer) != 0) {
            if (err == 0) err = errno;
            return fail_errno(err, true);
        }
        h.size = h.on_disk = h.pointer;
        h.window.clear();
        h.window_start = 0;
        *moved = 0;
        return dos::DOS_OK;
    }
    for (uint16_t i = 0; i < count; ++i) {
        if (!buffered_put(h, in[i], &err)) {
            if (try_critical(err, true, false) == CriticalOutcome::IGNORED) {
                *moved = count;
                return dos::DOS_OK;
            }
            return fail_errno(err, true);
        }
    }
    *moved = count;
    return dos::DOS_OK;
}

// Before the process may block on a device: what it wrote is shown, and a
// termination signal can end it.
void before_blocking() {
    out_flush();
    release_signals_if_clean();
}

DosError device_read(Handle& h, uint8_t* out, uint16_t count, uint16_t* moved) {
    before_blocking();
    for (;;) {
        const ssize_t r = read(h.fd, out, count);
        if (r >= 0) {
            *moved = uint16_t(r);
            return dos::DOS_OK;
        }
        if (errno != EINTR) return fail_errno(errno, false);
    }
}

DosError device_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    if (h.standard && h.fd == 1) {
        out_bytes(in, count);
        console_note_bytes(in, count);
        *moved = count;
        return dos::DOS_OK;
    }
    if (h.standard) out_flush();
    uint16_t done = 0;
    while (done < count) {
        const ssize_t w = write(h.fd, in + done, count - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return fail_errno(errno, true);
        }
        if (w == 0) break;
        done = uint16_t(done + w);
    }
    *moved = done;
    return dos::DOS_OK;
}

DosError take_handle(int fd, const struct stat& st, bool readable, bool writable, bool write_protected,
                     uint16_t* handle, bool of_run = false) {
    int slot = FIRST_FILE_HANDLE;
    while (slot < HANDLE_COUNT && g_handles[slot].used) ++slot;
    if (slot == HANDLE_COUNT) {
        close(fd);
        return fail(dos::ERROR_TOO_MANY_OPEN_FILES);
    }
    Handle& h = g_handles[slot];
    h = Handle();
    h.used = true;
    h.fd = fd;
    h.readable = readable;
    h.writable = writable;
    h.write_protected = write_protected;
    h.run_file = of_run;
    if (S_ISREG(st.st_mode)) {
        // A write-only handle cannot fill a buffer: its writes go straight
        // to the file.
        h.buffered = readable;
        h.short_read = h.buffered;
        h.short_move = true;
        h.size = h.on_disk = st.st_size;
        h.device_info = DRIVE_C;
    } else {
        h.device = true;
        h.device_info = dos::DEVICE_INFO_IS_DEVICE;
        if (S_ISCHR(st.st_mode) && isatty(fd)) {
            h.device_info |= dos::DEVICE_INFO_IS_STDIN | dos::DEVICE_INFO_IS_STDOUT;
        }
    }
    *handle = uint16_t(slot);
    return dos::DOS_OK;
}

// Compatibility-mode sharing: one program at a time has a disk file open.
// The lock goes with the open file and ends with its close.
bool lock_file(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // A file system without flock cannot share-check; DOS without SHARE
        // does not either.
        return errno != EWOULDBLOCK;
    }
    return true;
}

// Opens what the target names.  The run's file is reopened through its
// descriptor: the inode the start-up found, whatever its name names now.
// Without /proc its name is opened, and the inode compared below.
int open_entry(const Target& t, int flags) {
    if (!t.run_file) return openat(drive_root(), t.path.c_str(), flags);
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", run_file().fd);
    const int fd = open(path, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    return openat(drive_root(), t.path.c_str(), flags);
}

DosError open_target(const Target& t, uint8_t access, uint16_t* handle) {
    const bool want_write = access != dos::ACCESS_READ;
    const bool readable = access != dos::ACCESS_WRITE;
    bool write_protected = false;
    // A FIFO or a socket is neither a disk file nor a device DOS knows: its
    // open or its first read could wait for ever for another program.  It is
    // refused as access denied, before the open and (in case the name was
    // replaced meanwhile) after it; the open itself never waits.
    if (t.run_file) {
        // A file that another program resized under the run's changes is
        // not the run's file any more: nothing reaches it again.
        if (run_file().changed_elsewhere) return fail(dos::ERROR_FILE_NOT_FOUND);
        if (S_ISFIFO(run_file().mode) || S_ISSOCK(run_file().mode)) return fail(dos::ERROR_ACCESS_DENIED);
    } else {
        struct stat named;
        if (fstatat(drive_root(), t.path.c_str(), &named, 0) == 0 &&
            (S_ISFIFO(named.st_mode) || S_ISSOCK(named.st_mode))) {
            return fail(dos::ERROR_ACCESS_DENIED);
        }
    }
    const int base = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int mode = access == dos::ACCESS_READ ? O_RDONLY : access == dos::ACCESS_WRITE ? O_WRONLY : O_RDWR;
    int fd = open_entry(t, mode | base);
    if (fd < 0 && errno == EROFS && want_write) {
        // DOS opens a file on a write-protected disk for writing without
        // complaint and meets the protection only at the first write.
        fd = open_entry(t, O_RDONLY | base);
        write_protected = fd >= 0;
    }
    if (fd < 0) {
        const int err = errno;
        const CriticalOutcome c = try_critical(err, false, true);
        if (c == CriticalOutcome::NOT_CRITICAL) return fail_errno(err, false);
        return fail(dos::ERROR_FAIL_ON_INT24);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return fail_errno(err, false);
    }
    if ((t.run_file && (st.st_dev != run_file().device || st.st_ino != run_file().inode)) ||
        S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        (S_ISREG(st.st_mode) && want_write && read_only(st))) {
        close(fd);
        return fail(dos::ERROR_ACCESS_DENIED);
    }
    // Transfers wait as they always did (a terminal's read waits for a key).
    // Of the flags F_SETFL can change (O_APPEND, O_ASYNC, O_DIRECT,
    // O_NOATIME, O_NONBLOCK) the open set only O_NONBLOCK: setting none of
    // them clears it without asking for the flags first.
    (void)fcntl(fd, F_SETFL, 0);
    if (S_ISREG(st.st_mode) && !lock_file(fd)) {
        close(fd);
        return fail(dos::ERROR_ACCESS_DENIED, dos::ERROR_SHARING_VIOLATION);
    }
    return take_handle(fd, st, readable, want_write, write_protected, handle, t.run_file);
}

// The answer to a create the host refused with errno err: a directory that
// is full or over its quota is DOS's "cannot make directory entry".
DosError create_failure(int err) {
    const CriticalOutcome c = try_critical(err, true, true);
    if (c != CriticalOutcome::NOT_CRITICAL) return fail(dos::ERROR_FAIL_ON_INT24);
    if (err == ENOSPC || err == EDQUOT) return fail(dos::ERROR_ACCESS_DENIED, dos::ERROR_CANNOT_MAKE);
    return fail_errno(err, true);
}

// The permissions of a new file: read-only for the attribute.
mode_t mode_of(uint16_t attribute) { return (attribute & ATTRIBUTE_READ_ONLY) ? 0444 : 0666; }

// Create-new makes no visible file.  DOS's create-new followed by a delete
// is how a program asks whether a name exists; done by name on the host, the
// delete could remove a file another program made under the name in
// between, and a run interrupted between the two, or a umask that makes the
// new file read-only, would leave a file nobody asked for.  So create-new
// asks the host whether the file could be made (an anonymous O_TMPFILE file
// in the directory, or where the file system has none, whether the
// directory is writable), and keeps the name pending: a delete of exactly
// that name drops it, and any other use of a name puts it on the disk first
// with an exclusive create.  An end by a signal leaves nothing.
DosError creatable(const std::string& dir, mode_t mode, int* fd) {
    *fd = openat(drive_root(), dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    int err = errno;
    if (*fd < 0 && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)) {
        if (faccessat(drive_root(), dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return dos::DOS_OK;
        err = errno;
    }
    if (*fd >= 0) return dos::DOS_OK;
    return create_failure(err);
}

// Puts a pending file on the disk.  A file another program has made under
// the name meanwhile is left alone: false, and the pending file stays
// anonymous.
bool materialise(const PendingFile& p, int* fd) {
    const std::string path = child_path(p.dir, p.dos_name);
    const int made = openat(drive_root(), path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, p.mode);
    forget_directory(p.dir);
    if (made < 0) return false;
    (void)lock_file(made);
    if (fd == nullptr) {
        close(made);
    } else {
        if (*fd >= 0) close(*fd);
        *fd = made;
    }
    return true;
}

bool materialise(Handle& h, int slot) {
    PendingFile& p = g_pending_of[slot];
    h.pending = false;
    p.active = false;
    return materialise(p, &h.fd);
}

// Makes a new file under a DOS name no entry of its directory claims.
DosError create_entry(const Target& t, uint16_t attribute, uint16_t* handle) {
    std::string& path = g_path;  // not on the stack: create_failure may not return
    path = child_path(t.dir, t.dos_name);
    const mode_t mode = mode_of(attribute);
    const int fd = openat(drive_root(), path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        const int err = errno;
        return create_failure(err);
    }
    forget_directory(t.dir);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        return fail_errno(err, false);
    }
    (void)lock_file(fd);
    return take_handle(fd, st, true, true, false, handle);
}

DosError create_pending(const Target& t, uint16_t attribute, uint16_t* handle) {
    const mode_t mode = mode_of(attribute);
    int fd = -1;
    if (DosError e = creatable(t.dir, mode, &fd)) return e;
    struct stat st = {};
    st.st_mode = S_IFREG | mode;
    if (DosError e = take_handle(fd, st, true, true, false, handle)) return e;
    g_handles[*handle].pending = true;
    g_pending_of[*handle] = PendingFile{true, t.dir, t.dos_name, mode};
    return dos::DOS_OK;
}

}  // namespace

void settle_pending_files() {
    for (int i = FIRST_FILE_HANDLE; i < HANDLE_COUNT; ++i) {
        if (g_handles[i].used && g_handles[i].pending) (void)materialise(g_handles[i], i);
    }
    if (g_pending_closed.active) {
        g_pending_closed.active = false;
        (void)materialise(g_pending_closed, nullptr);
    }
}

bool drop_pending_file(const Target& t) {
    if (!g_pending_closed.active || g_pending_closed.dir != t.dir || g_pending_closed.dos_name != t.dos_name) {
        return false;
    }
    g_pending_closed.active = false;
    return true;
}

bool files_partly_written() {
    for (const Handle& h : g_handles)
        if (h.used && h.partly_on_file) return true;
    return false;
}

void reset_handles() {
    for (Handle& h : g_handles) {
        if (h.used && !h.standard && h.fd >= 0) close(h.fd);
        h = Handle();
    }
    for (PendingFile& p : g_pending_of) p = PendingFile();
    g_pending_closed = PendingFile();
}

void close_all_handles() {
    // What the program made is on the disk when it ends.
    settle_pending_files();
    for (int i = FIRST_FILE_HANDLE; i < HANDLE_COUNT; ++i)
        if (g_handles[i].used) (void)dos::close_handle(uint16_t(i));
}

}  // namespace hostplat

namespace dos {

using namespace hostplat;

// DOS's disk reset writes its buffers out.  Bytes a program put are written
// back at close (all of a conversion at once); what is on the files already is
// pushed to the disk here.  A refused write never waits in a buffer, so there
// is nothing to discard.
void disk_reset() {
    for (const Handle& h : g_handles)
        if (h.used && !h.standard && !h.device) (void)fsync(h.fd);
}

DosError create_new_file(const char* name, uint16_t attribute, uint16_t* handle) {
    settle_pending_files();
    Target& t = service_target();
    if (DosError e = resolve(name, true, &t)) return e;
    switch (t.kind) {
        case Target::ENTRY:
        case Target::AMBIGUOUS: return fail(ERROR_FILE_EXISTS);
        case Target::DIRECTORY: return fail(ERROR_ACCESS_DENIED);
        case Target::REFUSED: return fail(t.create_error);
        case Target::MISSING: break;
    }
    return create_pending(t, attribute, handle);
}

DosError create_file(const char* name, uint16_t attribute, uint16_t* handle) {
    settle_pending_files();
    Target& t = service_target();
    if (DosError e = resolve(name, true, &t)) return e;
    switch (t.kind) {
        case Target::DIRECTORY:
        case Target::AMBIGUOUS: return fail(ERROR_ACCESS_DENIED);
        case Target::REFUSED: return fail(t.open_error);
        case Target::MISSING: return create_entry(t, attribute, handle);
        case Target::ENTRY: break;
    }
    // An existing file is emptied, but only once it is ours: never while
    // another program has it open.
    if (DosError e = open_target(t, ACCESS_READ_WRITE, handle)) return e;
    Handle& h = g_handles[*handle];
    if (!h.device) {
        mark_written(h);
        changing_file(h);
        if (ftruncate(h.fd, 0) != 0) {
            const int err = errno;
            (void)close_handle(*handle);
            return fail_errno(err, true);
        }
        h.size = h.on_disk = 0;
    }
    return DOS_OK;
}

DosError open_file(const char* name, uint8_t access, uint16_t* handle) {
    if (access > ACCESS_READ_WRITE) return fail(ERROR_INVALID_ACCESS);
    settle_pending_files();
    Target& t = service_target();
    if (DosError e = resolve(name, false, &t)) return e;
    if (DosError e = existing_file(t)) return e;
    return open_target(t, access, handle);
}

DosError close_handle(uint16_t handle) {
    Handle* hp = handle_of(handle);
    if (hp == nullptr) return fail(ERROR_INVALID_HANDLE);
    Handle& h = *hp;
    if (h.standard) {
        if (h.fd == 1) out_flush();
        h.used = false;
        return DOS_OK;
    }
    if (h.pending) {
        // The file stays pending: nothing of it is on the disk yet.
        g_pending_closed = g_pending_of[handle];
        g_pending_of[handle].active = false;
        if (h.fd >= 0) close(h.fd);
        h = Handle();
        return DOS_OK;
    }
    int err = 0;
    const bool written = write_back(h, &err, true);
    const int fd = h.fd;
    // The handle is gone whatever the outcome, before a critical error can
    // abandon this call: closing it once more then finds nothing to close.
    h = Handle();
    const bool closed = close(fd) == 0 || errno == EINTR;
    if (closed && !written) err = err ? err : EIO;
    if (!closed && written) err = errno;
    if (err != 0) {
        if (try_critical(err, true, false) == CriticalOutcome::IGNORED) return DOS_OK;
        return fail_errno(err, true);
    }
    return DOS_OK;
}

// The file layer moves the pointer and transfers one byte for every byte of
// the palette: those calls take the short paths below, which save nothing on
// the stack and call nothing; everything else is in the full services.
static __attribute__((noinline)) DosError full_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved);
static __attribute__((noinline)) DosError full_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved);
static __attribute__((noinline)) DosError full_move(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer);

// The short paths look at the handle's record directly: a record that is not
// an open disk file has short_read, short_write and short_move all false.
// The pointer of a disk file is never negative, so the unsigned comparison
// against dirty_low also takes an unset range (-1).
DosError read_handle(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    if (handle < HANDLE_COUNT && count == 1) {
        Handle& h = g_handles[handle];
        const int64_t pointer = h.pointer;
        const uint64_t at = uint64_t(pointer - h.window_start);
        if (h.short_read && at < h.window.size()) {
            const uint8_t b = h.window.data()[at];
            h.pointer = pointer + 1;
            *static_cast<uint8_t*>(buffer) = b;
            *moved = 1;
            return DOS_OK;
        }
    }
    return full_read(handle, buffer, count, moved);
}

DosError write_handle(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    if (handle < HANDLE_COUNT && count == 1) {
        Handle& h = g_handles[handle];
        const int64_t pointer = h.pointer;
        const uint64_t at = uint64_t(pointer - h.window_start);
        if (h.short_write && at < h.window.size()) {
            const uint8_t b = *static_cast<const uint8_t*>(buffer);
            const int64_t low = h.dirty_low, high = h.dirty_high;
            h.dirty_low = uint64_t(pointer) < uint64_t(low) ? pointer : low;
            h.dirty_high = pointer + 1 > high ? pointer + 1 : high;
            h.pointer = pointer + 1;
            h.window.data()[at] = b;
            *moved = 1;
            return DOS_OK;
        }
    }
    return full_write(handle, buffer, count, moved);
}

DosError move_pointer(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    if (handle < HANDLE_COUNT && method == SEEK_FROM_START) {
        Handle& h = g_handles[handle];
        if (h.short_move && offset >= 0) {
            h.pointer = offset;
            *new_pointer = uint32_t(offset);
            return DOS_OK;
        }
    }
    return full_move(handle, method, offset, new_pointer);
}

DosError full_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (!h->readable) return fail(ERROR_ACCESS_DENIED);
    auto* out = static_cast<uint8_t*>(buffer);
    if (h->device) return device_read(*h, out, count, moved);
    return buffered_read(*h, out, count, moved);
}

DosError full_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (!h->writable) return fail(ERROR_ACCESS_DENIED);
    if (h->pending && !materialise(*h, handle)) {
        // Another program has made a file of that name since: it is not ours
        // to write into.
        h->writable = false;
        return fail(ERROR_ACCESS_DENIED);
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (h->write_protected) {
        set_extended_error(ERROR_WRITE_PROTECT);
        if (critical_error(CRITICAL_WRITE_PROTECTED, true)) {
            *moved = count;
            return DOS_OK;
        }
        return fail(ERROR_FAIL_ON_INT24);
    }
    if (h->device) return device_write(*h, in, count, moved);
    if (h->buffered) return buffered_write(*h, in, count, moved);
    // A write-only handle: straight to the file.
    mark_written(*h);
    changing_file(*h);
    const ssize_t w = pwrite(h->fd, in, count, h->pointer);
    if (w < 0) {
        const int err = errno;
        if (try_critical(err, true, false) == CriticalOutcome::IGNORED) {
            *moved = count;
            return DOS_OK;
        }
        return fail_errno(err, true);
    }
    h->pointer += w;
    h->size = std::max(h->size, h->pointer);
    h->on_disk = std::max(h->on_disk, h->pointer);
    *moved = uint16_t(w);
    return DOS_OK;
}

DosError full_move(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (method > SEEK_FROM_END) return fail(ERROR_INVALID_FUNCTION);
    if (h->device) {
        if (h->standard && std_handle(h->fd).regular_file) {
            if (h->fd == 1) out_flush();
            const int whence = method == SEEK_FROM_START ? SEEK_SET : method == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
            const off_t r = lseek(h->fd, offset, whence);
            if (r < 0) return fail_errno(errno, false);
            *new_pointer = uint32_t(r);
            return DOS_OK;
        }
        // A device has no position.
        *new_pointer = 0;
        return DOS_OK;
    }
    const int64_t base = method == SEEK_FROM_START ? 0 : method == SEEK_FROM_CURRENT ? h->pointer : h->size;
    const int64_t target = base + offset;
    if (target < 0 || target > int64_t(UINT32_MAX)) return fail(ERROR_SEEK);
    h->pointer = target;
    *new_pointer = uint32_t(target);
    return DOS_OK;
}

DosError get_device_info(uint16_t handle, uint16_t* info) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (h->standard) {
        const StdHandle& s = std_handle(h->fd);
        uint16_t v = 0;
        if (s.character_device) {
            v = DEVICE_INFO_IS_DEVICE;
            if (s.terminal) v |= h->fd == 0 ? DEVICE_INFO_IS_STDIN : DEVICE_INFO_IS_STDOUT;
            if (s.null_device) v |= DEVICE_INFO_IS_NULL;
            v |= h->device_info & DEVICE_INFO_RAW;
        } else if (!s.regular_file) {
            v = DEVICE_INFO_IS_DEVICE;  // a pipe or socket: a device, but not the console
        } else {
            v = DRIVE_C;  // a disk file
        }
        *info = v;
        return DOS_OK;
    }
    uint16_t v = h->device_info;
    if (!h->device && !h->transaction) v |= DEVICE_INFO_NOT_WRITTEN;
    *info = v;
    return DOS_OK;
}

DosError set_device_info(uint16_t handle, uint16_t info) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (!h->device) return fail(ERROR_INVALID_FUNCTION);
    // Raw or cooked: bytes pass unchanged either way on the host.
    h->device_info = uint16_t((h->device_info & ~DEVICE_INFO_RAW) | (info & DEVICE_INFO_RAW));
    return DOS_OK;
}

}  // namespace dos
