#include "platform/host/host_block_buffer.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/host_internal.h"

namespace hostplat {

namespace {

constexpr int64_t BLOCK = 8192;
constexpr int64_t WINDOW_LIMIT = 256 * 1024;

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

}  // namespace

BlockBuffer& BlockBuffer::operator=(BlockBuffer&& other) noexcept {
    if (this != &other) {
        free(bytes_);
        size_ = other.size_;
        on_disk_ = other.on_disk_;
        window_start_ = other.window_start_;
        bytes_ = other.bytes_;
        held_ = other.held_;
        capacity_ = other.capacity_;
        dirty_low_ = other.dirty_low_;
        dirty_high_ = other.dirty_high_;
        partly_on_file_ = other.partly_on_file_;
        other.bytes_ = nullptr;
        other.held_ = other.capacity_ = 0;
    }
    return *this;
}

BlockBuffer::~BlockBuffer() { free(bytes_); }

bool BlockBuffer::resize(uint64_t n, int* err) {
    if (n > capacity_) {
        const uint64_t room = n < uint64_t(BLOCK) ? uint64_t(BLOCK) : n;
        auto* grown = static_cast<uint8_t*>(realloc(bytes_, room));
        if (grown == nullptr) {
            *err = ENOMEM;
            return false;
        }
        bytes_ = grown;
        capacity_ = room;
    }
    held_ = n;
    return true;
}

void BlockBuffer::start(int64_t size) {
    *this = BlockBuffer();
    size_ = on_disk_ = size;
}

void BlockBuffer::changing() {
    if (!partly_on_file_) {
        partly_on_file_ = true;
        hold_signals();
    }
}

// A single pwrite within one page cannot be cut short by a signal (the
// kernel copies a page at a time and checks for a fatal signal only between
// pages), so only a final write-back spanning pages needs the signals held.
bool BlockBuffer::write_back(int fd, int* err, bool final) {
    if (dirty_low_ < 0) return true;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *err = errno;
        return false;
    }
    if (st.st_size != on_disk_) {
        dirty_low_ = dirty_high_ = -1;
        *err = ESTALE;
        return false;
    }
    static const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    if (!final || dirty_low_ / page != (dirty_high_ - 1) / page) changing();
    const uint8_t* p = bytes_ + (dirty_low_ - window_start_);
    size_t n = size_t(dirty_high_ - dirty_low_);
    int64_t at = dirty_low_;
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, at);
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
        on_disk_ = std::max(on_disk_, at);
    }
    dirty_low_ = dirty_high_ = -1;
    return true;
}

// Makes the window hold position p (p < size).  Bytes not yet written back
// stay in the window while it can grow to reach p; only a window that would
// grow past WINDOW_LIMIT is written back and moved.
bool BlockBuffer::cover(int fd, int64_t p, int* err) {
    const int64_t end = window_start_ + int64_t(held_);
    if (p >= window_start_ && p < end) return true;
    const int64_t block = p & ~(BLOCK - 1);
    if (dirty_low_ >= 0 && held_ != 0) {
        const int64_t low = std::min(window_start_, block);
        const int64_t high = std::max(end, std::min(size_, block + BLOCK));
        if (high - low <= WINDOW_LIMIT) {
            // Grown to reach p, the bytes it holds moved to their place.
            const int64_t shift = window_start_ - low;
            const uint64_t kept = held_;
            if (!resize(uint64_t(high - low), err)) return false;
            memmove(bytes_ + shift, bytes_, kept);
            int64_t got = 0;
            if (!pread_all(fd, bytes_, shift, low, &got, err)) return false;
            if (!pread_all(fd, bytes_ + (end - low), high - end, end, &got, err)) return false;
            window_start_ = low;
            return true;
        }
        if (!write_back(fd, err)) return false;
    }
    const int64_t high = std::min(size_, block + BLOCK);
    if (!resize(uint64_t(high - block), err)) return false;
    int64_t got = 0;
    if (!pread_all(fd, bytes_, high - block, block, &got, err)) {
        held_ = 0;
        return false;
    }
    window_start_ = block;
    if (got < high - block) {
        // Another program shortened the file meanwhile: what is not there
        // reads as the end of the file.
        held_ = uint64_t(got);
        size_ = block + got;
    }
    return true;
}

bool BlockBuffer::get(int fd, int64_t p, uint8_t* out, uint16_t count, uint16_t* done, int* err) {
    *done = 0;
    while (*done < count && p < size_) {
        if (!cover(fd, p, err)) return false;
        if (p >= size_) break;
        const int64_t end = window_start_ + int64_t(held_);
        const int64_t n = std::min<int64_t>(count - *done, end - p);
        memcpy(out + *done, bytes_ + (p - window_start_), size_t(n));
        *done = uint16_t(*done + n);
        p += n;
    }
    return true;
}

bool BlockBuffer::put(int fd, int64_t p, uint8_t b, int* err) {
    int64_t low = p;
    if (p < size_) {
        if (!cover(fd, p, err)) return false;
        uint8_t& held = bytes_[p - window_start_];
        if (held == b) return true;  // nothing to write back
        held = b;
    } else {
        if (p - size_ > BLOCK) {
            // A far gap is left to the host, which reads it as zeros.
            if (!cut(fd, p, err)) return false;
        }
        // The window must end at the end of the file to grow there.
        const int64_t end = window_start_ + int64_t(held_);
        if (end != size_ || (held_ == 0 && window_start_ != size_)) {
            if (size_ > 0) {
                if (!cover(fd, size_ - 1, err)) return false;
            } else {
                held_ = 0;
                window_start_ = 0;
            }
        }
        if (p + 1 - window_start_ > WINDOW_LIMIT) {
            if (!write_back(fd, err)) return false;
            held_ = 0;
            window_start_ = size_;
        }
        low = size_;  // a near gap is written as zeros with the byte
        const uint64_t was = held_;
        if (!resize(uint64_t(p + 1 - window_start_), err)) return false;
        memset(bytes_ + was, 0, held_ - was);
        bytes_[p - window_start_] = b;
        size_ = p + 1;
    }
    dirty_low_ = dirty_low_ < 0 ? low : std::min(dirty_low_, low);
    dirty_high_ = std::max(dirty_high_, p + 1);
    return true;
}

bool BlockBuffer::cut(int fd, int64_t at, int* err) {
    changing();
    if (!write_back(fd, err)) return false;
    if (ftruncate(fd, at) != 0) {
        *err = errno;
        return false;
    }
    size_ = on_disk_ = at;
    held_ = 0;
    window_start_ = at;
    return true;
}

void BlockBuffer::wrote_directly(int64_t end) {
    size_ = std::max(size_, end);
    on_disk_ = std::max(on_disk_, end);
}

}  // namespace hostplat
