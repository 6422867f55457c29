// Shared pieces of the tests that run the core on the simulated machine:
// PCX fixtures, running a tool or a piece of the run-time in-process, and
// reading the fatal error report back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "palette/tool_variant.h"
#include "platform/core_entry.h"
#include "platform/sim/sim_machine.h"
#include "runtime/file_layer.h"
#include "runtime/process.h"
#include "runtime/run_time_errors.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// A 256-colour PCX: 128-byte header, `image` bytes of picture data, the
// marker 12 and the 768-byte palette.  Header bytes the tools never read are
// given non-zero values so that a stray write shows.
inline Bytes pcx256(const Bytes& palette, size_t image = 40, uint8_t version = 5, uint8_t bits = 8,
                    uint8_t planes = 1, uint8_t marker = 12) {
    Bytes file(128, 0);
    for (size_t i = 0; i < 128; ++i) file[i] = uint8_t(0xA0 + i % 7);
    file[0] = 10;
    file[1] = version;
    file[2] = 1;
    file[3] = bits;
    file[65] = planes;
    for (size_t i = 0; i < image; ++i) file.push_back(uint8_t(i * 37 + 11));
    file.push_back(marker);
    file.insert(file.end(), palette.begin(), palette.end());
    return file;
}

// A 16-colour PCX: the palette at offsets 16-63 of the header.
inline Bytes pcx16(const Bytes& palette, size_t image = 40, uint8_t version = 5, uint8_t bits = 1,
                   uint8_t planes = 4) {
    Bytes file = pcx256({}, image, version, bits, planes);
    file.pop_back();  // no marker
    for (size_t i = 0; i < 48; ++i) file[16 + i] = palette[i];
    return file;
}

// Palettes: every value 0..255 in turn, or every value 0..63 in turn.
inline Bytes wide_palette(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 97 + 5);
    return p;
}
inline Bytes narrow_palette(size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t((i * 29 + 3) % 64);
    return p;
}

// The file as the tool should leave it after converting.
inline Bytes converted(Bytes file, const palette::ToolVariant& v) {
    const size_t first = v.layout == palette::TRAILER_256 ? file.size() - 768 : 16;
    const size_t count = v.layout == palette::TRAILER_256 ? 768 : 48;
    for (size_t i = first; i < first + count; ++i) file[i] = palette::rescale(v.direction, file[i]);
    return file;
}

inline const palette::ToolVariant* g_variant = nullptr;
inline std::function<void()> g_body;

// One tool run on the machine as it stands, with `tail` as the command tail.
inline uint8_t run_tool(const palette::ToolVariant& v, const std::string& tail) {
    sim::set_command_tail(tail);
    g_variant = &v;
    return sim::run([] { palette::run_tool(*g_variant); });
}

// The start-up of a tool, then `body`, then the normal end: for driving the
// file layer and the console directly.
inline uint8_t run_core(std::function<void()> body, const char* module = "VCUT") {
    g_body = std::move(body);
    static const char* s_module;
    s_module = module;
    return sim::run([] {
        runtime::start_up(s_module);
        g_body();
        runtime::end_program();
    });
}

// The text the report shows for a run-time error number.
inline const char* message(int number) { return runtime::message_text(runtime::message_code(uint16_t(number))); }

// Does `output` hold exactly one fatal error report of `number` from module
// `module`, in its one form?  Returns "" when it does, else what is wrong.
inline std::string check_report(const std::string& output, int number, const char* module = "VCUT") {
    std::string field = module;
    field.resize(8, ' ');
    const std::string head = std::string("\r\n") + message(number) + " in module " + field + " at address ";
    if (output.size() != head.size() + 11 || output.compare(0, head.size(), head) != 0) {
        return "not the report of error " + std::to_string(number) + ": \"" + output + "\"";
    }
    const std::string address = output.substr(head.size(), 9);
    for (size_t i = 0; i < 9; ++i) {
        const char c = address[i];
        const bool ok = i == 4 ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok) return "bad address \"" + address + "\"";
    }
    if (output.compare(output.size() - 2, 2, "\r\n") != 0) return "no CR LF at the end";
    return "";
}

// The number of the one fatal error report in `output`, or -1.
inline int reported_error(const std::string& output, const char* module = "VCUT") {
    for (uint16_t i = 0; i < runtime::MESSAGE_COUNT; ++i) {
        const uint16_t code = runtime::MESSAGES[i].code;
        if (code >= runtime::FIRST_SYSTEM_MESSAGE) continue;
        const int n = code - runtime::message_code(0);
        if (check_report(output, n, module).empty()) return n;
    }
    return -1;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        // Redirected by default: the reports land in a byte buffer.
        sim::machine.stdout_redirected = true;
        sim::machine.stdin_redirected = true;
    }
    void TearDown() override {
        for (const std::string& v : sim::machine.violations) ADD_FAILURE() << "machine: " << v;
        if (sim::machine.exit.terminated) {
            EXPECT_EQ(sim::machine.exit.open_file_handles, 0) << "a file was left open at the end";
        }
    }
    const std::string& output() const { return sim::machine.redirected_output; }
    // Error number of the fatal report the last run wrote, -1 if none.
    int error_of(const char* module = "VCUT") const { return reported_error(output(), module); }
};

// AH of a critical error as DOS builds it: bits 3-5 the answers it allows
// (fail, retry, ignore), bit 0 a write, bit 7 not a disk.
constexpr uint8_t AH_DISK_READ = 0x38;
constexpr uint8_t AH_DISK_WRITE = 0x39;
constexpr uint8_t AH_DEVICE = dos::CRITICAL_AH_NOT_DISK | AH_DISK_READ;

// A test run on a fresh machine for each case of a table.
template <class Case>
class SimTestOfCase : public SimTest, public ::testing::WithParamInterface<Case> {};

// A description as part of a test name: each run of characters other than
// letters and digits made one '_'.
inline std::string name_part(const std::string& what) {
    std::string name;
    for (char c : what) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (kept || name.empty() || name.back() != '_') name += kept ? c : '_';
    }
    return name;
}
// The name of a case of a table whose cases describe themselves in a field
// `what`: its number in the table, then the description.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::to_string(info.index) + "_" + name_part(info.param.what);
}
// The name of a case that PrintTo describes: its number, then that
// description.  The tests are discovered without gtest's printed values, so
// this is the name ctest shows and --gtest_filter takes.
template <class Case>
std::string printed_name(const ::testing::TestParamInfo<Case>& info) {
    std::string part = name_part(::testing::PrintToString(info.param));
    if (!part.empty() && part.back() == '_') part.pop_back();
    if (!part.empty() && part.front() == '_') part.erase(0, 1);
    return std::to_string(info.index) + (part.empty() ? "" : "_" + part);
}

}  // namespace simtest
