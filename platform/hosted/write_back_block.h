// The bytes of one open disk file as a program reads and writes them on
// drive C:, served from one fixed window of the file, as DOS serves small
// transfers from its disk buffers.
//
// A byte put is seen by the next get, the length counts bytes put past the
// old end, and the bytes written since the last write-back reach the file
// in one write (at close, or when the window has to move), so an
// interrupted run leaves all of its changes or none.
//
// The write-back keeps every other program's writers off the file from its
// check of the file's length to the end of its write (sys::hold_file);
// where the system grants no such hold it checks the file again right after
// the write.
//
// Errors are the system's (system.h), or one of the two below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/hosted/system.h"

namespace hosted {

// The file's length on the disk is not the one this block left there, or a
// read found the file shorter than that: another program that takes no lock
// shortened or lengthened it.  Nothing of the block's changes reached it.
constexpr sys::Error LENGTH_CHANGED = -1;
// Found right after a write-back that no hold covered: the file's length, a
// byte the window holds below the bytes written or a hole below them is not
// what it was.  The changes are on the file, with what the other program did.
constexpr sys::Error CHANGED_WHILE_WRITTEN = -2;

// The most a window holds, and what a read that fills it asks for: a read
// starts at the 128-byte boundary below the byte wanted, so that it takes a
// 256-colour palette and its marker (the last 769 bytes) in one, and a
// header in one.
constexpr int64_t WINDOW_BYTES = 4096;
constexpr int64_t WINDOW_FILL = 1024;
constexpr int64_t WINDOW_ALIGN = 128;

// What one stretch of a file held before a program's changes, and what the
// changes left there: the run's file keeps one, so that a run that put all
// it changed back leaves the file's times as they were.  The stretch is the
// window the first change was made in.
struct ChangeRecord {
    bool started = false;  // before and after hold the stretch
    bool written = false;  // changes reached the file since it held its bytes from before
    bool lost = false;     // a change reached the file outside the stretch
    int64_t start = 0;
    int64_t length = 0;
    uint8_t before[WINDOW_BYTES];
    uint8_t after[WINDOW_BYTES];

    void reset() { started = written = lost = false; }
    // The changes reached the file, and it holds what it held before again.
    bool put_back() const;
};

class WriteBackBlock {
public:
    // A file of this length, nothing of it read yet, its window the
    // WINDOW_BYTES at storage.  record: where the file's changes are
    // followed, or nullptr.  may_grow false: a byte put at or past the end
    // is dropped.
    void start(int64_t size, uint8_t* storage, ChangeRecord* record, bool may_grow = true);

    int64_t size() const { return size_; }

    // The fast transfer paths: the byte at p when the window holds it (for
    // store: when it holds a change already; the first change of a window
    // goes through put).  p is never negative, so the one unsigned
    // comparison also refuses a p below the window.
    bool load(int64_t p, uint8_t* out) const {
        const uint64_t at = uint64_t(p - window_start_);
        if (at >= held_) return false;
        *out = bytes_[at];
        return true;
    }
    bool store(int64_t p, uint8_t b) {
        const uint64_t at = uint64_t(p - window_start_);
        if (at >= changeable_) return false;
        bytes_[at] = b;
        // Bytes are mostly put in order: the range grows at its top.  A
        // window that takes stores here holds changes (dirty_low_ <
        // dirty_high_).
        if (__builtin_expect(at >= dirty_high_, 1)) {
            dirty_high_ = at + 1;
        } else if (at < dirty_low_) {
            dirty_low_ = at;
        }
        return true;
    }

    // count bytes from p into out; *done counts them (fewer at the end of
    // the file).  false: the file could not be read (the error in *err).
    bool get(sys::file_t file, int64_t p, uint8_t* out, uint16_t count, uint16_t* done, sys::Error* err);
    // One byte at p, extending the file when p is at or past its end (a gap
    // reads as zeros).
    bool put(sys::file_t file, int64_t p, uint8_t b, sys::Error* err);
    // The file cut (or extended with zeros) to the length at.
    bool cut(sys::file_t file, int64_t at, sys::Error* err);
    // A write that went to the file directly ended at end.
    void wrote_directly(int64_t end);

    // Writes back what is not yet on the file.  final: the write-back at
    // close, after which nothing more is written.  The file's length is
    // checked first: a file whose length on the disk is not the one this
    // block left there gets nothing, its changes are dropped and *err is
    // LENGTH_CHANGED, the block no longer matching its file.  closing: the
    // caller closes the file right after a write-back that worked, which
    // lets go of the hold on it (sys::hold_file).
    bool write_back(sys::file_t file, sys::Error* err, bool final = false, bool closing = false);
    // Some write of this block reached the file.
    bool wrote_to_file() const { return wrote_; }

    // Some of the changes are on the file and more may follow: an
    // interruption is held (sys::hold_interruption) from the first such
    // change until the file is closed.
    bool partly_on_file() const { return partly_on_file_; }
    void changing();

private:
    static constexpr uint64_t CLEAN = ~uint64_t(0);

    bool dirty() const { return dirty_low_ != CLEAN; }
    // Its next change goes through put.
    void clean() {
        dirty_low_ = CLEAN;
        dirty_high_ = 0;
        changeable_ = 0;
    }
    void drop_window() {
        held_ = 0;
        clean();
    }
    bool cover(sys::file_t file, int64_t p, sys::Error* err);
    bool fill(sys::file_t file, uint8_t* to, int64_t from, int64_t end, sys::Error* err);
    void first_change();
    bool changed_by_another(sys::file_t file, int64_t written_from, int64_t hole_before, int64_t* now);

    int64_t size_ = 0;     // the file's length, bytes put past the old end included
    int64_t on_disk_ = 0;  // the file's length on the disk as this block left it
    // The window holds the file's bytes [window_start_, window_start_ +
    // held_), all below size_, in bytes_; the first changeable_ of them
    // (held_ while the window holds changes, else 0) take stores on the fast
    // path.  [dirty_low_, dirty_high_) of the window are not yet on the file.
    int64_t window_start_ = 0;
    uint8_t* bytes_ = nullptr;
    uint64_t held_ = 0;
    uint64_t changeable_ = 0;
    uint64_t dirty_low_ = CLEAN;
    uint64_t dirty_high_ = 0;
    ChangeRecord* record_ = nullptr;
    bool may_grow_ = true;
    bool partly_on_file_ = false;
    bool wrote_ = false;
};

}  // namespace hosted
