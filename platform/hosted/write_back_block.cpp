#include "platform/hosted/write_back_block.h"

#include <string.h>

#include <algorithm>

namespace hosted {

bool ChangeRecord::put_back() const {
    return started && written && !lost && memcmp(before, after, size_t(length)) == 0;
}

void WriteBackBlock::start(int64_t size, uint8_t* storage, ChangeRecord* record, bool may_grow) {
    size_ = on_disk_ = size;
    window_start_ = 0;
    bytes_ = storage;
    drop_window();
    record_ = record;
    may_grow_ = may_grow;
    partly_on_file_ = false;
    wrote_ = false;
}

void WriteBackBlock::changing() {
    if (!partly_on_file_) {
        partly_on_file_ = true;
        sys::hold_interruption();
    }
}

// Reads [from, end) of the file, all of it below the length the block left
// on the disk, into to.  A read that finds fewer bytes meets a file another
// program shortened.
bool WriteBackBlock::fill(sys::file_t file, uint8_t* to, int64_t from, int64_t end, sys::Error* err) {
    if (end <= from) return true;
    size_t got = 0;
    if (const sys::Error e = sys::read_at(file, to, size_t(end - from), from, &got)) {
        *err = e;
        return false;
    }
    if (int64_t(got) < end - from) {
        *err = LENGTH_CHANGED;
        return false;
    }
    return true;
}

// Makes the window hold position p (p < size).  The window grows to reach p
// while it can, keeping what it holds (bytes not yet written back among
// them); only a window that would grow past WINDOW_BYTES is written back and
// moved.  A file the window can hold whole is read whole.
bool WriteBackBlock::cover(sys::file_t file, int64_t p, sys::Error* err) {
    const int64_t end = window_start_ + int64_t(held_);
    if (p >= window_start_ && p < end) return true;
    int64_t start = p & ~(WINDOW_ALIGN - 1);
    int64_t stop = std::min(size_, start + WINDOW_FILL);
    if (size_ <= WINDOW_BYTES) {
        start = 0;
        stop = size_;
    }
    if (held_ != 0) {
        const int64_t low = std::min(window_start_, start);
        const int64_t high = std::max(end, stop);
        if (high - low <= WINDOW_BYTES) {
            // The new parts are read first, so that a read that fails
            // leaves the window as it was.
            uint8_t fresh[WINDOW_BYTES];
            if (!fill(file, fresh, low, window_start_, err) || !fill(file, fresh + (end - low), end, high, err)) {
                return false;
            }
            const int64_t shift = window_start_ - low;
            memmove(bytes_ + shift, bytes_, held_);
            memcpy(bytes_, fresh, size_t(shift));
            memcpy(bytes_ + (end - low), fresh + (end - low), size_t(high - end));
            window_start_ = low;
            held_ = uint64_t(high - low);
            if (changeable_ != 0) changeable_ = held_;
            if (dirty()) {
                dirty_low_ += uint64_t(shift);
                dirty_high_ += uint64_t(shift);
            }
            return true;
        }
        if (!write_back(file, err)) return false;
    }
    drop_window();
    if (!fill(file, bytes_, start, stop, err)) return false;
    window_start_ = start;
    held_ = uint64_t(stop - start);
    return true;
}

bool WriteBackBlock::get(sys::file_t file, int64_t p, uint8_t* out, uint16_t count, uint16_t* done, sys::Error* err) {
    *done = 0;
    while (*done < count && p < size_) {
        if (!cover(file, p, err)) return false;
        const int64_t end = window_start_ + int64_t(held_);
        const int64_t n = std::min<int64_t>(count - *done, end - p);
        memcpy(out + *done, bytes_ + (p - window_start_), size_t(n));
        *done = uint16_t(*done + n);
        p += n;
    }
    return true;
}

// The first change of the run's file: what the window holds is what the file
// held before it.
void WriteBackBlock::first_change() {
    if (record_ == nullptr || record_->started) return;
    record_->started = true;
    record_->start = window_start_;
    record_->length = int64_t(held_);
    memcpy(record_->before, bytes_, held_);
    memcpy(record_->after, bytes_, held_);
}

bool WriteBackBlock::put(sys::file_t file, int64_t p, uint8_t b, sys::Error* err) {
    if (p < size_) {
        if (!cover(file, p, err)) return false;
        const uint64_t at = uint64_t(p - window_start_);
        if (bytes_[at] == b) return true;  // nothing to write back
        first_change();
        bytes_[at] = b;
        dirty_low_ = std::min(dirty_low_, at);
        dirty_high_ = std::max(dirty_high_, at + 1);
        changeable_ = held_;
        return true;
    }
    if (!may_grow_) return true;
    // A far gap is left to the host, which reads it as zeros.
    if (p - size_ > WINDOW_FILL && !cut(file, p, err)) return false;
    // The window must end at the end of the file to grow there.
    if (window_start_ + int64_t(held_) != size_ || (held_ == 0 && window_start_ != size_)) {
        if (size_ > 0) {
            if (!cover(file, size_ - 1, err)) return false;
        } else {
            drop_window();
            window_start_ = 0;
        }
    }
    if (p + 1 - window_start_ > WINDOW_BYTES) {
        if (!write_back(file, err)) return false;
        drop_window();
        window_start_ = size_;
    }
    first_change();
    // A near gap is written as zeros with the byte.
    const uint64_t was = held_;
    const uint64_t low = uint64_t(size_ - window_start_);
    held_ = uint64_t(p + 1 - window_start_);
    memset(bytes_ + was, 0, held_ - was);
    bytes_[held_ - 1] = b;
    size_ = p + 1;
    dirty_low_ = std::min(dirty_low_, low);
    dirty_high_ = held_;
    changeable_ = held_;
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
    drop_window();
    window_start_ = at;
    wrote_ = true;
    if (record_ != nullptr) record_->lost = true;
    return true;
}

void WriteBackBlock::wrote_directly(int64_t end) {
    size_ = std::max(size_, end);
    on_disk_ = std::max(on_disk_, end);
    wrote_ = true;
    if (record_ != nullptr) record_->lost = true;
}

// After a write no hold covered: did another program change the file around
// it?  Its length, the bytes the window holds below those written (for a
// palette at the end of the file, its marker), and where the first hole
// begins tell a file cut and grown again by the write, or lengthened: *now
// is its length.
bool WriteBackBlock::changed_by_another(sys::file_t file, int64_t written_from, int64_t hole_before, int64_t* now) {
    if (sys::length(file, now) != 0 || *now != on_disk_) return true;
    const int64_t below = written_from - window_start_;
    if (below > 0) {
        uint8_t there[WINDOW_BYTES];
        size_t got = 0;
        if (sys::read_at(file, there, size_t(below), window_start_, &got) != 0 || int64_t(got) != below ||
            memcmp(there, bytes_, size_t(below)) != 0) {
            return true;
        }
    }
    if (hole_before >= 0) {
        const int64_t hole = sys::first_hole(file, 0);
        if (hole >= 0 && hole != hole_before && hole < written_from) return true;
    }
    return false;
}

// Only a final write-back that an interruption could cut short (one larger
// than the system writes whole) needs the interruption held.
bool WriteBackBlock::write_back(sys::file_t file, sys::Error* err, bool final, bool closing) {
    if (!dirty()) return true;
    // From the check of the length to the end of the write no other program
    // may open the file for writing, cut or lengthen it; where the system
    // grants no such hold the file is checked again after the write.
    const bool held = sys::hold_file(file);
    int64_t length = 0;
    if (const sys::Error e = sys::length(file, &length)) {
        if (held) sys::release_file(file);
        *err = e;
        return false;
    }
    if (length != on_disk_) {
        if (held) sys::release_file(file);
        drop_window();
        *err = LENGTH_CHANGED;
        return false;
    }
    const int64_t hole_before = held ? -1 : sys::first_hole(file, 0);
    const int64_t low = window_start_ + int64_t(dirty_low_);
    const int64_t high = window_start_ + int64_t(dirty_high_);
    static const int64_t whole = sys::whole_write_size();
    if (!final || low / whole != (high - 1) / whole) changing();
    size_t done = 0;
    const sys::Error e = sys::write_at(file, bytes_ + dirty_low_, size_t(high - low), low, &done);
    if (held && (e != 0 || !closing)) sys::release_file(file);
    on_disk_ = std::max(on_disk_, low + int64_t(done));
    if (done > 0) {
        wrote_ = true;
        if (record_ != nullptr) {
            if (low >= record_->start && low + int64_t(done) <= record_->start + record_->length) {
                memcpy(record_->after + (low - record_->start), bytes_ + dirty_low_, done);
                record_->written = true;
            } else {
                record_->lost = true;
            }
        }
    }
    int64_t now = 0;
    if (!held && changed_by_another(file, low, hole_before, &now)) {
        // What the window holds may be stale: every later read goes to the
        // file.
        size_ = on_disk_ = now;
        drop_window();
        if (record_ != nullptr) record_->lost = true;
        *err = CHANGED_WHILE_WRITTEN;
        return false;
    }
    if (e != 0) {
        *err = e;
        return false;
    }
    clean();
    return true;
}

}  // namespace hosted
