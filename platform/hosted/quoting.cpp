// The shown form of a name.  The quoted forms are those GNU coreutils write
// (quotearg's shell-escape style): the name between single quotes, each
// single quote as '\'', each run of controls and stray bytes as $'...'
// escapes; a name whose only trouble is a single quote, among letters,
// digits and a few safe marks, between double quotes instead.  The one
// difference: when a name holding a quote ends in an escape, GNU scans it a
// second time and starts the second pass in the state the first ended in,
// which puts a needless '' in front ('''a'\'''$'\n'), or, when the name
// starts with a control, leaves out the $' it needs; the shown form here is
// the one of a single pass.
#include "platform/hosted/quoting.h"

#include <stdint.h>

namespace hosted {

namespace {

enum class Kind {
    PLAIN,    // a character shown as it is
    QUOTE,    // a single quote
    CONTROL,  // a control character or a stray byte, shown as escapes
};

struct Unit {
    Kind kind;
    size_t bytes;
};

// The character at p, which has left > 0 bytes after it: a valid UTF-8
// sequence is one unit, a byte that starts none is a unit of its own (the
// bytes after it are looked at afresh).
Unit unit_at(const unsigned char* p, size_t left) {
    const unsigned c = p[0];
    if (c < 0x20 || c == 0x7f) return {Kind::CONTROL, 1};
    if (c == '\'') return {Kind::QUOTE, 1};
    if (c < 0x80) return {Kind::PLAIN, 1};
    size_t n;
    uint32_t code;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        code = c & 0x07;
    } else {
        return {Kind::CONTROL, 1};  // a continuation byte, C0, C1, F5..FF
    }
    if (left < n) return {Kind::CONTROL, 1};
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xc0) != 0x80) return {Kind::CONTROL, 1};
        code = code << 6 | (p[i] & 0x3f);
    }
    // Overlong forms, UTF-16 surrogates and values beyond U+10FFFF are no
    // characters.
    if ((n == 3 && code < 0x800) || (n == 4 && code < 0x10000) || code > 0x10ffff ||
        (code >= 0xd800 && code <= 0xdfff)) {
        return {Kind::CONTROL, 1};
    }
    if (code < 0xa0) return {Kind::CONTROL, n};  // U+0080..U+009F
    return {Kind::PLAIN, n};
}

// Between double quotes a shell expands $, ` and \ (and bash !); GNU writes
// the double-quoted form only for names of these bytes, a single quote and
// any other character, with # and ~ also allowed first.
bool safe_in_double_quotes(unsigned c, bool first) {
    if (c >= 0x80) return true;  // a whole non-control character
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ': case '%': case '\'': case '+': case ',': case '-': case '.':
        case '/': case ':': case '@': case ']': case '_':
            return true;
        case '#': case '~':
            return first;
        default:
            return false;
    }
}

// One byte of a CONTROL unit inside $'...': the C escape where bash has one,
// else three octal digits.
size_t escape(unsigned c, char* out) {
    out[0] = '\\';
    if (c >= 0x07 && c <= 0x0d) {
        out[1] = "abtnvfr"[c - 0x07];
        return 2;
    }
    out[1] = char('0' + (c >> 6));
    out[2] = char('0' + ((c >> 3) & 7));
    out[3] = char('0' + (c & 7));
    return 4;
}

size_t copy(const char* text, char* out) {
    size_t n = 0;
    for (; text[n] != 0; ++n) out[n] = text[n];
    return n;
}

}  // namespace

bool is_plain_name(const char* name, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    for (size_t at = 0; at < length;) {
        const Unit u = unit_at(p + at, length - at);
        if (u.kind != Kind::PLAIN) return false;
        at += u.bytes;
    }
    return true;
}

QuotedName::QuotedName(const char* name, size_t length, Quoting quoting)
    : name_(name), length_(length), form_(Form::AS_GIVEN) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    bool plain = true;
    bool controls = false;
    bool double_safe = true;
    for (size_t at = 0; at < length;) {
        const Unit u = unit_at(p + at, length - at);
        if (u.kind != Kind::PLAIN) plain = false;
        if (u.kind == Kind::CONTROL) controls = true;
        if (!safe_in_double_quotes(p[at], at == 0)) double_safe = false;
        at += u.bytes;
    }
    if (plain) {
        if (quoting == Quoting::ALWAYS) form_ = Form::SINGLE_QUOTED;
    } else {
        form_ = !controls && double_safe ? Form::DOUBLE_QUOTED : Form::SINGLE_QUOTED;
    }
}

// Renders the next unit of the shown form into unit (room for 12 bytes) and
// moves past it; returns its length.
size_t QuotedName::next_unit(char* unit) {
    size_t n = 0;
    if (mode_ == Mode::START) {
        if (form_ != Form::AS_GIVEN) unit[n++] = form_ == Form::DOUBLE_QUOTED ? '"' : '\'';
        mode_ = at_ < length_ ? Mode::LITERAL : Mode::END;
        return n;
    }
    if (mode_ == Mode::END) {
        if (form_ != Form::AS_GIVEN) unit[n++] = form_ == Form::DOUBLE_QUOTED ? '"' : '\'';
        mode_ = Mode::DONE;
        return n;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name_) + at_;
    const Unit u = unit_at(p, length_ - at_);
    if (form_ != Form::SINGLE_QUOTED || u.kind == Kind::PLAIN) {
        // Out of $'...' back into '...'.
        if (mode_ == Mode::ESCAPES) {
            unit[n++] = '\'';
            unit[n++] = '\'';
            mode_ = Mode::LITERAL;
        }
        for (size_t i = 0; i < u.bytes; ++i) unit[n++] = char(p[i]);
    } else if (u.kind == Kind::QUOTE) {
        // Closes '...' or $'...' alike.
        n += copy("'\\''", unit + n);
        mode_ = Mode::LITERAL;
    } else {
        if (mode_ == Mode::LITERAL) {
            n += copy("'$'", unit + n);
            mode_ = Mode::ESCAPES;
        }
        for (size_t i = 0; i < u.bytes; ++i) n += escape(p[i], unit + n);
    }
    at_ += u.bytes;
    if (at_ == length_) mode_ = Mode::END;
    return n;
}

size_t QuotedName::next(char* out, size_t room) {
    if (form_ == Form::AS_GIVEN && mode_ == Mode::START && length_ <= room) {
        // A plain name shown as it is, whole.
        for (size_t i = 0; i < length_; ++i) out[i] = name_[i];
        at_ = length_;
        mode_ = Mode::DONE;
        return length_;
    }
    size_t used = 0;
    while (mode_ != Mode::DONE) {
        char unit[12];
        const size_t at = at_;
        const Mode mode = mode_;
        const size_t n = next_unit(unit);
        if (n > room - used) {
            at_ = at;
            mode_ = mode;
            break;
        }
        for (size_t i = 0; i < n; ++i) out[used + i] = unit[i];
        used += n;
    }
    return used;
}

}  // namespace hosted
