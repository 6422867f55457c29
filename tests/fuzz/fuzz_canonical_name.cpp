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
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/file_layer.h"
#include "runtime/process.h"
#include "tests/sim/sim_machine.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 300) return -1;
    const Setting& s = SETTINGS[data[0] % SETTING_COUNT];
    // The tools pass the command tail, which ends at the first NUL.
    const std::string whole(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string name = whole.substr(0, whole.find('\0'));

    int refusal = 0;
    if (!canonicalise(s, name, &refusal)) {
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
