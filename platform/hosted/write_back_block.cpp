#include "platform/hosted/write_back_block.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace hosted {

namespace {

constexpr int64_t BLOCK = 8192;
constexpr int64_t WINDOW_LIMIT = 256 * 1024;

bool read_all(sys::file_t file, uint8_t* p, int64_t n, int64_t at, int64_t* got, sys::Error* err) {
    size_t read = 0;
    *got = 0;
    if (n <= 0) return true;
    if (const sys::Error e = sys::read_at(file, p, size_t(n), at, &read)) {
        *err = e;
        return false;
    }
    *got = int64_t(read);
    return true;
}

}  // namespace

WriteBackBlock& WriteBackBlock::operator=(WriteBackBlock&& other) noexcept {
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

WriteBackBlock::~WriteBackBlock() { free(bytes_); }

bool WriteBackBlock::resize(uint64_t n, sys::Error* err) {
    if (n > capacity_) {
        const uint64_t room = n < uint64_t(BLOCK) ? uint64_t(BLOCK) : n;
        auto* grown = static_cast<uint8_t*>(realloc(bytes_, room));
        if (grown == nullptr) {
            *err = NO_MEMORY;
            return false;
        }
        bytes_ = grown;
        capacity_ = room;
    }
    held_ = n;
    return true;
}

void WriteBackBlock::start(int64_t size) {
    *this = WriteBackBlock();
    size_ = on_disk_ = size;
}

void WriteBackBlock::changing() {
    if (!partly_on_file_) {
        partly_on_file_ = true;
        sys::hold_interruption();
    }
}

// Only a final write-back that an interruption could cut short (one larger
// than the system writes whole) needs the interruption held.
bool WriteBackBlock::write_back(sys::file_t file, sys::Error* err, bool final) {
    if (dirty_low_ < 0) return true;
    int64_t length = 0;
    if (const sys::Error e = sys::length(file, &length)) {
        *err = e;
        return false;
    }
    if (length != on_disk_) {
        dirty_low_ = dirty_high_ = -1;
        *err = LENGTH_CHANGED;
        return false;
    }
    static const int64_t whole = sys::whole_write_size();
    if (!final || dirty_low_ / whole != (dirty_high_ - 1) / whole) changing();
    size_t done = 0;
    const sys::Error e = sys::write_at(file, bytes_ + (dirty_low_ - window_start_), size_t(dirty_high_ - dirty_low_),
                                       dirty_low_, &done);
    on_disk_ = std::max(on_disk_, dirty_low_ + int64_t(done));
    if (e != 0) {
        *err = e;
        return false;
    }
    dirty_low_ = dirty_high_ = -1;
    return true;
}

// Makes the window hold position p (p < size).  Bytes not yet written back
// stay in the window while it can grow to reach p; only a window that would
// grow past WINDOW_LIMIT is written back and moved.
bool WriteBackBlock::cover(sys::file_t file, int64_t p, sys::Error* err) {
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
            if (!read_all(file, bytes_, shift, low, &got, err)) return false;
            if (!read_all(file, bytes_ + (end - low), high - end, end, &got, err)) return false;
            window_start_ = low;
            return true;
        }
        if (!write_back(file, err)) return false;
    }
    const int64_t high = std::min(size_, block + BLOCK);
    if (!resize(uint64_t(high - block), err)) return false;
    int64_t got = 0;
    if (!read_all(file, bytes_, high - block, block, &got, err)) {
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

bool WriteBackBlock::get(sys::file_t file, int64_t p, uint8_t* out, uint16_t count, uint16_t* done, sys::Error* err) {
    *done = 0;
    while (*done < count && p < size_) {
        if (!cover(file, p, err)) return false;
        if (p >= size_) break;
        const int64_t end = window_start_ + int64_t(held_);
        const int64_t n = std::min<int64_t>(count - *done, end - p);
        memcpy(out + *done, bytes_ + (p - window_start_), size_t(n));
        *done = uint16_t(*done + n);
        p += n;
    }
    return true;
}

bool WriteBackBlock::put(sys::file_t file, int64_t p, uint8_t b, sys::Error* err) {
    int64_t low = p;
    if (p < size_) {
        if (!cover(file, p, err)) return false;
        uint8_t& held = bytes_[p - window_start_];
        if (held == b) return true;  // nothing to write back
        held = b;
    } else {
        if (p - size_ > BLOCK) {
            // A far gap is left to the host, which reads it as zeros.
            if (!cut(file, p, err)) return false;
        }
        // The window must end at the end of the file to grow there.
        const int64_t end = window_start_ + int64_t(held_);
        if (end != size_ || (held_ == 0 && window_start_ != size_)) {
            if (size_ > 0) {
                if (!cover(file, size_ - 1, err)) return false;
            } else {
                held_ = 0;
                window_start_ = 0;
            }
        }
        if (p + 1 - window_start_ > WINDOW_LIMIT) {
            if (!write_back(file, err)) return false;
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

bool WriteBackBlock::cut(sys::file_t file, int64_t at, sys::Error* err) {
    changing();
    if (!write_back(file, err)) return false;
    if (const sys::Error e = sys::set_length(file, at)) {
        *err = e;
        return false;
    }
    size_ = on_disk_ = at;
    held_ = 0;
    window_start_ = at;
    return true;
}

void WriteBackBlock::wrote_directly(int64_t end) {
    size_ = std::max(size_, end);
    on_disk_ = std::max(on_disk_, end);
}

}  // namespace hosted
