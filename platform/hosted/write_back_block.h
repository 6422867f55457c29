// The bytes of one open disk file as a program reads and writes them on
// drive C:, served from one window of the file, as DOS serves small
// transfers from its disk buffers.
//
// A byte put is seen by the next get, the length counts bytes put past the
// old end, and the bytes written since the last write-back reach the file
// in one write (at close, or when the window has to move), so an
// interrupted run leaves all of its changes or none.
//
// Errors are the system's (system.h), or one of the two below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/hosted/system.h"

namespace hosted {

// The file's length on the disk is not the one this block left there:
// another program that takes no lock shortened or lengthened it.
constexpr sys::Error LENGTH_CHANGED = -1;
// No memory for the window.
constexpr sys::Error NO_MEMORY = -2;

class WriteBackBlock {
public:
    WriteBackBlock() = default;
    WriteBackBlock(WriteBackBlock&& other) noexcept { *this = static_cast<WriteBackBlock&&>(other); }
    WriteBackBlock& operator=(WriteBackBlock&& other) noexcept;
    WriteBackBlock(const WriteBackBlock&) = delete;
    WriteBackBlock& operator=(const WriteBackBlock&) = delete;
    ~WriteBackBlock();

    // A file of this length, nothing of it read yet.
    void start(int64_t size);

    int64_t size() const { return size_; }

    // The fast transfer paths: the byte at p when the window holds it.  p
    // is never negative, so the one unsigned comparison also refuses a p
    // below the window.  store marks the byte as written; an unset range
    // (-1) compares above every p as unsigned.
    bool load(int64_t p, uint8_t* out) const {
        const uint64_t at = uint64_t(p - window_start_);
        if (at >= held_) return false;
        *out = bytes_[at];
        return true;
    }
    bool store(int64_t p, uint8_t b) {
        const uint64_t at = uint64_t(p - window_start_);
        if (at >= held_) return false;
        bytes_[at] = b;
        dirty_low_ = uint64_t(p) < uint64_t(dirty_low_) ? p : dirty_low_;
        dirty_high_ = p + 1 > dirty_high_ ? p + 1 : dirty_high_;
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
    // LENGTH_CHANGED, the block no longer matching its file.
    bool write_back(sys::file_t file, sys::Error* err, bool final = false);

    // Some of the changes are on the file and more may follow: an
    // interruption is held (sys::hold_interruption) from the first such
    // change until the file is closed.
    bool partly_on_file() const { return partly_on_file_; }
    void changing();

private:
    bool cover(sys::file_t file, int64_t p, sys::Error* err);
    // Makes the window n bytes long, keeping those it holds; new ones are
    // not set.  false: no memory (*err NO_MEMORY).
    bool resize(uint64_t n, sys::Error* err);

    int64_t size_ = 0;     // the file's length, bytes put past the old end included
    int64_t on_disk_ = 0;  // the file's length on the disk as this block left it
    // The window holds the file's bytes [window_start_, window_start_ +
    // held_), all below size_, in bytes_ (room for capacity_);
    // [dirty_low_, dirty_high_) are not yet on the file.
    int64_t window_start_ = 0;
    uint8_t* bytes_ = nullptr;
    uint64_t held_ = 0;
    uint64_t capacity_ = 0;
    int64_t dirty_low_ = -1;
    int64_t dirty_high_ = -1;
    bool partly_on_file_ = false;
};

}  // namespace hosted
