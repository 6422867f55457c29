// Files on drive C:: the handle table and the DOS services on handles:
// close, read, write, move the pointer, device information and disk reset.
// A host opens a name its own way (platform/host, platform/windows) and
// hands the file to take_handle.  A disk file's bytes go through its
// handle's write-back block.
#include "platform/hosted/handles.h"

#include <string.h>

#include "platform/core_entry.h"
#include "platform/hosted/errors.h"
#include "platform/hosted/process_state.h"

namespace hosted {

using namespace dos;

namespace {

Handle* handles() { return g_process.handles; }

// Each handle's window, never on the heap and never cleared: a window's
// bytes count only while its block holds them.
alignas(64) uint8_t g_windows[HANDLE_COUNT][WINDOW_BYTES];

// A failure on the run's file.  One another program resized under the
// run's changes is not reached again: none of them reached it.  One changed
// while they were written is reached, but never grown again.
void run_file_failed(Handle& h, sys::Error err) {
    if (!h.run_file) return;
    RunFile& run = g_process.run;
    run.troubled = true;
    if (err == LENGTH_CHANGED) run.changed_elsewhere = true;
    if (err == CHANGED_WHILE_WRITTEN) run.changed_while_written = true;
}

bool write_back(Handle& h, sys::Error* err, bool final = false, bool closing = false) {
    if (h.block.write_back(h.number, err, final, closing)) return true;
    run_file_failed(h, *err);
    return false;
}

// The per-run reset puts back the records below handles_touched only.
void touch_handle(int slot) {
    if (slot >= g_process.handles_touched) g_process.handles_touched = slot + 1;
}

void mark_written(Handle& h) { h.written = true; }

DosError buffered_read(Handle& h, uint8_t* out, uint16_t count, uint16_t* moved) {
    uint16_t done = 0;
    sys::Error err = 0;
    if (!h.block.get(h.number, h.pointer, out, count, &done, &err)) {
        run_file_failed(h, err);
        if (try_critical(err, false, false) == CriticalOutcome::IGNORED) {
            // Carry on as if the read had worked: the bytes are zeros.
            memset(out + done, 0, count - done);
            h.pointer += count;
            *moved = count;
            return DOS_OK;
        }
        return fail_system(err, false);
    }
    h.pointer += done;
    *moved = done;
    return DOS_OK;
}

DosError buffered_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    mark_written(h);
    sys::Error err = 0;
    if (count == 0) {
        // A write of no bytes sets the file's length to the pointer.
        if (!h.block.cut(h.number, h.pointer, &err)) {
            run_file_failed(h, err);
            return fail_system(err, true);
        }
        *moved = 0;
        return DOS_OK;
    }
    for (uint16_t i = 0; i < count; ++i) {
        if (!h.block.put(h.number, h.pointer, in[i], &err)) {
            run_file_failed(h, err);
            if (try_critical(err, true, false) == CriticalOutcome::IGNORED) {
                h.pointer += count - i;
                *moved = count;
                return DOS_OK;
            }
            return fail_system(err, true);
        }
        ++h.pointer;
    }
    *moved = count;
    return DOS_OK;
}

// A write-only handle cannot fill a block: its writes go straight to the file.
DosError direct_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    mark_written(h);
    h.block.changing();
    size_t done = 0;
    const sys::Error err = sys::write_at(h.number, in, count, h.pointer, &done);
    if (err != 0) run_file_failed(h, err);
    if (err != 0 && done == 0) {
        if (try_critical(err, true, false) == CriticalOutcome::IGNORED) {
            *moved = count;
            return DOS_OK;
        }
        return fail_system(err, true);
    }
    h.pointer += int64_t(done);
    h.block.wrote_directly(h.pointer);
    *moved = uint16_t(done);
    return DOS_OK;
}

DosError device_read(Handle& h, uint8_t* out, uint16_t count, uint16_t* moved) {
    // Before the process may wait on a device, an interruption can end it.
    if (!files_partly_written()) sys::release_interruption();
    size_t got = 0;
    if (const sys::Error err = sys::read(h.number, out, count, &got)) return fail_system(err, false);
    *moved = uint16_t(got);
    return DOS_OK;
}

DosError device_write(Handle& h, const uint8_t* in, uint16_t count, uint16_t* moved) {
    size_t done = 0;
    const sys::Error err = sys::write(h.number, in, count, &done);
    if (err != 0 && done == 0) return fail_system(err, true);
    *moved = uint16_t(done);
    return DOS_OK;
}

}  // namespace

const sys::StreamKind& standard_stream(int number) {
    static sys::StreamKind kinds[3];
    static bool known[3];
    if (!known[number]) {
        known[number] = true;
        kinds[number] = sys::standard_stream(number);
    }
    return kinds[number];
}

Handle* handle_of(uint16_t h) {
    if (h >= HANDLE_COUNT) return nullptr;
    Handle& x = handles()[h];
    if (h >= FIRST_FILE_HANDLE) return x.used ? &x : nullptr;
    // A standard handle is the process's until the program closes it.
    if (h <= 2 && !x.used && x.number == sys::NO_FILE && standard_stream(h).open) {
        touch_handle(h);
        x.used = true;
        x.number = sys::standard_file(h);
        x.standard = true;
        x.device = true;
        x.readable = x.writable = true;
    }
    return x.used ? &x : nullptr;
}

DosError take_handle(OpenedFile opened, uint16_t* handle) {
    int slot = FIRST_FILE_HANDLE;
    while (slot < HANDLE_COUNT && handles()[slot].used) ++slot;
    if (slot == HANDLE_COUNT) return fail(ERROR_TOO_MANY_OPEN_FILES);
    touch_handle(slot);
    Handle& h = handles()[slot];
    h = Handle();
    h.used = true;
    h.file = static_cast<sys::File&&>(opened.file);
    h.number = h.file ? h.file.get() : opened.shared;
    h.readable = opened.readable;
    h.writable = opened.writable;
    h.write_protected = opened.write_protected;
    h.run_file = opened.run_file;
    if (h.run_file) ++g_process.run.handles;
    if (opened.kind == OpenedFile::DISK_FILE) {
        // A write-only handle cannot fill a block: its writes go straight
        // to the file.
        h.buffered = opened.readable;
        h.fast_move = true;
        const bool of_run = opened.run_file;
        h.block.start(opened.size, g_windows[slot], of_run ? &run_file_changes() : nullptr,
                      !(of_run && g_process.run.changed_while_written));
        h.device_info = DRIVE_C;
    } else {
        h.device = true;
        h.device_info = DEVICE_INFO_IS_DEVICE;
        if (opened.kind == OpenedFile::TERMINAL) h.device_info |= DEVICE_INFO_IS_STDIN | DEVICE_INFO_IS_STDOUT;
    }
    *handle = uint16_t(slot);
    return DOS_OK;
}

DosError empty_new_handle(uint16_t handle) {
    Handle& h = handles()[handle];
    if (h.device) return DOS_OK;
    mark_written(h);
    sys::Error err = 0;
    if (!h.block.cut(h.number, 0, &err)) {
        (void)dos::close_handle(handle);
        return fail_system(err, true);
    }
    return DOS_OK;
}

bool files_partly_written() {
    for (int i = 0; i < g_process.handles_touched; ++i)
        if (handles()[i].used && handles()[i].block.partly_on_file()) return true;
    return false;
}

void close_all_handles() {
    // What the program made is on the disk when it ends.
    sys::settle_pending_files();
    for (int i = FIRST_FILE_HANDLE; i < g_process.handles_touched; ++i)
        if (handles()[i].used) (void)dos::close_handle(uint16_t(i));
}

}  // namespace hosted

namespace dos {

using namespace hosted;

// DOS's disk reset writes its buffers out.  Bytes a program put are written
// back at close (all of a conversion at once); what is on the files already is
// pushed to the disk here.  A refused write never waits in a block, so there
// is nothing to discard.
void disk_reset() {
    for (int i = 0; i < g_process.handles_touched; ++i) {
        const Handle& h = g_process.handles[i];
        if (h.used && !h.device) (void)sys::sync(h.number);
    }
}

DosError close_handle(uint16_t handle) {
    Handle* hp = handle_of(handle);
    if (hp == nullptr) return fail(ERROR_INVALID_HANDLE);
    begin_service();
    Handle& h = *hp;
    if (h.standard) {
        h.used = false;
        return DOS_OK;
    }
    if (h.pending) {
        // The file stays pending: nothing of it is on the disk yet.
        sys::keep_pending_off_disk(handle);
        h = Handle();
        return DOS_OK;
    }
    // A handle that shares the run's file's system handle closes nothing,
    // but asks what a close would report when its writes reached the file;
    // the last one, when a conversion's changes reached the file with
    // nothing failed before, closes it for good.
    const bool shared = !h.file && h.number != sys::NO_FILE;
    RunFile& run = g_process.run;
    const bool last_of_run = h.run_file && run.handles == 1 && !run.troubled && !run.kept;
    sys::Error err = 0;
    const bool written = write_back(h, &err, true, !shared || last_of_run);
    // The handle is gone whatever the outcome, before a critical error can
    // abandon this call: closing it once more then finds nothing to close.
    const bool reached = h.block.wrote_to_file();
    const sys::file_t number = h.number;
    const sys::file_t file = h.file.release();
    if (h.run_file) --run.handles;
    h = Handle();
    sys::Error closed = 0;
    if (!shared) {
        closed = sys::close_file(file);
    } else if (reached && written && last_of_run) {
        closed = close_converted_run_file();
    } else if (reached) {
        closed = sys::close_check(number);
    }
    if (written) err = closed;
    if (err != 0) {
        if (try_critical(err, true, false) == CriticalOutcome::IGNORED) return DOS_OK;
        return fail_system(err, true);
    }
    return DOS_OK;
}

// The file layer moves the pointer and transfers one byte for every byte of
// the palette: those calls take the fast paths below, which save nothing on
// the stack and call nothing; everything else is in the full services.
static __attribute__((noinline)) DosError full_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved);
static __attribute__((noinline)) DosError full_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved);
static __attribute__((noinline)) DosError full_move(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer);

// The fast paths look at the handle's record directly: a record that is not
// an open disk file holds nothing in its window and has fast_move false.
// They find it in a table of the records' addresses, with one load where
// computing the address takes three instructions.
struct HandleRecords {
    Handle* at[HANDLE_COUNT];
    constexpr HandleRecords() : at{} {
        for (int i = 0; i < HANDLE_COUNT; ++i) at[i] = &g_process.handles[i];
    }
};
static constinit const HandleRecords g_records;

// The host programs are linked with link-time optimisation, which inlines
// them into the file layer's transfers: a byte then costs the core's own
// call and a few instructions.  (Declared in platform.h, they cannot be
// inline functions; GCC warns that it might not inline them, which only a
// link-time optimisation can.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
[[gnu::always_inline]] DosError read_handle(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    if (__builtin_expect(handle < HANDLE_COUNT && count == 1, 1)) {
        Handle& h = *g_records.at[size_t(handle)];
        const int64_t p = h.pointer;
        if (__builtin_expect(h.block.load(p, static_cast<uint8_t*>(buffer)), 1)) {
            h.pointer = p + 1;
            *moved = 1;
            return DOS_OK;
        }
    }
    return full_read(handle, buffer, count, moved);
}

[[gnu::always_inline]] DosError write_handle(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    if (__builtin_expect(handle < HANDLE_COUNT && count == 1, 1)) {
        Handle& h = *g_records.at[size_t(handle)];
        const int64_t p = h.pointer;
        if (__builtin_expect(h.block.store(p, *static_cast<const uint8_t*>(buffer)), 1)) {
            h.pointer = p + 1;
            *moved = 1;
            return DOS_OK;
        }
    }
    return full_write(handle, buffer, count, moved);
}

[[gnu::always_inline]] DosError move_pointer(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    if (__builtin_expect(handle >= HANDLE_COUNT, 0)) return full_move(handle, method, offset, new_pointer);
    Handle& h = *g_records.at[size_t(handle)];
    int64_t pointer = offset;
    if (__builtin_expect(h.fast_move && (method | uint32_t(offset) >> 31) == SEEK_FROM_START, 1)) {
        *new_pointer = uint32_t(offset);
    } else {
        if (const DosError e = full_move(handle, method, offset, new_pointer)) return e;
        pointer = h.pointer;
    }
    // Stored on both ways, so that a transfer after the move takes the
    // pointer from here rather than from memory.
    h.pointer = pointer;
    return DOS_OK;
}
#pragma GCC diagnostic pop

DosError full_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    begin_service();
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (!h->readable) return fail(ERROR_ACCESS_DENIED);
    auto* out = static_cast<uint8_t*>(buffer);
    if (h->device) return device_read(*h, out, count, moved);
    return buffered_read(*h, out, count, moved);
}

DosError full_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    begin_service();
    if (handle == 1 && g_process.handles[1].used && g_process.handles[1].standard) {
        // Handle 1 carries the DOS program's console, which the host does
        // not show: its own lines come from the run's notes.
        *moved = count;
        return DOS_OK;
    }
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (h->standard && handle == 1) {
        *moved = count;
        return DOS_OK;
    }
    // The run's file opened for reading only: why the open for writing was
    // refused is why it cannot be written.
    const sys::Error refusal = h->run_file ? g_process.run.write_refusal : NO_REASON;
    if (!h->writable) return fail_for(refusal, ERROR_ACCESS_DENIED);
    if (h->pending && !sys::put_pending_on_disk(handle)) {
        // Another program has made a file of that name since: it is not ours
        // to write into.
        h->writable = false;
        return fail(ERROR_ACCESS_DENIED);
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (h->write_protected) {
        set_extended_error(ERROR_WRITE_PROTECT);
        set_reason(refusal);
        if (deliver_critical_error(CRITICAL_WRITE_PROTECTED, true)) {
            *moved = count;
            return DOS_OK;
        }
        return fail(ERROR_FAIL_ON_INT24);
    }
    if (h->device) return device_write(*h, in, count, moved);
    if (h->buffered) return buffered_write(*h, in, count, moved);
    return direct_write(*h, in, count, moved);
}

DosError full_move(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    begin_service();
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (method > SEEK_FROM_END) return fail(ERROR_INVALID_FUNCTION);
    if (h->device) {
        if (h->standard && standard_stream(handle).regular_file) {
            int64_t pointer = 0;
            if (const sys::Error err = sys::seek(h->number, method, offset, &pointer)) return fail_system(err, false);
            *new_pointer = uint32_t(pointer);
            return DOS_OK;
        }
        // A device has no position.
        *new_pointer = 0;
        return DOS_OK;
    }
    const int64_t base = method == SEEK_FROM_START ? 0 : method == SEEK_FROM_CURRENT ? h->pointer : h->block.size();
    const int64_t target = base + offset;
    if (target < 0) return fail(ERROR_SEEK);
    // DOS's pointer has 32 bits, and the file layer takes it as a signed
    // position: the end of a file of 2 GiB or more is refused, as too large.
    if (target > int64_t(INT32_MAX) && (method == SEEK_FROM_END || target > int64_t(UINT32_MAX))) {
        return fail_for(TOO_LARGE, ERROR_SEEK);
    }
    h->pointer = target;
    *new_pointer = uint32_t(target);
    return DOS_OK;
}

DosError get_device_info(uint16_t handle, uint16_t* info) {
    begin_service();
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (h->standard) {
        const sys::StreamKind& s = standard_stream(handle);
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
    if (!h->device && !h->written) v |= DEVICE_INFO_NOT_WRITTEN;
    *info = v;
    return DOS_OK;
}

DosError set_device_info(uint16_t handle, uint16_t info) {
    begin_service();
    Handle* h = handle_of(handle);
    if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (!h->device) return fail(ERROR_INVALID_FUNCTION);
    // Raw or cooked: bytes pass unchanged either way on the host.
    h->device_info = uint16_t((h->device_info & ~DEVICE_INFO_RAW) | (info & DEVICE_INFO_RAW));
    return DOS_OK;
}

}  // namespace dos
