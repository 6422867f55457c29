// A byte string with its length: names, messages and the command tail.
#pragma once

#include <stdint.h>

struct Text {
    const char* bytes;
    uint16_t length;
};

// The length of a NUL-terminated string.
inline uint16_t text_length(const char* s) {
    uint16_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

inline Text text_of(const char* s) { return Text{s, text_length(s)}; }
