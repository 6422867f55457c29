// DOS names of host directory entries, and DOS rules for the names programs give.
//
// Pure functions, no system calls and no memory of their own: the host
// platform builds its view of a directory from them over arrays it holds
// (in the arena), and the unit tests check them directly.
#pragma once

#include <stdint.h>

#include <string_view>

#include "platform/hosted/name.h"
#include "runtime/dos_name_rules.h"

namespace hostdos {

using hosted::DosName;

// One path component held to 8+3 the way the file layer's canonicalisation
// forms it: a-z upper-cased, a 9th base character starts the extension, an
// extension keeps 3 characters, trailing blanks of either field dropped (DOS
// pads both fields with blanks, so they carry no meaning).
struct Field83 {
    hosted::Name<dosname::BASE_LENGTH> base;      // 1 to 8 characters
    hosted::Name<dosname::EXTENSION_LENGTH> ext;  // 0 to 3 characters
    bool wildcard = false;

    DosName text() const;
};

enum class ComponentKind : uint8_t { NAME, DOT, DOTDOT, INVALID };

// Parses one component of a name handed to a DOS service.  "*" and "?" are
// accepted (and flagged) only when allow_wildcards is set.
// The file layer's rule for a ninth base character (it starts the extension)
// by default; DOS's own services cut it off.
ComponentKind parse_component(std::string_view text, bool allow_wildcards, Field83* out,
                              dosname::NinthCharacter ninth = dosname::NinthCharacter::STARTS_EXTENSION);

// The DOS form of a host entry's own name, when it has one: what parse_component
// makes of it.  Names starting with "." have none (DOS cannot spell them).
bool host_form(std::string_view host_name, DosName* form);

// The alias pieces of a host name without a usable form: up to 6 letters of its
// stem and up to 3 of its last extension, upper-cased, characters DOS cannot
// spell left out.
struct AliasStem {
    hosted::Name<6> prefix;
    hosted::Name<3> ext;
};
AliasStem alias_stem(std::string_view host_name);
// PREFIX~N.EXT, the prefix shortened so that the base stays within 8
// characters; empty for a number too long for any base (beyond 9999999).
DosName alias_text(const AliasStem& stem, unsigned number);

// Every entry of one host directory gets exactly one DOS name.
//   - An entry whose form no other entry shares is known by its form.
//   - Entries without a form, and all entries that share one form, are known
//     by aliases PREFIX~N.EXT, numbered in the byte order of their host names
//     with the lowest N that no form and no earlier alias holds.
//   - A form shared by two or more entries names none of them: it is "claimed"
//     (so nothing new may be created under it) but opening, creating or
//     deleting by it is refused.  Each of those entries is reachable only by
//     its own alias, so a name typed by the user can never land on one of two
//     files that look alike to DOS.
struct NamedEntry {
    const char* host = nullptr;  // its host name, held by the caller
    uint8_t type = 0;            // d_type of the listing
    bool has_form = false;
    bool shared = false;  // its form is another entry's too: it names neither
    DosName form;         // its own form (has_form)
    DosName dos;          // its DOS name (empty in a directory of ten million look-alikes)
    AliasStem stem;       // when it has an alias: its pieces, and the number
    uint32_t number = 0;
};

// The scratch words name_directory needs for count entries.
size_t naming_scratch(size_t count);
// Names the entries of one directory ("." and ".." left out) in place:
// sorts them by host name and gives each its DOS name.  scratch holds
// naming_scratch(count) words.
void name_directory(NamedEntry* entries, size_t count, uint32_t* scratch);
// Is the form claimed by several of the named entries?
bool is_ambiguous(const NamedEntry* entries, size_t count, std::string_view form);

// DOS's match of a name against a find pattern: both taken as 8+3 fields
// padded with blanks, "*" filling the rest of its field with "?", "?" matching
// any character (a blank too).
bool dos_match(const Field83& pattern, const Field83& name);

}  // namespace hostdos
