#include "platform/host/dos_names.h"

#include "runtime/dos_name_rules.h"

#include <algorithm>
#include <map>
#include <set>

namespace hostdos {

namespace {

using dosname::upper;

// Characters DOS does not allow in a file name; "\" and "/" separate
// components, so a host name holding one has no DOS form.
bool forbidden(unsigned char c) { return dosname::is_forbidden(c) || dosname::is_separator(char(c)); }

void drop_trailing_blanks(std::string* s) {
    while (!s->empty() && s->back() == ' ') s->pop_back();
}

// The 8+3 field of one part, with "*" filling the rest of it with "?".
std::string padded(const std::string& part, size_t width) {
    std::string out(width, ' ');
    for (size_t i = 0; i < part.size() && i < width; ++i) {
        if (part[i] == '*') {
            for (size_t j = i; j < width; ++j) out[j] = '?';
            break;
        }
        out[i] = part[i];
    }
    return out;
}

}  // namespace

ComponentKind parse_component(std::string_view text, bool allow_wildcards, Field83* out,
                              dosname::NinthCharacter ninth) {
    // Blanks at the end of a component are padding to DOS.
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text == ".") return ComponentKind::DOT;
    if (text == "..") return ComponentKind::DOTDOT;
    Field83 f;
    bool in_ext = false;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '.') {
            // A second dot, or one inserted after the 8th base character and a
            // typed one, make two extensions: no DOS name.
            if (in_ext || f.base.empty()) return ComponentKind::INVALID;
            in_ext = true;
            continue;
        }
        if (forbidden(c)) return ComponentKind::INVALID;
        if (dosname::is_wildcard(char(c))) {
            if (!allow_wildcards) return ComponentKind::INVALID;
            f.wildcard = true;
        }
        if (!in_ext) {
            if (f.base.size() < dosname::BASE_LENGTH) {
                f.base += upper(ch);
                continue;
            }
            if (ninth == dosname::NinthCharacter::CUT_OFF) continue;
            in_ext = true;
        }
        if (f.ext.size() < dosname::EXTENSION_LENGTH) f.ext += upper(ch);
    }
    drop_trailing_blanks(&f.base);
    drop_trailing_blanks(&f.ext);
    if (f.base.empty()) return ComponentKind::INVALID;
    *out = f;
    return ComponentKind::NAME;
}

bool host_form(std::string_view host_name, std::string* form) {
    if (host_name.empty() || host_name[0] == '.') return false;
    Field83 f;
    if (parse_component(host_name, false, &f) != ComponentKind::NAME) return false;
    *form = f.text();
    return true;
}

AliasStem alias_stem(std::string_view host_name) {
    const size_t dot = host_name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? host_name : host_name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : host_name.substr(dot + 1);
    auto usable = [](unsigned char c) {
        return c > ' ' && c < 128 && c != '.' && c != '*' && c != '?' && !forbidden(c);
    };
    AliasStem s;
    for (char c : stem) {
        if (s.prefix.size() == 6) break;
        if (usable(static_cast<unsigned char>(c))) s.prefix += upper(c);
    }
    for (char c : ext) {
        if (s.ext.size() == 3) break;
        if (usable(static_cast<unsigned char>(c))) s.ext += upper(c);
    }
    return s;
}

std::string alias_text(const AliasStem& stem, unsigned number) {
    const std::string tail = "~" + std::to_string(number);
    std::string base = stem.prefix.substr(0, tail.size() >= 8 ? 0 : 8 - tail.size()) + tail;
    return stem.ext.empty() ? base : base + "." + stem.ext;
}

DirectoryNames name_directory(std::vector<std::pair<std::string, uint8_t>> host_names) {
    std::sort(host_names.begin(), host_names.end());
    DirectoryNames d;
    std::vector<std::string> forms(host_names.size());
    std::vector<bool> has_form(host_names.size());
    std::map<std::string, int> claims;
    for (size_t i = 0; i < host_names.size(); ++i) {
        has_form[i] = host_form(host_names[i].first, &forms[i]);
        if (has_form[i]) ++claims[forms[i]];
    }
    std::set<std::string> taken;
    for (const auto& [form, count] : claims) {
        taken.insert(form);
        if (count > 1) d.ambiguous.push_back(form);
    }
    d.entries.reserve(host_names.size());
    // Numbers below the last one given for a stem are all taken already.
    std::map<std::pair<std::string, std::string>, unsigned> next_number;
    for (size_t i = 0; i < host_names.size(); ++i) {
        NamedEntry e{host_names[i].first, std::string(), host_names[i].second};
        if (has_form[i] && claims[forms[i]] == 1) {
            e.dos = forms[i];
        } else {
            const AliasStem stem = alias_stem(e.host);
            unsigned& n = next_number[{stem.prefix, stem.ext}];
            for (;;) {
                std::string a = alias_text(stem, ++n);
                if (taken.insert(a).second) {
                    e.dos = std::move(a);
                    break;
                }
            }
        }
        d.entries.push_back(std::move(e));
    }
    return d;
}

bool dos_match(const Field83& pattern, const Field83& name) {
    const std::string pb = padded(pattern.base, 8), pe = padded(pattern.ext, 3);
    const std::string nb = padded(name.base, 8), ne = padded(name.ext, 3);
    for (int i = 0; i < 8; ++i)
        if (pb[i] != '?' && pb[i] != nb[i]) return false;
    for (int i = 0; i < 3; ++i)
        if (pe[i] != '?' && pe[i] != ne[i]) return false;
    return true;
}

}  // namespace hostdos
