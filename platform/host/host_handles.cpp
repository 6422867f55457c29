// Files on drive C:: the handle table and the DOS services on handles:
// open, create, create-new, close, read, write, move the pointer, device
// information.  A disk file's bytes go through its handle's block buffer
// (host_block_buffer.h).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/core_entry.h"
#include "platform/host/host_files.h"

namespace hostplat {

constinit HostFiles g_files;

bool read_only(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

bool lock_file(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // A file system without flock cannot share-check; DOS without SHARE
        // does not either.
        return errno != EWOULDBLOCK;
    }
    return true;
}

namespace {

using namespace dos;

Handle* handle_of(uint16_t h) {
    if (h >= HANDLE_COUNT) return nullptr;
    Handle& x = g_files.handles[h];
    if (h >= FIRST_FILE_HANDLE) return x.used ? &x : nullptr;
    if (h <= 2 && !x.used && x.number < 0) {
        const StdHandle& s = std_handle(h);
        if (!s.open) return nullptr;
        x.used = true;
        x.number = h;
        x.standard = true;
        x.device = true;
        x.readable = x.writable = true;
    }
    return x.used ? &x : nullptr;
}

// The write-back of a handle's buffer: a file another program resized
// meanwhile is, when it is the run's file, not reached again.
bool write_back(Handle& h, int* err, bool final = false) {
    if (h.buffer.write_back(h.number, err, final)) return true;
    if (*err == ESTALE && h.run_file) g_files.run.changed_elsewhere = true;
    return false;
}

void mark_written(Handle& h) {
    h.transaction = true;
    h.short_write = h.buffered && h.writable && !h.write_protected;
}

DosError buffered_read(Handle& h, uint8_t* out, uint16_t count, uint16_t* moved) {
    uint16_t done = 0;
    int err = 0;
    if (!h.buffer.get(h.number, h.pointer, out, count, &done, &err)) {
        if (try_critical(err, false, false) == CriticalOutcome::IGNORED) {
            // Carry on as if the read had worked: the bytes are zeros.
            memset(out + done, 0, count - done);
            h.pointer += count;
            *moved = count;
            return DOS_OK;
        }
        return fail_errno(err, false);
    }
    h.pointer += done;
    *moved = done;
    return DOS_OK;
}

DosError buffered_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    mark_written(h);
    int err = 0;
    if (count == 0) {
        // A write of no bytes sets the file's length to the pointer.
        if (!h.buffer.cut(h.number, h.pointer, &err)) {
            if (err == ESTALE && h.run_file) g_files.run.changed_elsewhere = true;
            return fail_errno(err, true);
        }
        *moved = 0;
        return DOS_OK;
    }
    for (uint16_t i = 0; i < count; ++i) {
        if (!h.buffer.put(h.number, h.pointer, in[i], &err)) {
            if (err == ESTALE && h.run_file) g_files.run.changed_elsewhere = true;
            if (try_critical(err, true, false) == CriticalOutcome::IGNORED) {
                h.pointer += count - i;
                *moved = count;
                return DOS_OK;
            }
            return fail_errno(err, true);
        }
        ++h.pointer;
    }
    *moved = count;
    return DOS_OK;
}

DosError device_read(Handle& h, uint8_t* out, uint16_t count, uint16_t* moved) {
    // Before the process may block on a device, a termination signal can end it.
    release_signals_if_clean();
    for (;;) {
        const ssize_t r = read(h.number, out, count);
        if (r >= 0) {
            *moved = uint16_t(r);
            return DOS_OK;
        }
        if (errno != EINTR) return fail_errno(errno, false);
    }
}

DosError device_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    // Handle 1 carries the DOS program's console, which the host does not
    // show: its own lines come from the run's notes.
    if (h.standard && h.number == 1) {
        *moved = count;
        return DOS_OK;
    }
    uint16_t done = 0;
    while (done < count) {
        const ssize_t w = write(h.number, in + done, count - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (done > 0) break;
            return fail_errno(errno, true);
        }
        if (w == 0) break;
        done = uint16_t(done + w);
    }
    *moved = done;
    return DOS_OK;
}

// Opens what the target names.  The run's file is reopened through its
// descriptor: the inode the start-up found, whatever its name names now.
// Without /proc its name is opened, and the inode compared below.
int open_entry(const Target& t, int flags) {
    if (!t.run_file) return openat(t.at(), t.host.c_str(), flags);
    char path[32] = "/proc/self/fd/";
    char digits[12];
    int n = 0;
    for (unsigned v = unsigned(g_files.run.fd.get()); n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
    char* p = path + 14;
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
    const int fd = open(path, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // By name the entry may be anything by now: the open does not wait (on
    // a regular file the flag does nothing).
    return openat(t.at(), t.host.c_str(), flags | O_NONBLOCK);
}

DosError open_target(const Target& t, uint8_t access, uint16_t* handle) {
    const bool want_write = access != ACCESS_READ;
    const bool readable = access != ACCESS_WRITE;
    bool write_protected = false;
    // A FIFO or a socket is neither a disk file nor a device DOS knows: its
    // open or its first read could wait for ever for another program.  It is
    // refused as access denied, before the open and (in case the name was
    // replaced meanwhile) after it; the open itself never waits.
    const RunFile& run = g_files.run;
    if (t.run_file) {
        // A file that another program resized under the run's changes is
        // not the run's file any more: nothing reaches it again.
        if (run.changed_elsewhere) return fail(ERROR_FILE_NOT_FOUND);
        if (S_ISFIFO(run.mode) || S_ISSOCK(run.mode)) return fail(ERROR_ACCESS_DENIED);
    } else {
        struct stat named;
        if (fstatat(t.at(), t.host.c_str(), &named, 0) == 0 && (S_ISFIFO(named.st_mode) || S_ISSOCK(named.st_mode))) {
            return fail(ERROR_ACCESS_DENIED);
        }
    }
    // The run's file is known to be a regular file or not; any other is
    // opened without waiting (O_NONBLOCK), and that flag taken off after.
    const bool may_wait = !t.run_file || !S_ISREG(run.mode);
    const int base = O_CLOEXEC | O_NOCTTY | (may_wait ? O_NONBLOCK : 0);
    const int mode = access == ACCESS_READ ? O_RDONLY : access == ACCESS_WRITE ? O_WRONLY : O_RDWR;
    Fd& fd = g_files.made;
    fd.reset(open_entry(t, mode | base));
    if (!fd && errno == EROFS && want_write) {
        // DOS opens a file on a write-protected disk for writing without
        // complaint and meets the protection only at the first write.
        fd.reset(open_entry(t, O_RDONLY | base));
        write_protected = bool(fd);
    }
    if (!fd) {
        const int err = errno;
        const CriticalOutcome c = try_critical(err, false, true);
        if (c == CriticalOutcome::NOT_CRITICAL) return fail_errno(err, false);
        return fail(ERROR_FAIL_ON_INT24);
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        const int err = errno;
        fd.reset();
        return fail_errno(err, false);
    }
    if ((t.run_file && (st.st_dev != run.device || st.st_ino != run.inode)) || S_ISDIR(st.st_mode) ||
        S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        (S_ISREG(st.st_mode) && want_write && read_only(st))) {
        fd.reset();
        return fail(ERROR_ACCESS_DENIED);
    }
    // Transfers wait as they always did (a terminal's read waits for a key).
    // Of the flags F_SETFL can change (O_APPEND, O_ASYNC, O_DIRECT,
    // O_NOATIME, O_NONBLOCK) the open set only O_NONBLOCK: setting none of
    // them clears it without asking for the flags first.
    if (may_wait) (void)fcntl(fd.get(), F_SETFL, 0);
    if (S_ISREG(st.st_mode) && !lock_file(fd.get())) {
        fd.reset();
        return fail(ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION);
    }
    return take_handle(static_cast<Fd&&>(fd), st, readable, want_write, write_protected, handle, t.run_file);
}

// Makes a new file under a DOS name no entry of its directory claims.
DosError create_entry(const Target& t, uint16_t attribute, uint16_t* handle) {
    Fd& fd = g_files.made;
    fd.reset(openat(t.at(), t.dos_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode_of(attribute)));
    if (!fd) return create_failure(errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        const int err = errno;
        fd.reset();
        return fail_errno(err, false);
    }
    (void)lock_file(fd.get());
    return take_handle(static_cast<Fd&&>(fd), st, true, true, false, handle);
}

}  // namespace

DosError take_handle(Fd fd, const struct stat& st, bool readable, bool writable, bool write_protected,
                     uint16_t* handle, bool of_run) {
    int slot = FIRST_FILE_HANDLE;
    while (slot < HANDLE_COUNT && g_files.handles[slot].used) ++slot;
    if (slot == HANDLE_COUNT) return fail(ERROR_TOO_MANY_OPEN_FILES);
    Handle& h = g_files.handles[slot];
    h = Handle();
    h.used = true;
    h.file = static_cast<Fd&&>(fd);
    h.number = h.file.get();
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
        h.buffer.start(st.st_size);
        h.device_info = DRIVE_C;
    } else {
        h.device = true;
        h.device_info = DEVICE_INFO_IS_DEVICE;
        if (S_ISCHR(st.st_mode) && isatty(h.number)) h.device_info |= DEVICE_INFO_IS_STDIN | DEVICE_INFO_IS_STDOUT;
    }
    *handle = uint16_t(slot);
    return DOS_OK;
}

bool files_partly_written() {
    for (const Handle& h : g_files.handles)
        if (h.used && h.buffer.partly_on_file()) return true;
    return false;
}

void close_all_handles() {
    // What the program made is on the disk when it ends.
    settle_pending_files();
    for (int i = FIRST_FILE_HANDLE; i < HANDLE_COUNT; ++i)
        if (g_files.handles[i].used) (void)dos::close_handle(uint16_t(i));
}

void reset_file_services() {
    // The old state's destructor closes every descriptor it owns; the
    // standard handles are not owned.
    g_files.~HostFiles();
    new (&g_files) HostFiles();
}

}  // namespace hostplat

namespace dos {

using namespace hostplat;

// DOS's disk reset writes its buffers out.  Bytes a program put are written
// back at close (all of a conversion at once); what is on the files already is
// pushed to the disk here.  A refused write never waits in a buffer, so there
// is nothing to discard.
void disk_reset() {
    for (const Handle& h : g_files.handles)
        if (h.used && !h.standard && !h.device) (void)fsync(h.number);
}

DosError create_new_file(const char* name, uint16_t attribute, uint16_t* handle) {
    settle_pending_files();
    const Target* t = nullptr;
    // A name DOS cannot make (wildcards, characters it refuses) fails here
    // with path not found, and nothing is made.
    if (DosError e = resolve(name, &t)) return e;
    switch (t->what) {
        case Denotes::ENTRY:
        case Denotes::AMBIGUOUS: return fail(ERROR_FILE_EXISTS);
        case Denotes::DIRECTORY: return fail(ERROR_ACCESS_DENIED);
        case Denotes::REFUSED: return fail(t->create_error);
        case Denotes::UNREADABLE: return fail(ERROR_PATH_NOT_FOUND);
        case Denotes::NOTHING: break;
    }
    return create_pending(*t, attribute, handle);
}

DosError create_file(const char* name, uint16_t attribute, uint16_t* handle) {
    settle_pending_files();
    const Target* t = nullptr;
    if (DosError e = resolve(name, &t)) return e;
    switch (t->what) {
        case Denotes::DIRECTORY:
        case Denotes::AMBIGUOUS: return fail(ERROR_ACCESS_DENIED);
        case Denotes::REFUSED: return fail(t->open_error);
        case Denotes::UNREADABLE: return fail(ERROR_PATH_NOT_FOUND);
        case Denotes::NOTHING: return create_entry(*t, attribute, handle);
        case Denotes::ENTRY: break;
    }
    // An existing file is emptied, but only once it is ours: never while
    // another program has it open.
    if (DosError e = open_target(*t, ACCESS_READ_WRITE, handle)) return e;
    Handle& h = g_files.handles[*handle];
    if (!h.device) {
        mark_written(h);
        int err = 0;
        if (!h.buffer.cut(h.number, 0, &err)) {
            (void)close_handle(*handle);
            return fail_errno(err, true);
        }
    }
    return DOS_OK;
}

DosError open_file(const char* name, uint8_t access, uint16_t* handle) {
    if (access > ACCESS_READ_WRITE) return fail(ERROR_INVALID_ACCESS);
    settle_pending_files();
    const Target* t = nullptr;
    if (DosError e = resolve(name, &t)) return e;
    if (DosError e = existing_file(*t)) return e;
    return open_target(*t, access, handle);
}

DosError close_handle(uint16_t handle) {
    Handle* hp = handle_of(handle);
    if (hp == nullptr) return fail(ERROR_INVALID_HANDLE);
    Handle& h = *hp;
    if (h.standard) {
        h.used = false;
        return DOS_OK;
    }
    if (h.pending) {
        // The file stays pending: nothing of it is on the disk yet.
        g_files.pending_closed = static_cast<PendingFile&&>(g_files.pending_of[handle]);
        g_files.pending_of[handle] = PendingFile();
        h = Handle();
        return DOS_OK;
    }
    int err = 0;
    const bool written = write_back(h, &err, true);
    // The handle is gone whatever the outcome, before a critical error can
    // abandon this call: closing it once more then finds nothing to close.
    const int fd = h.file.release();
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
DosError read_handle(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    if (handle < HANDLE_COUNT && count == 1) {
        Handle& h = g_files.handles[handle];
        if (h.short_read && h.buffer.load(h.pointer, static_cast<uint8_t*>(buffer))) {
            ++h.pointer;
            *moved = 1;
            return DOS_OK;
        }
    }
    return full_read(handle, buffer, count, moved);
}

DosError write_handle(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    if (handle < HANDLE_COUNT && count == 1) {
        Handle& h = g_files.handles[handle];
        if (h.short_write && h.buffer.store(h.pointer, *static_cast<const uint8_t*>(buffer))) {
            ++h.pointer;
            *moved = 1;
            return DOS_OK;
        }
    }
    return full_write(handle, buffer, count, moved);
}

DosError move_pointer(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    if (handle < HANDLE_COUNT && method == SEEK_FROM_START) {
        Handle& h = g_files.handles[handle];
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
    h->buffer.changing();
    const ssize_t w = pwrite(h->number, in, count, h->pointer);
    if (w < 0) {
        const int err = errno;
        if (try_critical(err, true, false) == CriticalOutcome::IGNORED) {
            *moved = count;
            return DOS_OK;
        }
        return fail_errno(err, true);
    }
    h->pointer += w;
    h->buffer.wrote_directly(h->pointer);
    *moved = uint16_t(w);
    return DOS_OK;
}

DosError full_move(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (method > SEEK_FROM_END) return fail(ERROR_INVALID_FUNCTION);
    if (h->device) {
        if (h->standard && std_handle(h->number).regular_file) {
            const int whence = method == SEEK_FROM_START ? SEEK_SET : method == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
            const off_t r = lseek(h->number, offset, whence);
            if (r < 0) return fail_errno(errno, false);
            *new_pointer = uint32_t(r);
            return DOS_OK;
        }
        // A device has no position.
        *new_pointer = 0;
        return DOS_OK;
    }
    const int64_t base = method == SEEK_FROM_START ? 0 : method == SEEK_FROM_CURRENT ? h->pointer : h->buffer.size();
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
        const StdHandle& s = std_handle(h->number);
        uint16_t v = 0;
        // No standard handle is the DOS console (the stdin and stdout device
        // bits stay clear): the host has none, so the core never prompts.
        if (s.character_device) {
            v = DEVICE_INFO_IS_DEVICE;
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
