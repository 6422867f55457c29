// The rules of a DOS file name as the core reads them: the file layer's
// canonicalisation is built on them, and the two platforms that present DOS
// drives of their own, the host's DOS names (platform/host/) and the
// simulated DOS machine (platform/sim/), take them from here so that a name
// means the same to them as to the core.  Freestanding: constants and
// constexpr functions only, no library.
//
// Where the parsers differ, they do so on purpose, and say which of these
// they follow:
//   - A ninth character of a base: the file layer's canonicalisation (and the
//     host, which must reach what the canonical name names) makes it the first
//     character of the extension behind an inserted dot; DOS itself cuts it
//     off, with the rest of the base.
//   - Blanks: the file layer keeps every blank it is given; DOS pads both
//     fields with blanks, so a blank at the end of a field carries no meaning
//     to DOS and the host and the simulated DOS drop it.
#pragma once

#include <stdint.h>

namespace dosname {

constexpr unsigned BASE_LENGTH = 8;
constexpr unsigned EXTENSION_LENGTH = 3;

// What happens to a ninth base character.
enum class NinthCharacter : uint8_t {
    STARTS_EXTENSION,  // the file layer's canonicalisation, and the host
    CUT_OFF,           // DOS's own services
};

// DOS names are upper case: a-z only; bytes 128-255 stay as they are.
constexpr char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

constexpr bool is_wildcard(char c) { return c == '*' || c == '?'; }

// Characters no component may hold besides the separators: the control codes
// and eleven others.  The blank and bytes 128-255 are ordinary characters.
constexpr bool is_forbidden(uint8_t c) {
    if (c < 32) return true;
    switch (c) {
        case '"': case '+': case ',': case ':': case ';': case '<':
        case '=': case '>': case '[': case ']': case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace dosname
