// libFuzzer target: a whole run of one of the four tools on the simulated
// machine, over arbitrary file bytes and command tails, optionally with one
// planted fault.
//
// Input layout:
//   byte 0   bits 0-1 the tool; bit 2 the file is read-only; bit 3 a second
//            file OTHER.PCX with the same bytes; bit 4 the file lies in the
//            current directory C:\PCX instead of the root; bits 5-7 the fault
//            (0-3 none, 4 a DOS error, 5 a short write, 6 critical error
//            "write-protected", 7 critical error "drive not ready")
//   bytes 1-2 a little-endian word w: the fault fires on call 1 + w % 5000
//            (a 256-colour conversion makes about 4,000 calls); a planted
//            DOS error is the (w / 5000 % 7)th of PLANTED_ERRORS
//   byte 3   the length n of the command tail (at most 126)
//   n bytes  the command tail
//   the rest the bytes of PIC.PCX
//
// Every run must end with status 0 or 1, with no file handle open, with no
// file added or removed (a stray file is allowed only after a fatal report
// under a planted fault), and its output must be nothing, the completion
// report, or a fatal error report (never after the completion report).
// Every file is either byte for byte as before or fully converted by the
// tool's mapping; a quiet run writes nothing at all.  Without a fault, and
// with the tail naming PIC.PCX, the outcome is also predicted exactly from
// the file bytes.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "palette/tool_variant.h"
#include "platform/sim/sim_machine.h"
#include "runtime/run_time_errors.h"

namespace {

struct Tool {
    const palette::ToolVariant* variant;
    void (*entry)();
    bool trailer;
    bool narrow;
    const char* module_field;  // the 8-character field of the fatal report
    const char* word;
};

void run_vcut() { palette::run_tool(palette::VCUT); }
void run_vwiden() { palette::run_tool(palette::VWIDEN); }
void run_ecut() { palette::run_tool(palette::ECUT); }
void run_ewidens() { palette::run_tool(palette::EWIDENS); }

const Tool TOOLS[] = {
    {&palette::VCUT, run_vcut, true, true, "VCUT    ", " demoted."},
    {&palette::VWIDEN, run_vwiden, true, false, "VWIDEN  ", " promoted."},
    {&palette::ECUT, run_ecut, false, true, "ECUT    ", " demoted."},
    {&palette::EWIDENS, run_ewidens, false, false, "EWIDENS ", " promoted."},
};

// The DOS errors planted.  File not found on a file that exists stands for
// a redirector that answers wrongly: open_binary must then not empty the file.
const dos::DosError PLANTED_ERRORS[] = {dos::ERROR_ACCESS_DENIED,   dos::ERROR_TOO_MANY_OPEN_FILES,
                                        dos::ERROR_INVALID_HANDLE,  dos::ERROR_SHARING_VIOLATION,
                                        dos::ERROR_LOCK_VIOLATION,  dos::ERROR_FILE_NOT_FOUND,
                                        dos::ERROR_PATH_NOT_FOUND};

struct Snapshot {
    uint8_t attributes;
    bool is_file;
    std::vector<uint8_t> bytes;
};

std::map<std::string, Snapshot> snapshot() {
    std::map<std::string, Snapshot> s;
    for (const auto& [path, node] : sim::machine.nodes) {
        s[path] = Snapshot{node.attributes, node.data != nullptr,
                           node.data != nullptr ? *node.data : std::vector<uint8_t>{}};
    }
    return s;
}

uint8_t byte_at(const std::vector<uint8_t>& f, size_t offset) {
    return offset < f.size() ? f[offset] : 0;
}

// Offsets [first, first + count) of the palette, or false when the layout
// checks of the run refuse the file.
bool palette_of(const Tool& t, const std::vector<uint8_t>& f, size_t* first, size_t* count) {
    const size_t length = f.size();
    if (t.trailer && length < 769) return false;
    if (byte_at(f, 1) != 5) return false;
    if (byte_at(f, 3) != (t.trailer ? 8 : 1) || byte_at(f, 65) != (t.trailer ? 1 : 4)) return false;
    if (t.trailer && byte_at(f, length - 769) != 12) return false;
    *first = t.trailer ? length - 768 : 16;
    *count = t.trailer ? 768 : 48;
    return true;
}

bool should_convert(const Tool& t, const std::vector<uint8_t>& f) {
    size_t first, count;
    if (!palette_of(t, f, &first, &count)) return false;
    bool high = false;
    for (size_t i = 0; i < count; ++i) high = high || byte_at(f, first + i) > 63;
    return t.narrow ? high : !high;
}

// The mapping computed from floats, rounded half to even.
std::vector<uint8_t> converted(const Tool& t, const std::vector<uint8_t>& f) {
    std::vector<uint8_t> out = f;
    size_t first, count;
    if (!palette_of(t, f, &first, &count)) return out;
    for (size_t i = first; i < first + count && i < out.size(); ++i) {
        const double x = out[i];
        out[i] = uint8_t(nearbyint(t.narrow ? x * 63.0 / 255.0 : x * 255.0 / 63.0));
    }
    return out;
}

std::string shown(const std::string& s) {
    std::string out;
    char buffer[8];
    for (unsigned char c : s) {
        if (c >= 32 && c < 127) {
            out += char(c);
        } else {
            snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        }
    }
    return out;
}

[[noreturn]] void fail(const char* what, const std::string& tail) {
    fprintf(stderr, "broken invariant: %s\n  tail: \"%s\"\n  output: \"%s\"\n  exit status %d\n",
            what, shown(tail).c_str(), shown(sim::machine.redirected_output).c_str(),
            sim::machine.exit.status);
    for (const std::string& v : sim::machine.violations) fprintf(stderr, "  violation: %s\n", v.c_str());
    // FUZZ_LOG=<file>: the machine's log of every call of the failing run.
    if (const char* log = getenv("FUZZ_LOG")) {
        if (FILE* f = fopen(log, "w")) {
            fputs(sim::format_log().c_str(), f);
            fclose(f);
        }
    }
    abort();
}

// The tail as the run takes it: leading blanks dropped, ended at CR or NUL,
// a-z upper-cased.
std::string processed_tail(const std::string& raw) {
    size_t i = 0;
    while (i < raw.size() && raw[i] == ' ') ++i;
    std::string t;
    for (; i < raw.size() && raw[i] != '\r' && raw[i] != 0; ++i) {
        const char c = raw[i];
        t += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    return t;
}

// The start-up and system messages, shown without the part from " in " on.
bool is_system_message(const std::string& s) {
    for (uint16_t i = 0; i < runtime::MESSAGE_COUNT; ++i) {
        const runtime::Message& m = runtime::MESSAGES[i];
        if (m.code >= runtime::FIRST_SYSTEM_MESSAGE && s == std::string("\r\n") + m.text + "\r\n") return true;
    }
    return false;
}

// Is s exactly one fatal error report of this tool?
bool is_fatal_report(const std::string& s, const Tool& t) {
    for (uint16_t i = 0; i < runtime::MESSAGE_COUNT; ++i) {
        if (runtime::MESSAGES[i].code >= runtime::FIRST_SYSTEM_MESSAGE) continue;
        const char* text = runtime::MESSAGES[i].text;
        const std::string head = std::string("\r\n") + text + " in module " + t.module_field + " at address ";
        if (s.size() != head.size() + 11 || s.compare(0, head.size(), head) != 0) continue;
        const std::string address = s.substr(head.size(), 9);
        for (size_t i = 0; i < 9; ++i) {
            const char c = address[i];
            const bool ok = i == 4 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
            if (!ok) return false;
        }
        return s.compare(s.size() - 2, 2, "\r\n") == 0;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return -1;
    const uint8_t flags = data[0];
    const Tool& tool = TOOLS[flags & 3];
    const bool read_only = (flags & 4) != 0;
    const bool other_file = (flags & 8) != 0;
    const bool in_subdirectory = (flags & 16) != 0;
    const int fault_kind = flags >> 5;
    const unsigned fault_word = data[1] | unsigned(data[2]) << 8;
    const size_t tail_length = data[3] % 127;
    if (size < 4 + tail_length) return -1;
    const std::string raw_tail(reinterpret_cast<const char*>(data + 4), tail_length);
    const std::vector<uint8_t> file(data + 4 + tail_length, data + size);

    sim::reset();
    sim::machine.logging = true;
    sim::machine.stdin_redirected = true;
    sim::machine.stdout_redirected = true;
    const std::string directory = in_subdirectory ? "C:\\PCX" : "C:";
    if (in_subdirectory) {
        sim::add_directory(directory);
        sim::machine.drives[2].current_directory = {"PCX"};
    }
    sim::add_file(directory + "\\PIC.PCX", file, read_only ? dos::ATTRIBUTE_READ_ONLY : 0);
    if (other_file) sim::add_file(directory + "\\OTHER.PCX", file);
    sim::set_command_tail(raw_tail);

    const bool faulted = fault_kind >= 4;
    if (faulted) {
        sim::Fault f;
        f.call = 1 + fault_word % 5000;
        if (fault_kind == 4) {
            f.kind = sim::FAULT_DOS_ERROR;
            f.error = PLANTED_ERRORS[fault_word / 5000 % (sizeof PLANTED_ERRORS / sizeof PLANTED_ERRORS[0])];
        } else if (fault_kind == 5) {
            f.kind = sim::FAULT_SHORT_WRITE;
        } else {
            f.kind = sim::FAULT_CRITICAL;
            f.code = fault_kind == 6 ? 0x00 : 0x02;  // write-protected, drive not ready
        }
        sim::inject(f);
    }

    const auto before = snapshot();
    const uint8_t status = sim::run(tool.entry);
    const auto after = snapshot();
    const std::string& out = sim::machine.redirected_output;
    const std::string tail = processed_tail(raw_tail);

    if (!sim::machine.exit.terminated) fail("the run did not end through 4Ch", raw_tail);
    if (status != 0 && status != 1) fail("exit status other than 0 or 1", raw_tail);
    // A close that the planted fault refused leaves its handle open on the
    // machine (DOS itself closes it at 4Ch); any other handle still open is a
    // leak.
    int refused_close = -1;
    for (const sim::Call& c : sim::machine.log) {
        if (c.faulted && c.service == sim::SVC_CLOSE) refused_close = int(c.a);
    }
    for (size_t h = 5; h < sim::machine.handles.size(); ++h) {
        if (sim::machine.handles[h].open && int(h) != refused_close) {
            fail("a file handle was left open", raw_tail);
        }
    }
    if (!sim::machine.violations.empty()) fail("the program did what DOS does not take", raw_tail);

    // The output: nothing, the completion report or a fatal report.  The file
    // is closed before the completion report, so no failure can follow it.
    std::string report = "\r\n" + tail;
    if (!tail.empty() && 80 - int(tail.size()) < int(std::string(tool.word).size())) report += "\r\n";
    report += std::string(tool.word) + "\r\n";
    const bool completed = out.compare(0, report.size(), report) == 0 && !tail.empty();
    const std::string rest = completed ? out.substr(report.size()) : out;
    const bool quiet = out.empty();
    const bool fatal = !rest.empty();
    // A system message comes only from start-up, which only a planted fault
    // makes fail here.
    const bool system_message = faulted && !completed && is_system_message(rest);
    if (fatal && !system_message && !is_fatal_report(rest, tool)) {
        fail("output is no report of the run", raw_tail);
    }
    if (status != (fatal ? 1 : 0)) fail("exit status does not follow the report", raw_tail);
    if (completed && fatal) fail("a report after the completion report", raw_tail);

    // The files: none added (a stray file only after a fatal report with a
    // planted fault) or removed; each unchanged or fully converted.
    int changed = 0;
    // A file its conversion leaves as it was (widening a palette of zeros)
    // may be reported converted with no byte changed.
    bool unchanged_by_conversion = false;
    for (const auto& [path, was] : before) {
        const auto now = after.find(path);
        if (now == after.end()) fail(("a file disappeared: " + path).c_str(), raw_tail);
        if (now->second.attributes != was.attributes) fail(("attributes changed: " + path).c_str(), raw_tail);
        if (now->second.bytes == was.bytes) {
            if (completed && should_convert(tool, was.bytes) && converted(tool, was.bytes) == was.bytes) {
                unchanged_by_conversion = true;
            }
            continue;
        }
        if (now->second.bytes != converted(tool, was.bytes)) {
            fail(("neither unchanged nor fully converted: " + path).c_str(), raw_tail);
        }
        ++changed;
    }
    for (const auto& [path, now] : after) {
        if (before.count(path) == 0 && !(faulted && fatal)) fail(("stray file: " + path).c_str(), raw_tail);
    }
    if (changed > 1) fail("more than one file converted", raw_tail);
    if (completed && changed != 1 && !(changed == 0 && unchanged_by_conversion)) {
        fail("a completion report without a converted file", raw_tail);
    }
    if (quiet) {
        if (changed != 0) fail("a quiet run changed a file", raw_tail);
        for (const sim::Call& c : sim::calls_of(sim::SVC_WRITE)) {
            if (c.a > 4) fail("a quiet run wrote to a file", raw_tail);
        }
    }

    // The exact outcome, where it is known beforehand.
    std::string trimmed = tail;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    if (!faulted && trimmed == "PIC.PCX") {
        const bool convert = should_convert(tool, file);
        if (convert && read_only) {
            const std::string head = std::string("\r\n") +
                                     runtime::message_text(runtime::message_code(runtime::PATH_FILE_ACCESS_ERROR)) +
                                     " in module ";
            if (!fatal || rest.rfind(head, 0) != 0 || changed != 0) {
                fail("a read-only file needing conversion must give error 75, unchanged", raw_tail);
            }
        } else if (convert != completed || fatal) {
            fail(convert ? "the file should have been converted" : "the file should have been left alone",
                 raw_tail);
        }
    }
    return 0;
}
