// The bytes of one open disk file as a program reads and writes them on
// drive C:, served from one window of the file, as DOS serves small
// transfers from its disk buffers.
//
// A byte put is seen by the next get, the length counts bytes put past the
// old end, and the bytes written since the last write-back reach the file
// in one pwrite (at close, or when the window has to move), so an
// interrupted run leaves all of its changes or none.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace hostplat {

class BlockBuffer {
public:
    BlockBuffer() = default;
    BlockBuffer(BlockBuffer&& other) noexcept { *this = static_cast<BlockBuffer&&>(other); }
    BlockBuffer& operator=(BlockBuffer&& other) noexcept;
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;
    ~BlockBuffer();

    // A file of this length, nothing of it read yet.
    void start(int64_t size);

    int64_t size() const { return size_; }

    // The short transfer paths: the byte at p when the window holds it.  p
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
    // the file).  false: the file could not be read (errno value in *err).
    bool get(int fd, int64_t p, uint8_t* out, uint16_t count, uint16_t* done, int* err);
    // One byte at p, extending the file when p is at or past its end (a gap
    // reads as zeros).
    bool put(int fd, int64_t p, uint8_t b, int* err);
    // The file cut (or extended with zeros) to the length at.
    bool cut(int fd, int64_t at, int* err);
    // A write that went to the file directly ended at end.
    void wrote_directly(int64_t end);

    // Writes back what is not yet on the file.  final: the write-back at
    // close, after which nothing more is written.  A file whose length on
    // the disk is not the one this buffer left there (another program that
    // takes no lock shortened or lengthened it) gets nothing: its changes
    // are dropped and *err is ESTALE, the buffer no longer matching its file.
    bool write_back(int fd, int* err, bool final = false);

    // Some of the changes are on the file and more may follow: termination
    // signals are held (hold_signals) from the first such change until the
    // file is closed.
    bool partly_on_file() const { return partly_on_file_; }
    void changing();

private:
    bool cover(int fd, int64_t p, int* err);
    // Makes the window n bytes long, keeping those it holds; new ones are
    // not set.  false: no memory (*err ENOMEM).
    bool resize(uint64_t n, int* err);

    int64_t size_ = 0;     // the file's length, bytes put past the old end included
    int64_t on_disk_ = 0;  // the file's length on the disk as this buffer left it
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

}  // namespace hostplat
