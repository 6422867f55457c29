#include "platform/host/dos_names.h"

#include <string.h>

#include "platform/hosted/sort.h"
#include "runtime/dos_name_rules.h"

namespace hostdos {

namespace {

using dosname::upper;

// Characters DOS does not allow in a file name; "\" and "/" separate
// components, so a host name holding one has no DOS form.
bool forbidden(unsigned char c) { return dosname::is_forbidden(c) || dosname::is_separator(char(c)); }

// The length of a field without its trailing blanks.
size_t without_trailing_blanks(const char* field, size_t length) {
    while (length > 0 && field[length - 1] == ' ') --length;
    return length;
}

// The 8+3 field of one part, with "*" filling the rest of it with "?".
void padded(std::string_view part, size_t width, char* out) {
    memset(out, ' ', width);
    for (size_t i = 0; i < part.size() && i < width; ++i) {
        if (part[i] == '*') {
            memset(out + i, '?', width - i);
            break;
        }
        out[i] = part[i];
    }
}

// FNV-1a, for the naming's hash sets.
uint32_t hash_of(std::string_view s, uint32_t h = 2166136261u) {
    for (const char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

size_t table_size(size_t items) {
    size_t n = 8;
    while (n < 2 * items) n *= 2;
    return n;
}

}  // namespace

DosName Field83::text() const {
    DosName t(base);
    if (!ext.empty()) {
        t.append('.');
        t.append(ext);
    }
    return t;
}

ComponentKind parse_component(std::string_view text, bool allow_wildcards, Field83* out,
                              dosname::NinthCharacter ninth) {
    // Blanks at the end of a component are padding to DOS.
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text == ".") return ComponentKind::DOT;
    if (text == "..") return ComponentKind::DOTDOT;
    char base[dosname::BASE_LENGTH], ext[dosname::EXTENSION_LENGTH];
    size_t base_length = 0, ext_length = 0;
    bool wildcard = false;
    bool in_ext = false;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '.') {
            // A second dot, or one inserted after the 8th base character and a
            // typed one, make two extensions: no DOS name.
            if (in_ext || base_length == 0) return ComponentKind::INVALID;
            in_ext = true;
            continue;
        }
        if (forbidden(c)) return ComponentKind::INVALID;
        if (dosname::is_wildcard(char(c))) {
            if (!allow_wildcards) return ComponentKind::INVALID;
            wildcard = true;
        }
        if (!in_ext) {
            if (base_length < dosname::BASE_LENGTH) {
                base[base_length++] = upper(ch);
                continue;
            }
            if (ninth == dosname::NinthCharacter::CUT_OFF) continue;
            in_ext = true;
        }
        if (ext_length < dosname::EXTENSION_LENGTH) ext[ext_length++] = upper(ch);
    }
    base_length = without_trailing_blanks(base, base_length);
    ext_length = without_trailing_blanks(ext, ext_length);
    if (base_length == 0) return ComponentKind::INVALID;
    (void)out->base.assign(base, base_length);
    (void)out->ext.assign(ext, ext_length);
    out->wildcard = wildcard;
    return ComponentKind::NAME;
}

bool host_form(std::string_view host_name, DosName* form) {
    if (host_name.empty() || host_name[0] == '.') return false;
    Field83 f;
    if (parse_component(host_name, false, &f) != ComponentKind::NAME) return false;
    *form = f.text();
    return true;
}

AliasStem alias_stem(std::string_view host_name) {
    const size_t dot = host_name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? host_name : std::string_view(host_name.data(), dot);
    const std::string_view ext = dot == std::string_view::npos
                                     ? std::string_view()
                                     : std::string_view(host_name.data() + dot + 1, host_name.size() - dot - 1);
    auto usable = [](unsigned char c) {
        return c > ' ' && c < 128 && c != '.' && c != '*' && c != '?' && !forbidden(c);
    };
    AliasStem s;
    for (char c : stem) {
        if (s.prefix.size() == 6) break;
        if (usable(static_cast<unsigned char>(c))) s.prefix.append(upper(c));
    }
    for (char c : ext) {
        if (s.ext.size() == 3) break;
        if (usable(static_cast<unsigned char>(c))) s.ext.append(upper(c));
    }
    return s;
}

DosName alias_text(const AliasStem& stem, unsigned number) {
    char tail[16] = {'~'};
    const size_t tail_length = 1 + hosted::decimal(number, tail + 1);
    DosName a;
    if (tail_length > dosname::BASE_LENGTH) return a;
    const size_t kept = dosname::BASE_LENGTH - tail_length;
    (void)a.assign(stem.prefix.data(), stem.prefix.size() < kept ? stem.prefix.size() : kept);
    (void)a.append(tail, tail_length);
    if (!stem.ext.empty()) {
        (void)a.append('.');
        (void)a.append(stem.ext);
    }
    return a;
}

// Two open-addressed hash sets in the scratch words, each slot 0 or an
// entry's index + 1:
//   - taken: every form and every alias given so far (an item's low bit
//     says which of the entry's names it is);
//   - stems: for each alias stem, the entry that got its last alias, whose
//     number the next alias of that stem starts after.
size_t naming_scratch(size_t count) { return table_size(2 * count) + table_size(count); }

void name_directory(NamedEntry* entries, size_t count, uint32_t* scratch) {
    hosted::sort(entries, count, [](const NamedEntry& a, const NamedEntry& b) { return strcmp(a.host, b.host) < 0; });
    const size_t taken_size = table_size(2 * count);
    const size_t stems_size = table_size(count);
    uint32_t* taken = scratch;
    uint32_t* stems = scratch + taken_size;
    memset(scratch, 0, naming_scratch(count) * sizeof *scratch);
    auto item_name = [&](uint32_t item) -> const DosName& {
        const NamedEntry& e = entries[(item - 1) >> 1];
        return (item - 1) & 1 ? e.dos : e.form;
    };
    // The slot of name in taken: the item holding it, or the empty slot where
    // it would go.
    auto find_taken = [&](const DosName& name) -> uint32_t* {
        for (size_t i = hash_of(name) & (taken_size - 1);; i = (i + 1) & (taken_size - 1)) {
            if (taken[i] == 0 || item_name(taken[i]) == name) return &taken[i];
        }
    };
    for (size_t i = 0; i < count; ++i) {
        NamedEntry& e = entries[i];
        e.has_form = host_form(e.host, &e.form);
        e.shared = false;
        e.dos.clear();
        if (!e.has_form) continue;
        uint32_t* slot = find_taken(e.form);
        if (*slot != 0) {
            e.shared = true;
            entries[(*slot - 1) >> 1].shared = true;
        } else {
            *slot = uint32_t(i << 1) + 1;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        NamedEntry& e = entries[i];
        if (e.has_form && !e.shared) {
            e.dos = e.form;
            continue;
        }
        e.stem = alias_stem(e.host);
        const uint32_t key = hash_of(e.stem.ext, hash_of(e.stem.prefix) ^ 0xff);
        size_t at = key & (stems_size - 1);
        while (stems[at] != 0) {
            const NamedEntry& last = entries[stems[at] - 1];
            if (last.stem.prefix == e.stem.prefix && last.stem.ext == e.stem.ext) break;
            at = (at + 1) & (stems_size - 1);
        }
        // Numbers below the last one given for a stem are all taken already.
        uint32_t n = stems[at] != 0 ? entries[stems[at] - 1].number : 0;
        stems[at] = uint32_t(i) + 1;
        for (;;) {
            const DosName a = alias_text(e.stem, ++n);
            if (a.empty()) break;
            uint32_t* slot = find_taken(a);
            if (*slot == 0) {
                e.dos = a;
                *slot = uint32_t(i << 1) + 2;
                break;
            }
        }
        e.number = n;
    }
}

bool is_ambiguous(const NamedEntry* entries, size_t count, std::string_view form) {
    for (size_t i = 0; i < count; ++i)
        if (entries[i].has_form && entries[i].shared && entries[i].form == form) return true;
    return false;
}

bool dos_match(const Field83& pattern, const Field83& name) {
    char pb[8], pe[3], nb[8], ne[3];
    padded(pattern.base, 8, pb);
    padded(pattern.ext, 3, pe);
    padded(name.base, 8, nb);
    padded(name.ext, 3, ne);
    for (int i = 0; i < 8; ++i)
        if (pb[i] != '?' && pb[i] != nb[i]) return false;
    for (int i = 0; i < 3; ++i)
        if (pe[i] != '?' && pe[i] != ne[i]) return false;
    return true;
}

}  // namespace hostdos
