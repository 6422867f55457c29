#include "platform/host/host_block_buffer.h"

#include <errno.h>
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
    const uint8_t* p = window_.data() + (dirty_low_ - window_start_);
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
    const int64_t end = window_start_ + int64_t(window_.size());
    if (p >= window_start_ && p < end) return true;
    const int64_t block = p & ~(BLOCK - 1);
    if (dirty_low_ >= 0 && !window_.empty()) {
        const int64_t low = std::min(window_start_, block);
        const int64_t high = std::max(end, std::min(size_, block + BLOCK));
        if (high - low <= WINDOW_LIMIT) {
            std::vector<uint8_t> grown(size_t(high - low));
            std::copy(window_.begin(), window_.end(), grown.begin() + (window_start_ - low));
            int64_t got = 0;
            if (!pread_all(fd, grown.data(), window_start_ - low, low, &got, err)) return false;
            if (!pread_all(fd, grown.data() + (end - low), high - end, end, &got, err)) return false;
            window_ = std::move(grown);
            window_start_ = low;
            return true;
        }
        if (!write_back(fd, err)) return false;
    }
    const int64_t high = std::min(size_, block + BLOCK);
    window_.resize(size_t(high - block));
    int64_t got = 0;
    if (!pread_all(fd, window_.data(), high - block, block, &got, err)) {
        window_.clear();
        return false;
    }
    window_start_ = block;
    if (got < high - block) {
        // Another program shortened the file meanwhile: what is not there
        // reads as the end of the file.
        window_.resize(size_t(got));
        size_ = block + got;
    }
    return true;
}

bool BlockBuffer::get(int fd, int64_t p, uint8_t* out, uint16_t count, uint16_t* done, int* err) {
    *done = 0;
    while (*done < count && p < size_) {
        if (!cover(fd, p, err)) return false;
        if (p >= size_) break;
        const int64_t end = window_start_ + int64_t(window_.size());
        const int64_t n = std::min<int64_t>(count - *done, end - p);
        memcpy(out + *done, window_.data() + (p - window_start_), size_t(n));
        *done = uint16_t(*done + n);
        p += n;
    }
    return true;
}

bool BlockBuffer::put(int fd, int64_t p, uint8_t b, int* err) {
    int64_t low = p;
    if (p < size_) {
        if (!cover(fd, p, err)) return false;
        uint8_t& held = window_[size_t(p - window_start_)];
        if (held == b) return true;  // nothing to write back
        held = b;
    } else {
        if (p - size_ > BLOCK) {
            // A far gap is left to the host, which reads it as zeros.
            if (!cut(fd, p, err)) return false;
        }
        // The window must end at the end of the file to grow there.
        const int64_t end = window_start_ + int64_t(window_.size());
        if (end != size_ || (window_.empty() && window_start_ != size_)) {
            if (size_ > 0) {
                if (!cover(fd, size_ - 1, err)) return false;
            } else {
                window_.clear();
                window_start_ = 0;
            }
        }
        if (p + 1 - window_start_ > WINDOW_LIMIT) {
            if (!write_back(fd, err)) return false;
            window_.clear();
            window_start_ = size_;
        }
        low = size_;  // a near gap is written as zeros with the byte
        window_.resize(size_t(p + 1 - window_start_), 0);
        window_[size_t(p - window_start_)] = b;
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
    window_.clear();
    window_start_ = at;
    return true;
}

void BlockBuffer::wrote_directly(int64_t end) {
    size_ = std::max(size_, end);
    on_disk_ = std::max(on_disk_, end);
}

}  // namespace hostplat
