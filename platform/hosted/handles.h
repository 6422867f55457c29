// The handle table of drive C: and the DOS services on handles (handles.cpp):
// close, read, write, move the pointer, device information, disk reset.  A
// host opens what a name names its own way and hands the opened file to
// take_handle(); from then on the handle is the same on every host.  A disk
// file's bytes go through its handle's write-back block.
#pragma once

#include <stdint.h>

#include "platform/hosted/system.h"
#include "platform/hosted/write_back_block.h"
#include "platform/platform.h"

namespace hosted {

// The one drive, C: (0 = A).
constexpr uint8_t DRIVE_C = 2;

constexpr int HANDLE_COUNT = 64;
constexpr int FIRST_FILE_HANDLE = 5;  // 0-4: standard input, output, error, AUX, PRN

// A power-of-two size: the fast transfer paths find a record with one shift.
// The transfers of a disk file's bytes are served from its block's window
// (which holds nothing for any other handle, so that the fast paths need
// no test of their own); move_pointer's fast path sets a disk file's pointer.
struct alignas(256) Handle {
    bool used = false;
    bool standard = false;  // the process's standard handle 0-2 (number), not owned
    bool device = false;    // not a disk file: unbuffered, not positioned
    bool readable = false;
    bool writable = false;
    bool write_protected = false;  // opened read-only on a read-only file system
    bool buffered = false;
    bool written = false;  // written since it was opened
    bool fast_move = false;  // a disk file
    // Made by create-new and not yet on the disk (sys::put_pending_on_disk):
    // file is an anonymous file of the directory, or none.
    bool pending = false;
    bool run_file = false;  // the run's file, reached through its one object
    uint16_t device_info = 0;
    sys::file_t number = sys::NO_FILE;  // the system's file
    sys::File file;  // it, owned (not the standard handles, nor one that uses the run's file's own)
    int64_t pointer = 0;
    WriteBackBlock block;
};
static_assert((sizeof(Handle) & (sizeof(Handle) - 1)) == 0, "a handle record of a power-of-two size");

// A file a host has opened, on its way to a handle.
struct OpenedFile {
    enum Kind : uint8_t { DISK_FILE, DEVICE, TERMINAL } kind = DISK_FILE;
    sys::File file;
    // Or a file the handle uses and does not own: the run's file's one
    // system handle, where the system lets every DOS handle of it share it.
    sys::file_t shared = sys::NO_FILE;
    int64_t size = 0;  // DISK_FILE: its length
    bool readable = false;
    bool writable = false;
    bool write_protected = false;
    bool run_file = false;
};

// What the process's standard handle 0, 1 or 2 is, asked once.
const sys::StreamKind& standard_stream(int number);

// Takes the lowest free handle for the file; too many open files when none
// is free (the file is closed then).
dos::DosError take_handle(OpenedFile opened, uint16_t* handle);
// The record of an open handle, or nullptr.
Handle* handle_of(uint16_t handle);
// Empties a file that was just opened for create (3Ch), closing the handle
// when that fails.
dos::DosError empty_new_handle(uint16_t handle);

// Some file's changes are partly on it (an interruption is held meanwhile).
bool files_partly_written();
// Writes back and closes every file still open (DOS closes a process's
// handles at its end).
void close_all_handles();

}  // namespace hosted
