// How the Linux and Windows programs show a name in their lines and reports.
//
// A plain name is shown exactly as given.  A name is not plain when it holds
// a control character (C0, DEL, or a C1 control U+0080..U+009F), a byte that
// is no part of valid UTF-8, or a single quote; such a name is shown in the
// shell-escape quoting of GNU ls and mv -v, which a POSIX shell with $'...'
// reads back as the name:
//
//   a<LF>b.pcx    'a'$'\n''b.pcx'
//   it's.pcx      "it's.pcx"
//   x<ESC>]0;t    'x'$'\033'']0;t'
//
// So no byte of a name reaches a terminal as a control, a shown name never
// spans two lines, and a shown name holds a single quote exactly when it is
// quoted.  A backslash alone does not quote a name: it is the DOS and Windows
// directory separator (sub\pic.pcx), and without a quote it cannot be read as
// quoting.
//
// Pure and heap-free: the quoted form is written in parts into the caller's
// buffer, however long the name.
#pragma once

#include <stddef.h>

namespace hosted {

enum class Quoting {
    WHEN_NEEDED,  // a plain name as it is (a file name in a line)
    ALWAYS,       // a plain name between single quotes too ('--frob')
};

// Is the name shown as it is?
bool is_plain_name(const char* name, size_t length);

// The shown form of one name, written part by part:
//
//   QuotedName q(name, length, Quoting::WHEN_NEEDED);
//   while (size_t n = q.next(buffer, sizeof buffer)) write(buffer, n);
class QuotedName {
public:
    // The least room next() needs to make progress.
    static constexpr size_t MIN_ROOM = 16;

    QuotedName(const char* name, size_t length, Quoting quoting);

    // Writes the next part of the shown form into out, at most room bytes
    // (room at least MIN_ROOM); returns the count written, 0 once the whole
    // form has been written.
    size_t next(char* out, size_t room);
    bool done() const { return mode_ == Mode::DONE; }

private:
    enum class Form { AS_GIVEN, DOUBLE_QUOTED, SINGLE_QUOTED };
    enum class Mode { START, LITERAL, ESCAPES, END, DONE };

    size_t next_unit(char* unit);

    const char* name_;
    size_t length_;
    size_t at_ = 0;  // bytes of the name written so far
    Form form_;
    Mode mode_ = Mode::START;
};

}  // namespace hosted
