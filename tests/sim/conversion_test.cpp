// The conversion run and the existence probe on the simulated machine.
#include <fenv.h>
#include <math.h>

#include "palette/probe.h"
#include "platform/core_entry.h"
#include "sim_test.h"

namespace {

using namespace simtest;
using palette::ECUT;
using palette::EWIDENS;
using palette::VCUT;
using palette::VWIDEN;
using sim::machine;

class Conversion : public SimTest {};

// round-half-even(x * M / D) in floating point, as the rescale is defined.
int reference(palette::Direction d, int x) {
    const double m = d == palette::NARROW ? 63 : 255;
    const double div = d == palette::NARROW ? 255 : 63;
    fesetround(FE_TONEAREST);
    return int(nearbyint(double(x) * m / div));
}

TEST(Rescale, EveryInputAgainstTheDefinition) {
    // Narrowing takes a component to the nearest of the 64 levels, which
    // lie 255 / 63 apart: never more than half that step away (a plain
    // x / 4 falls up to three quarters of a step short), and in order.
    for (int x = 0; x < 256; ++x) {
        const int narrow = palette::rescale(palette::NARROW, uint8_t(x));
        EXPECT_EQ(narrow, reference(palette::NARROW, x)) << x;
        EXPECT_LE(fabs(narrow * 255.0 / 63.0 - x), 255.0 / 126.0) << x;
        if (x > 0) {
            EXPECT_GE(narrow, palette::rescale(palette::NARROW, uint8_t(x - 1))) << x;
        }
    }
    // Widening spreads the 64 levels over 0-255 in order, and narrowing
    // gives each one back.
    for (int x = 0; x < 64; ++x) {
        const int wide = palette::rescale(palette::WIDEN, uint8_t(x));
        EXPECT_EQ(wide, reference(palette::WIDEN, x)) << x;
        EXPECT_EQ(palette::rescale(palette::NARROW, uint8_t(wide)), x) << "narrowing a widened " << x;
        if (x > 0) {
            EXPECT_GT(wide, palette::rescale(palette::WIDEN, uint8_t(x - 1))) << x;
        }
    }
    const int narrow[][2] = {{0, 0},    {1, 0},    {2, 0},    {3, 1},    {87, 21},  {88, 22},
                             {128, 32}, {170, 42}, {171, 42}, {252, 62}, {253, 63}, {255, 63}};
    const int widen[][2] = {{0, 0},   {1, 4},    {2, 8},    {10, 40},  {11, 45},  {16, 65},
                            {31, 125}, {32, 130}, {52, 210}, {53, 215}, {62, 251}, {63, 255}};
    for (const auto& t : narrow) EXPECT_EQ(palette::rescale(palette::NARROW, uint8_t(t[0])), t[1]) << t[0];
    for (const auto& t : widen) EXPECT_EQ(palette::rescale(palette::WIDEN, uint8_t(t[0])), t[1]) << t[0];
}

struct Tool {
    const palette::ToolVariant* variant;
    Bytes (*fixture)(const Bytes&, size_t, uint8_t, uint8_t, uint8_t);
    size_t count;
    bool narrow;
};

Bytes make256(const Bytes& p, size_t image, uint8_t version, uint8_t bits, uint8_t planes) {
    return pcx256(p, image, version, bits, planes);
}
Bytes make16(const Bytes& p, size_t image, uint8_t version, uint8_t bits, uint8_t planes) {
    return pcx16(p, image, version, bits, planes);
}

const Tool TOOLS[] = {{&VCUT, make256, 768, true},
                      {&VWIDEN, make256, 768, false},
                      {&ECUT, make16, 48, true},
                      {&EWIDENS, make16, 48, false}};

Bytes convertible(const Tool& t, uint8_t version = 5, int bits = -1, int planes = -1) {
    const bool is256 = t.count == 768;
    const Bytes palette = t.narrow ? wide_palette(t.count) : narrow_palette(t.count);
    return t.fixture(palette, 40, version, uint8_t(bits < 0 ? (is256 ? 8 : 1) : bits),
                     uint8_t(planes < 0 ? (is256 ? 1 : 4) : planes));
}

void PrintTo(const Tool& t, std::ostream* os) { *os << t.variant->module_name; }

std::string tool_name(const ::testing::TestParamInfo<Tool>& info) { return info.param.variant->module_name; }
// Every case of a table for every tool, named by the tool, then the case.
template <class Case, size_t N>
auto for_every_tool(const Case (&cases)[N]) {
    return ::testing::Combine(::testing::ValuesIn(TOOLS), ::testing::ValuesIn(cases));
}
template <class Case>
std::string tool_and_case_name(const ::testing::TestParamInfo<std::tuple<Tool, Case>>& info) {
    return std::string(std::get<0>(info.param).variant->module_name) + "_" + name_part(std::get<1>(info.param).what);
}

// Handles 0 to 4 are the standard ones; the run's file gets the next.
bool on_the_file(const sim::Call& c) { return c.a >= 5; }

// The highest offset in [first, first + count) that the run read, or -1.
int64_t last_offset_read(int64_t first, int64_t count) {
    int64_t pointer = 0, highest = -1;
    for (const sim::Call& c : machine.log) {
        if (!on_the_file(c)) continue;
        if (c.service == sim::SVC_MOVE_POINTER) pointer = c.b;
        if (c.service == sim::SVC_READ && pointer >= first && pointer < first + count) {
            highest = std::max(highest, pointer);
        }
    }
    return highest;
}

class EachTool : public SimTestOfCase<Tool> {};
INSTANTIATE_TEST_SUITE_P(Tools, EachTool, ::testing::ValuesIn(TOOLS), tool_name);

TEST_P(EachTool, ConvertsItsLayout) {
    const Tool& t = GetParam();
    const Bytes before = convertible(t);
    sim::add_file("C:\\PIC.PCX", before);
    EXPECT_EQ(run_tool(*t.variant, " pic.pcx"), 0);
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), converted(before, *t.variant));
    EXPECT_EQ(output(), std::string("\r\nPIC.PCX") + t.variant->completion_word + "\r\n");
    EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\PIC.PCX"});
}

// A 256-colour file of 768 bytes or fewer gets no header test at all; the
// 16-colour tools apply no length test.
TEST_P(EachTool, LengthTestOnlyForThe256ColourLayout) {
    const Tool& t = GetParam();
    Bytes file(768, 0);
    file[1] = 5;
    file[3] = t.count == 768 ? 8 : 1;
    file[65] = t.count == 768 ? 1 : 4;
    for (int i = 16; i < 64; ++i) file[size_t(i)] = t.narrow ? 200 : 20;
    sim::add_file("C:\\PIC.PCX", file);
    run_tool(*t.variant, "PIC.PCX");
    if (t.count == 768) {
        EXPECT_EQ(output(), "");
        EXPECT_EQ(sim::count_calls(sim::SVC_READ), 0);
    } else {
        EXPECT_EQ(output(), std::string("\r\nPIC.PCX") + t.variant->completion_word + "\r\n");
    }
}

// WIDEN stops reading at the first component above 63.
class WideningTool : public EachTool {};
INSTANTIATE_TEST_SUITE_P(Tools, WideningTool, ::testing::Values(TOOLS[1], TOOLS[3]), tool_name);

TEST_P(WideningTool, StopsAtTheFirstValueAbove63) {
    const Tool& t = GetParam();
    Bytes palette = narrow_palette(t.count);
    palette[10] = 64;
    const Bytes before = t.fixture(palette, 40, 5, t.count == 768 ? 8 : 1, t.count == 768 ? 1 : 4);
    sim::add_file("C:\\PIC.PCX", before);
    EXPECT_EQ(run_tool(*t.variant, "PIC.PCX"), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
    const int64_t first = t.count == 768 ? int64_t(before.size() - 768) : 16;
    EXPECT_EQ(last_offset_read(first, int64_t(t.count)), first + 10) << "the last palette byte read";
    EXPECT_EQ(sim::count_calls(sim::SVC_WRITE), 0);
}

struct QuietCase {
    const char* what;
    const char* tail;
    Bytes (*file)(const Tool&);  // nullptr: no file PIC.PCX
    bool any_file_read;          // does the run read the file at all
};

const QuietCase QUIET_CASES[] = {
    {"empty tail", "", [](const Tool& t) { return convertible(t); }, false},
    {"blanks only", "    ", [](const Tool& t) { return convertible(t); }, false},
    {"missing file", "NONE.PCX", nullptr, false},
    {"missing directory", "NODIR\\PIC.PCX", nullptr, false},
    {"a directory", "SUB", nullptr, false},
    {"not version 5", "PIC.PCX", [](const Tool& t) { return convertible(t, 3); }, true},
    {"24-bit image", "PIC.PCX", [](const Tool& t) { return convertible(t, 5, 8, 3); }, true},
    {"wrong bits", "PIC.PCX", [](const Tool& t) { return convertible(t, 5, t.count == 768 ? 1 : 8); }, true},
    {"wrong planes", "PIC.PCX", [](const Tool& t) { return convertible(t, 5, -1, t.count == 768 ? 4 : 1); }, true},
    {"other layout's header", "PIC.PCX",
     [](const Tool& t) { return convertible(t, 5, t.count == 768 ? 1 : 8, t.count == 768 ? 4 : 1); }, true},
    {"already in range", "PIC.PCX",
     [](const Tool& t) {
         Bytes p = t.narrow ? narrow_palette(t.count) : wide_palette(t.count);
         if (t.narrow) p[5] = 63;
         return t.fixture(p, 40, 5, t.count == 768 ? 8 : 1, t.count == 768 ? 1 : 4);
     },
     true},
    {"tiny file", "PIC.PCX", [](const Tool&) { return Bytes{10, 5, 1}; }, true},
    {"empty file", "PIC.PCX", [](const Tool&) { return Bytes{}; }, true},
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.what; }

// Every quiet end: nothing printed, the file untouched, status 0, nothing left.
class QuietEnd : public SimTestOfCase<std::tuple<Tool, QuietCase>> {};
INSTANTIATE_TEST_SUITE_P(Tools, QuietEnd, for_every_tool(QUIET_CASES), tool_and_case_name<QuietCase>);

TEST_P(QuietEnd, NothingPrintedNothingChanged) {
    const auto& [t, c] = GetParam();
    sim::add_directory("C:\\SUB");
    Bytes before;
    if (c.file) {
        before = c.file(t);
        sim::add_file("C:\\PIC.PCX", before);
    }
    const std::vector<std::string> files = sim::files_on_drive('C');
    EXPECT_EQ(run_tool(*t.variant, c.tail), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::files_on_drive('C'), files);
    if (c.file) {
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
    }
    EXPECT_EQ(sim::count_calls(sim::SVC_WRITE), 0);
    if (!c.any_file_read) {
        EXPECT_EQ(sim::count_calls(sim::SVC_READ), 0);
    }
}

// Needs converting: the first write raises "Path/File access error" and
// nothing changes.
TEST_F(Conversion, ReadOnlyFileThatNeedsConverting) {
    const Bytes before = convertible(TOOLS[0]);
    sim::add_file("C:\\PIC.PCX", before, dos::ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), 1);
    EXPECT_EQ(error_of(), runtime::PATH_FILE_ACCESS_ERROR) << output();
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
}

// Needs nothing: quiet as ever.
TEST_F(Conversion, ReadOnlyFileThatNeedsNothing) {
    sim::add_file("C:\\PIC.PCX", convertible(TOOLS[1]), dos::ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), 0);
    EXPECT_EQ(output(), "");
}
TEST_F(Conversion, RepeatedRuns) {
    // vcut converts once; the second run is quiet.
    const Bytes before = convertible(TOOLS[0]);
    sim::add_file("C:\\PIC.PCX", before);
    run_tool(VCUT, "PIC.PCX");
    machine.redirected_output.clear();
    run_tool(VCUT, "PIC.PCX");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), converted(before, VCUT));
    // vwiden of components all 15 or less widens to at most 61, so it widens again.
    Bytes small(768);
    for (size_t i = 0; i < 768; ++i) small[i] = uint8_t(i % 16);
    sim::add_file("C:\\LOW.PCX", pcx256(small));
    run_tool(VWIDEN, "LOW.PCX");
    run_tool(VWIDEN, "low.pcx");
    EXPECT_EQ(sim::file_bytes("C:\\LOW.PCX"), converted(converted(pcx256(small), VWIDEN), VWIDEN));
    // vcut with one component of 64 converts every byte, the 64 into 16.
    Bytes one = narrow_palette(768);
    one[100] = 64;
    sim::add_file("C:\\ONE.PCX", pcx256(one));
    run_tool(VCUT, "ONE.PCX");
    const Bytes after = sim::file_bytes("C:\\ONE.PCX");
    EXPECT_EQ(after[after.size() - 768 + 100], 16);
    EXPECT_EQ(after, converted(pcx256(one), VCUT));
}

TEST_F(Conversion, TheTailAsTyped) {
    sim::add_directory("C:\\ART");
    machine.drives[2].current_directory = {"ART"};
    sim::add_file("C:\\ART\\PIC.PCX", convertible(TOOLS[1]));
    // Upper-cased, leading blanks dropped, trailing blanks kept; tabs are not
    // blanks; the tail ends at the CR.
    run_tool(VWIDEN, "   pic.pcx ");
    EXPECT_EQ(output(), "\r\nPIC.PCX  promoted.\r\n");
    EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\ART\\PIC.PCX"});
    machine.redirected_output.clear();
    run_tool(VCUT, "\tpic.pcx");
    EXPECT_EQ(output(), "");
}

// The probe asks about the name the run will open: on DOS, 5Bh cuts
// "LONGNAMEX" to LONGNAME, while the file layer opens LONGNAME.X.  Whichever
// of the two exists, the run touches neither and leaves no file behind, and
// what the probe creates it deletes under exactly the same name.
TEST_F(Conversion, ProbeOfALongNameFindsTheFileTheLayerOpens) {
    sim::add_file("C:\\LONGNAME.X", {1, 2, 3});
    EXPECT_EQ(run_tool(VCUT, "longnamex "), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\LONGNAME.X"});
    EXPECT_EQ(sim::file_bytes("C:\\LONGNAME.X"), (Bytes{1, 2, 3}));
    EXPECT_EQ(sim::count_calls(sim::SVC_DELETE), 0);
}

TEST_F(Conversion, ProbeDeletesExactlyWhatItCreated) {
    sim::add_file("C:\\LONGNAME", convertible(TOOLS[0]));
    EXPECT_EQ(run_tool(VCUT, "longnamex "), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\LONGNAME"});
    EXPECT_EQ(sim::file_bytes("C:\\LONGNAME"), convertible(TOOLS[0]));
    const auto creates = sim::calls_of(sim::SVC_CREATE_NEW);
    const auto deletes = sim::calls_of(sim::SVC_DELETE);
    ASSERT_EQ(creates.size(), 1u);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(creates[0].name, "C:\\LONGNAME.X");
    EXPECT_EQ(deletes[0].name, creates[0].name);
    EXPECT_EQ(sim::count_calls(sim::SVC_FIND_FIRST), 0);
}

// Wildcards never reach a delete: nothing is created, nothing removed.
class WildcardTail : public SimTestOfCase<const char*> {};
INSTANTIATE_TEST_SUITE_P(Tails, WildcardTail, ::testing::Values("*.PCX", "PIC?.PCX", "*.*"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return name_part(info.param); });

TEST_P(WildcardTail, NothingCreatedNothingRemoved) {
    sim::add_file("C:\\PIC1.PCX", convertible(TOOLS[0]));
    sim::add_file("C:\\PIC2.PCX", convertible(TOOLS[0]));
    EXPECT_EQ(run_tool(VCUT, GetParam()), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::files_on_drive('C').size(), 2u);
    EXPECT_EQ(sim::count_calls(sim::SVC_DELETE), 0);
}

struct ProbeCase {
    const char* name;
    uint16_t expected;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class ProbeResult : public SimTestOfCase<ProbeCase> {};
INSTANTIATE_TEST_SUITE_P(Names, ProbeResult,
                         ::testing::Values(ProbeCase{"NEW.PCX", palette::PROBE_ABSENT},
                                           ProbeCase{" PIC.PCX  ", palette::PROBE_EXISTS},
                                           ProbeCase{"pic.pcx", palette::PROBE_EXISTS},
                                           ProbeCase{"NODIR\\X", palette::PROBE_NO_PATH},
                                           ProbeCase{"SUB", palette::PROBE_FAILED},
                                           ProbeCase{"E:X", palette::PROBE_NO_PATH}),
                         printed_name<ProbeCase>);

TEST_P(ProbeResult, LeavesTheDriveAsItWas) {
    static uint16_t result;
    static const char* s_name;
    s_name = GetParam().name;
    sim::add_directory("C:\\SUB");
    sim::add_file("C:\\PIC.PCX", {7});
    run_core([] { result = palette::probe_file(text_of(s_name)); });
    EXPECT_EQ(result, GetParam().expected);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\PIC.PCX"});
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), Bytes{7});
}

// Any other refusal of the create: PROBE_FAILED.
TEST_F(Conversion, ProbeOfARefusedCreate) {
    static uint16_t result;
    run_core([] {
        sim::inject(sim::dos_error_on(sim::SVC_CREATE_NEW, dos::ERROR_ACCESS_DENIED));
        result = palette::probe_file(text_of("X"));
    });
    EXPECT_EQ(result, palette::PROBE_FAILED);
}

// A refused close after the create is passed over; a refused deletion is a
// run-time error, and the empty file stays.
struct ProbeFailure {
    uint16_t service;
    dos::DosError error;
    int expected;  // 0: quiet
};
void PrintTo(const ProbeFailure& f, std::ostream* os) {
    *os << sim::service_name(f.service) << " refused with " << f.error;
}

class ProbeFailing : public SimTestOfCase<ProbeFailure> {};
INSTANTIATE_TEST_SUITE_P(
    Calls, ProbeFailing,
    ::testing::Values(ProbeFailure{sim::SVC_CLOSE, dos::ERROR_INVALID_HANDLE, 0},
                      ProbeFailure{sim::SVC_DELETE, dos::ERROR_ACCESS_DENIED, runtime::PATH_FILE_ACCESS_ERROR},
                      ProbeFailure{sim::SVC_DELETE, dos::ERROR_FILE_NOT_FOUND, runtime::FILE_NOT_FOUND},
                      ProbeFailure{sim::SVC_DELETE, dos::ERROR_PATH_NOT_FOUND, runtime::FILE_NOT_FOUND}),
    printed_name<ProbeFailure>);

TEST_P(ProbeFailing, AfterItsCreate) {
    const ProbeFailure& f = GetParam();
    sim::inject(sim::dos_error_on(f.service, f.error));
    EXPECT_EQ(run_tool(VCUT, "NEW.PCX"), f.expected ? 1 : 0);
    if (f.expected) {
        EXPECT_EQ(error_of(), f.expected) << output();
        EXPECT_TRUE(sim::exists("C:\\NEW.PCX"));
    } else {
        EXPECT_EQ(output(), "");
        EXPECT_FALSE(sim::exists("C:\\NEW.PCX"));
    }
    if (f.service == sim::SVC_CLOSE) {
        // DOS still holds the handle the refused close left; it closes it at
        // the end of the process.
        machine.exit.open_file_handles = 0;
    }
}

// A failure at any transfer of the file leaves the palette as it was, and the
// report names that failure.
struct TransferFault {
    const char* what;
    sim::Fault fault;  // `call` is set per case
    uint16_t service;  // the transfers it is planted on
    int expected;
};
void PrintTo(const TransferFault& k, std::ostream* os) { *os << k.what; }

sim::Fault on_call_number(sim::Fault f) {
    f.service = 0;
    return f;
}

const TransferFault TRANSFER_FAULTS[] = {
    {"refused write", on_call_number(sim::dos_error_on(sim::SVC_WRITE, dos::ERROR_WRITE_FAULT)), sim::SVC_WRITE,
     runtime::PATH_FILE_ACCESS_ERROR},
    {"short write", on_call_number(sim::short_write_on()), sim::SVC_WRITE, runtime::DISK_FULL},
    {"write fault",
     on_call_number(sim::critical_on(sim::SVC_WRITE, dos::CRITICAL_WRITE_FAULT, AH_DISK_WRITE)), sim::SVC_WRITE,
     runtime::DEVICE_FAULT},
    {"refused read", on_call_number(sim::dos_error_on(sim::SVC_READ, dos::ERROR_READ_FAULT)), sim::SVC_READ,
     runtime::PATH_FILE_ACCESS_ERROR},
    // Every read of the run in turn: the header bytes, the marker, the
    // palette in the range test and in the rescale.
    {"read of no byte", on_call_number(sim::short_read_on()), sim::SVC_READ, runtime::DEVICE_IO_ERROR},
};

class FailingTransfer : public SimTestOfCase<std::tuple<Tool, TransferFault>> {};
INSTANTIATE_TEST_SUITE_P(Tools, FailingTransfer, for_every_tool(TRANSFER_FAULTS), tool_and_case_name<TransferFault>);

TEST_P(FailingTransfer, AtEachTransferOfTheFile) {
    const auto& [t, kind] = GetParam();
    const Bytes before = convertible(t);
    sim::add_file("C:\\PIC.PCX", before);
    ASSERT_EQ(run_tool(*t.variant, "PIC.PCX"), 0);
    std::vector<uint64_t> transfers;
    for (const sim::Call& c : machine.log) {
        if (c.service == kind.service && on_the_file(c)) transfers.push_back(c.number);
    }
    ASSERT_FALSE(transfers.empty());
    for (size_t k = 0; k < transfers.size(); ++k) {
        sim::reset();
        machine.stdout_redirected = machine.stdin_redirected = true;
        machine.logging = false;
        sim::add_file("C:\\PIC.PCX", before);
        sim::Fault f = kind.fault;
        f.call = transfers[k];
        sim::inject(f);
        const uint8_t status = run_tool(*t.variant, "PIC.PCX");
        const std::string where = std::string(kind.what) + " at transfer " + std::to_string(k + 1);
        ASSERT_EQ(machine.faults_fired, 1) << where;
        ASSERT_EQ(sim::file_bytes("C:\\PIC.PCX"), before) << where;
        ASSERT_EQ(reported_error(output(), t.variant->module_name), kind.expected) << where << ": " << output();
        ASSERT_EQ(status, 1) << where;
        ASSERT_EQ(machine.exit.open_file_handles, 0) << where;
        ASSERT_TRUE(machine.violations.empty()) << where << ": " << machine.violations[0];
    }
}

}  // namespace
