// libFuzzer target: canonicalisation of arbitrary names on the simulated machine.
//
// Input: one byte choosing the current drive and directory, then the name.
// A name is either refused with "Bad file name" (64), or with "Device
// unavailable" (68) when it is relative on a drive whose current directory
// cannot be read, or it yields a canonical name that
//   - is a drive, ":" and an absolute path of at most 129 characters,
//   - begins with the current directory when the name was relative,
//   - holds no a-z, no character the layer refuses, no "." or ".." component,
//     and components of at most 8 + 3 characters with at most one dot,
//   - carries the wildcard flag exactly when the name held "*" or "?",
//   - canonicalises to itself.
// Besides, every outcome (text, wildcard flag or refusal) must equal that of a
// second, plainly written implementation of the same rules, below.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "runtime/file_layer.h"
#include "runtime/process.h"

namespace {

struct Setting {
    uint8_t drive;  // 0 = A
    std::vector<std::string> directory;
};

// The current directories the fuzzer chooses from: the root, one and several
// levels, names with blanks and 8+3 edges, one 63 characters long (the most
// 47h returns), and drives without a readable current directory.
const Setting SETTINGS[] = {
    {2, {}},
    {2, {"PCX"}},
    {2, {"A", "B C", "ABCDEFGH.IJK"}},
    {2, {"ABCDEFGH.IJK", "ABCDEFGH.IJK", "ABCDEFGH.IJK", "ABCDEFGH.IJK", "ABCDEFGH.IJ"}},
    {3, {"DISK"}},
    {0, {}},   // A: holds no disk
    {16, {}},  // Q: does not exist
};
constexpr size_t SETTING_COUNT = sizeof SETTINGS / sizeof SETTINGS[0];

Text g_name;
runtime::CanonicalName g_result;
bool g_returned;

void canonicalise_entry() {
    runtime::start_up("FUZZ");
    runtime::canonical_name(g_name, &g_result);
    g_returned = true;
    runtime::end_program();
}

[[noreturn]] void fail(const char* what, const std::string& name, const char* result) {
    fprintf(stderr, "broken invariant: %s\n  name: \"", what);
    for (unsigned char c : name) fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
    fprintf(stderr, "\"\n  canonical: \"%s\"\n", result);
    abort();
}

void setup(const Setting& s) {
    sim::reset();
    sim::machine.logging = false;
    sim::machine.stdin_redirected = true;
    sim::machine.stdout_redirected = true;
    sim::machine.current_drive = s.drive;
    if (!sim::machine.drives[s.drive].present || !sim::machine.drives[s.drive].has_disk) return;
    std::string path = std::string(1, char('A' + s.drive)) + ":";
    for (const std::string& component : s.directory) {
        path += "\\" + component;
        sim::add_directory(path);
    }
    sim::machine.drives[s.drive].current_directory = s.directory;
}

// Returns true with g_result filled, or false with the refusal's number.
bool canonicalise(const Setting& s, const std::string& name, int* refusal) {
    setup(s);
    g_name = Text{name.data(), uint16_t(name.size())};
    g_returned = false;
    const uint8_t status = sim::run(canonicalise_entry);
    if (g_returned) {
        if (status != 0) fail("canonical_name returned but the run failed", name, g_result.text);
        return true;
    }
    const std::string& out = sim::machine.redirected_output;
    if (out.rfind("\r\nBad file name in module FUZZ     at address ", 0) == 0) {
        *refusal = 64;
    } else if (out.rfind("\r\nDevice unavailable in module FUZZ     at address ", 0) == 0) {
        *refusal = 68;
    } else {
        fail(("refused with an unexpected report: " + out).c_str(), name, "");
    }
    if (status != 1) fail("a refusal did not end with status 1", name, "");
    return false;
}

bool is_refused_character(unsigned char c) {
    return c < 32 || strchr("\"+,:;<=>[]|", c) != nullptr;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

void check_result(const Setting& s, const std::string& name) {
    const runtime::CanonicalName& r = g_result;
    const char* t = r.text;
    if (r.length > runtime::CANONICAL_NAME_MAX) fail("longer than 129 characters", name, t);
    if (strlen(t) != r.length) fail("length field and NUL disagree", name, t);
    if (r.length < 3 || t[1] != ':' || !is_separator(t[2])) fail("not drive, colon, absolute path", name, t);

    const bool has_drive = name.size() >= 2 && name[1] == ':';
    const std::string rest = has_drive ? name.substr(2) : name;
    const bool relative = rest.empty() || !is_separator(rest[0]);
    if (!has_drive && t[0] != char('A' + s.drive)) fail("not on the current drive", name, t);
    // Without a ".." the current directory stays in front of a relative name.
    if (relative && rest.find("..") == std::string::npos &&
        (!has_drive || ((name[0] & ~0x20) == 'A' + s.drive))) {
        std::string prefix = std::string(1, t[0]) + ":\\";
        for (const std::string& component : s.directory) prefix += component + "\\";
        if (strncmp(t, prefix.c_str(), prefix.size()) != 0) fail("lost the current directory", name, t);
    }

    const bool wildcard_typed = rest.find_first_of("*?") != std::string::npos;
    if (r.wildcard != wildcard_typed) fail("wildcard flag", name, t);

    // Components after the root separator.
    const char* p = t + 3;
    while (true) {
        const char* end = p;
        while (*end != 0 && !is_separator(*end)) ++end;
        const std::string component(p, end);
        if (component == "." || component == "..") fail("a . or .. component stayed", name, t);
        const size_t dot = component.find('.');
        const size_t base = dot == std::string::npos ? component.size() : dot;
        if (base > 8) fail("base longer than 8", name, t);
        if (dot != std::string::npos) {
            if (component.find('.', dot + 1) != std::string::npos) fail("two dots", name, t);
            if (component.size() - dot - 1 > 3) fail("extension longer than 3", name, t);
        }
        for (unsigned char c : component) {
            if (c >= 'a' && c <= 'z') fail("lower-case letter", name, t);
            if (is_refused_character(c)) fail("refused character kept", name, t);
        }
        if (*end == 0) break;
        p = end + 1;
    }
}

// ---- The rules once more, written for reading rather than for DOS ----------------

struct Expected {
    int refusal = 0;  // 0: accepted
    std::string text;
    bool wildcard = false;
};

// The current directory 47h gives for a drive number (0 = the current drive),
// or false for a drive DOS does not know.
bool directory_of(uint8_t number, std::string* out) {
    const int d = number == 0 ? sim::machine.current_drive : number - 1;
    if (d < 0 || d >= 26 || !sim::machine.drives[d].present) return false;
    out->clear();
    for (const std::string& c : sim::machine.drives[d].current_directory) {
        if (!out->empty()) *out += '\\';
        *out += c;
    }
    return true;
}

Expected expected_canonical(const std::string& name) {
    Expected e;
    std::string& t = e.text;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
    size_t i = 0;
    char drive;
    if (name.size() >= 2 && name[1] == ':') {
        drive = up(name[0]);
        i = 2;
    } else {
        drive = char('A' + sim::machine.current_drive);
    }
    t = std::string(1, drive) + ":";
    if (i >= name.size() || !is_separator(name[i])) {
        std::string directory;
        if (!directory_of(uint8_t(uint8_t(drive) - 64), &directory)) return Expected{68, "", false};
        t += "\\" + directory;
        if (!directory.empty()) t += "\\";
    }
    // The component being read: where it starts, and what it holds so far.
    size_t start = t.size();
    std::string base, extension;
    bool dotted = false;  // an extension has begun
    int dots = 0;         // the component is "." (1) or ".." (2)
    const Expected refused{64, "", false};
    std::string rest = name.substr(i);
    for (size_t k = 0; k <= rest.size(); ++k) {
        const bool at_end = k == rest.size();
        if (at_end && dots == 0) break;
        const char c = at_end ? '\\' : up(rest[k]);
        if (t.size() + 1 > 129) return refused;
        if (is_separator(c)) {
            t += c;
            if (dots == 1) {
                t.erase(start);
            } else if (dots == 2) {
                // Drop "..", its separator, the component before it and the
                // separator behind that one; the root cannot go.
                if (start - 1 <= 2) return refused;
                const size_t previous = t.find_last_of("\\/", start - 2);
                t.erase(previous + 1);
            }
            start = t.size();
            base.clear();
            extension.clear();
            dotted = false;
            dots = 0;
            continue;
        }
        if (c == '.') {
            if (dots == 2 || (dots == 0 && dotted)) return refused;
            if (dots == 1 || (dots == 0 && base.empty())) {
                ++dots;
            } else {
                dotted = true;
            }
            t += c;
            continue;
        }
        if (is_refused_character(uint8_t(c))) return refused;
        if (c == '*' || c == '?') e.wildcard = true;
        if (dots > 0) return refused;
        if (!dotted && base.size() < 8) {
            base += c;
            t += c;
        } else if (!dotted) {
            // The ninth character of a base begins the extension.
            if (t.size() + 2 > 129) return refused;
            dotted = true;
            extension += c;
            t += '.';
            t += c;
        } else if (extension.size() < 3) {
            extension += c;
            t += c;
        }
        // Further extension characters are checked above and then dropped.
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 300) return -1;
    const Setting& s = SETTINGS[data[0] % SETTING_COUNT];
    // The tools pass the command tail, which ends at the first NUL.
    const std::string whole(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string name = whole.substr(0, whole.find('\0'));

    int refusal = 0;
    const bool accepted = canonicalise(s, name, &refusal);
    const Expected want = expected_canonical(name);
    if (accepted != (want.refusal == 0) || (!accepted && refusal != want.refusal) ||
        (accepted && (std::string(g_result.text, g_result.length) != want.text ||
                      g_result.wildcard != want.wildcard))) {
        fprintf(stderr, "the second implementation expects %s \"%s\" (wildcard %d); the layer gave %s\n",
                want.refusal ? "refusal" : "the name", want.refusal ? std::to_string(want.refusal).c_str()
                                                                   : want.text.c_str(),
                int(want.wildcard), accepted ? "a name" : std::to_string(refusal).c_str());
        fail("the two implementations disagree", name, accepted ? g_result.text : "");
    }
    if (!accepted) {
        if (refusal == 68) {
            const bool has_drive = name.size() >= 2 && name[1] == ':';
            const size_t i = has_drive ? 2 : 0;
            if (i < name.size() && is_separator(name[i])) fail("68 for an absolute name", name, "");
        }
        return 0;
    }
    check_result(s, name);

    // The wildcard flag of the second pass tells what stayed in the text: a
    // "*" or "?" among the dropped extension characters still set the first.
    const std::string first(g_result.text, g_result.length);
    if (!canonicalise(s, first, &refusal)) fail("the canonical name itself is refused", name, first.c_str());
    if (first != std::string(g_result.text, g_result.length)) {
        fail("canonicalising twice changes the name", name, first.c_str());
    }
    if (g_result.wildcard != (first.find_first_of("*?", 2) != std::string::npos)) {
        fail("wildcard flag of a canonical name", name, first.c_str());
    }
    return 0;
}
