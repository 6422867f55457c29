// Names held in fixed buffers: what a host keeps of a name whose length has
// a limit (a DOS name, a Linux path component, a path, the command tail)
// lives in a Name of that capacity, in the state object or on the stack,
// never on the heap.  A name longer than its capacity is refused by
// assign() and append() (false, the name left as it was), so a caller
// decides what a name too long means; nothing is cut off quietly.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string_view>
#include <type_traits>

namespace hosted {

// The limits the names come with.
constexpr size_t DOS_NAME_MAX = 12;      // 8.3: BASENAME.EXT
constexpr size_t HOST_COMPONENT_MAX = 255;    // one Linux path component (NAME_MAX)
constexpr size_t HOST_PATH_MAX = 4096;   // a Linux path (PATH_MAX, its NUL included)
constexpr size_t TAIL_MAX = 127;         // the DOS command tail before its CR

template <size_t N>
class Name {
public:
    static constexpr size_t CAPACITY = N;

    constexpr Name() = default;
    // A name of no larger capacity, or a literal that fits: nothing to refuse.
    template <size_t M>
        requires(M <= N)
    explicit Name(const Name<M>& other) {
        (void)assign(other.data(), other.size());
    }
    template <size_t K>
        requires(K - 1 <= N)
    explicit Name(const char (&text)[K]) {
        (void)assign(text, K - 1);
    }

    bool assign(const char* text, size_t length) {
        if (length > N) return false;
        if (length != 0) memmove(data_, text, length);
        length_ = Length(length);
        data_[length] = 0;
        return true;
    }
    bool assign(std::string_view text) { return assign(text.data(), text.size()); }
    bool append(const char* text, size_t length) {
        if (length > N - length_) return false;
        if (length != 0) memcpy(data_ + length_, text, length);
        length_ = Length(length_ + length);
        data_[length_] = 0;
        return true;
    }
    bool append(std::string_view text) { return append(text.data(), text.size()); }
    bool append(char c) { return append(&c, 1); }
    void clear() {
        length_ = 0;
        data_[0] = 0;
    }
    void pop_back() { data_[--length_] = 0; }

    const char* c_str() const { return data_; }
    const char* data() const { return data_; }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    char operator[](size_t i) const { return data_[i]; }
    char back() const { return data_[length_ - 1]; }
    std::string_view view() const { return std::string_view(data_, length_); }
    operator std::string_view() const { return view(); }

    friend bool operator==(const Name& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Name& a, const Name& b) { return a.view() == b.view(); }
    friend bool operator<(const Name& a, const Name& b) { return a.view() < b.view(); }

private:
    using Length = typename std::conditional<(N < 256), uint8_t, uint16_t>::type;
    Length length_ = 0;
    char data_[N + 1] = {};
};

using DosName = Name<DOS_NAME_MAX>;
using HostName = Name<HOST_COMPONENT_MAX>;
using HostPath = Name<HOST_PATH_MAX - 1>;

// Writes the decimal digits of value into out (room for 20), returns how
// many: the one number formatting the hosts need.
inline size_t decimal(uint64_t value, char* out) {
    char digits[20];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

}  // namespace hosted
