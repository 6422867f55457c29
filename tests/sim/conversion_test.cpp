// The conversion run and the existence probe on the simulated machine.
#include <fenv.h>
#include <math.h>

#include "palette/probe.h"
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
    int differs_from_shift = 0;
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(palette::rescale(palette::NARROW, uint8_t(x)), reference(palette::NARROW, x)) << x;
        differs_from_shift += palette::rescale(palette::NARROW, uint8_t(x)) != x / 4;
    }
    EXPECT_EQ(differs_from_shift, 42);
    int differs_from_spread = 0;
    for (int x = 0; x < 64; ++x) {
        const int wide = palette::rescale(palette::WIDEN, uint8_t(x));
        EXPECT_EQ(wide, reference(palette::WIDEN, x)) << x;
        EXPECT_EQ(palette::rescale(palette::NARROW, uint8_t(wide)), x) << "narrowing a widened " << x;
        differs_from_spread += wide != x * 4 + x / 16;
    }
    EXPECT_EQ(differs_from_spread, 10);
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

// Reads and writes of the run on file handle 5, as (service, position) pairs.
struct Access {
    uint16_t service;
    uint32_t offset;
};
std::vector<Access> file_accesses() {
    std::vector<Access> out;
    uint32_t pointer = 0;
    for (const sim::Call& c : machine.log) {
        if (c.a != 5) continue;
        if (c.service == sim::SVC_MOVE_POINTER) pointer = uint32_t(c.b);
        if (c.service == sim::SVC_READ || c.service == sim::SVC_WRITE) out.push_back({c.service, pointer});
    }
    return out;
}

TEST_F(Conversion, EachToolConvertsItsLayout) {
    for (const Tool& t : TOOLS) {
        SetUp();
        const Bytes before = convertible(t);
        sim::add_file("C:\\PIC.PCX", before);
        EXPECT_EQ(run_tool(*t.variant, " pic.pcx"), 0) << t.variant->module_name;
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), converted(before, *t.variant)) << t.variant->module_name;
        EXPECT_EQ(output(), std::string("\r\nPIC.PCX") + t.variant->completion_word + "\r\n");
        EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\PIC.PCX"});

        // The range test reads the whole palette (it holds no value above 63
        // before its last byte for WIDEN), then every byte is read again and
        // written back before the next: one 42h per transfer.
        const std::vector<Access> a = file_accesses();
        const uint32_t first = t.count == 768 ? uint32_t(before.size() - 768) : 16;
        size_t i = 0;
        auto expect = [&](uint16_t service, uint32_t offset) {
            ASSERT_LT(i, a.size());
            EXPECT_EQ(a[i].service, service) << i;
            EXPECT_EQ(a[i].offset, offset) << i;
            ++i;
        };
        expect(sim::SVC_READ, 1);
        expect(sim::SVC_READ, 3);
        expect(sim::SVC_READ, 65);
        if (t.count == 768) expect(sim::SVC_READ, first - 1);
        for (uint32_t k = 0; k < t.count; ++k) expect(sim::SVC_READ, first + k);
        for (uint32_t k = 0; k < t.count; ++k) {
            expect(sim::SVC_READ, first + k);
            expect(sim::SVC_WRITE, first + k);
        }
        EXPECT_EQ(i, a.size());
        int transfers = 0, seeks = 0;
        for (const sim::Call& c : machine.log) {
            if (c.a != 5) continue;
            transfers += c.service == sim::SVC_READ || c.service == sim::SVC_WRITE;
            seeks += c.service == sim::SVC_MOVE_POINTER;
        }
        EXPECT_EQ(seeks, transfers + (t.count == 768 ? 3 : 0)) << "one 42h per byte, three for the length";
        TearDown();
    }
}

// WIDEN stops reading at the first component above 63.
TEST_F(Conversion, WidenStopsAtTheFirstValueAbove63) {
    for (const Tool& t : TOOLS) {
        if (t.narrow) continue;
        SetUp();
        Bytes palette = narrow_palette(t.count);
        palette[10] = 64;
        const Bytes before = t.fixture(palette, 40, 5, t.count == 768 ? 8 : 1, t.count == 768 ? 1 : 4);
        sim::add_file("C:\\PIC.PCX", before);
        EXPECT_EQ(run_tool(*t.variant, "PIC.PCX"), 0);
        EXPECT_EQ(output(), "");
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
        const std::vector<Access> a = file_accesses();
        const uint32_t first = t.count == 768 ? uint32_t(before.size() - 768) : 16;
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a.back().offset, first + 10) << t.variant->module_name;
        EXPECT_EQ(sim::count_calls(sim::SVC_WRITE), 0);
        TearDown();
    }
}

struct QuietCase {
    const char* what;
    const char* tail;
    Bytes (*file)(const Tool&);  // nullptr: no file PIC.PCX
    bool any_file_read;          // does the run read the file at all
};

// Every quiet end: nothing printed, the file untouched, status 0, nothing left.
TEST_F(Conversion, QuietEnds) {
    const QuietCase cases[] = {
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
    for (const Tool& t : TOOLS) {
        for (const QuietCase& c : cases) {
            SetUp();
            sim::add_directory("C:\\SUB");
            Bytes before;
            if (c.file) {
                before = c.file(t);
                sim::add_file("C:\\PIC.PCX", before);
            }
            const std::vector<std::string> files = sim::files_on_drive('C');
            EXPECT_EQ(run_tool(*t.variant, c.tail), 0) << c.what;
            EXPECT_EQ(output(), "") << t.variant->module_name << ": " << c.what;
            EXPECT_EQ(sim::files_on_drive('C'), files) << c.what;
            if (c.file) {
                EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before) << c.what;
            }
            EXPECT_EQ(sim::count_calls(sim::SVC_WRITE), 0) << c.what;
            if (!c.any_file_read) {
                EXPECT_EQ(sim::count_calls(sim::SVC_READ), 0) << c.what;
            }
            TearDown();
        }
    }
}

// A 256-colour file of 768 bytes or fewer gets no header test at all; the
// 16-colour tools apply no length test.
TEST_F(Conversion, LengthTestOnlyForThe256ColourLayout) {
    for (const Tool& t : TOOLS) {
        SetUp();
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
        TearDown();
    }
}

TEST_F(Conversion, ReadOnlyFile) {
    // Needs converting: the first write raises 75 and nothing changes.
    const Bytes before = convertible(TOOLS[0]);
    sim::add_file("C:\\PIC.PCX", before, dos::ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), 1);
    EXPECT_EQ(error_of(), 75) << output();
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
    // Needs nothing: quiet as ever.
    TearDown();
    SetUp();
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
TEST_F(Conversion, ProbeDeletesExactlyWhatItCreated) {
    sim::add_file("C:\\LONGNAME.X", {1, 2, 3});
    EXPECT_EQ(run_tool(VCUT, "longnamex "), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\LONGNAME.X"});
    EXPECT_EQ(sim::file_bytes("C:\\LONGNAME.X"), (Bytes{1, 2, 3}));
    EXPECT_EQ(sim::count_calls(sim::SVC_DELETE), 0);

    SetUp();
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
    TearDown();

    // Wildcards never reach a delete: nothing is created, nothing removed.
    for (const char* tail : {"*.PCX", "PIC?.PCX", "*.*"}) {
        SetUp();
        sim::add_file("C:\\PIC1.PCX", convertible(TOOLS[0]));
        sim::add_file("C:\\PIC2.PCX", convertible(TOOLS[0]));
        EXPECT_EQ(run_tool(VCUT, tail), 0);
        EXPECT_EQ(output(), "") << tail;
        EXPECT_EQ(sim::files_on_drive('C').size(), 2u) << tail;
        EXPECT_EQ(sim::count_calls(sim::SVC_DELETE), 0) << tail;
        TearDown();
    }
}

TEST_F(Conversion, ProbeOutcomes) {
    static uint16_t result;
    struct {
        const char* name;
        uint16_t expected;
    } cases[] = {{"NEW.PCX", palette::PROBE_ABSENT},
                 {" PIC.PCX  ", palette::PROBE_EXISTS},
                 {"pic.pcx", palette::PROBE_EXISTS},
                 {"NODIR\\X", palette::PROBE_NO_PATH},
                 {"SUB", palette::PROBE_FAILED},
                 {"E:X", palette::PROBE_NO_PATH}};
    for (const auto& c : cases) {
        SetUp();
        sim::add_directory("C:\\SUB");
        sim::add_file("C:\\PIC.PCX", {7});
        static const char* s_name;
        s_name = c.name;
        run_core([] { result = palette::probe_file(text_of(s_name)); });
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(output(), "");
        EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\PIC.PCX"}) << c.name;
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), Bytes{7});
        TearDown();
    }
    // Any other refusal: PROBE_FAILED.
    SetUp();
    run_core([] {
        sim::inject(sim::dos_error_on(sim::SVC_CREATE_NEW, 5));
        result = palette::probe_file(text_of("X"));
    });
    EXPECT_EQ(result, palette::PROBE_FAILED);
    // A refused close after the create is passed over; a refused deletion is
    // a run-time error, and the empty file stays.
    struct {
        uint16_t service;
        dos::DosError error;
        int expected;  // 0: quiet
    } failures[] = {{sim::SVC_CLOSE, 6, 0}, {sim::SVC_DELETE, 5, 75}, {sim::SVC_DELETE, 2, 53},
                    {sim::SVC_DELETE, 3, 53}};
    for (const auto& f : failures) {
        SetUp();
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
            // DOS still holds the handle the refused close left; it closes
            // it at the end of the process.
            machine.exit.open_file_handles = 0;
        }
        TearDown();
    }
}

// A failure at any write of the rescale leaves the palette as it was, and
// the report names that failure.
TEST_F(Conversion, AllOrNothingAtEachWriteOfTheRescale) {
    struct Kind {
        const char* what;
        sim::Fault (*fault)(int occurrence);
        int expected;
        bool on_read;
    } kinds[] = {
        {"refused write", [](int k) { return sim::dos_error_on(sim::SVC_WRITE, 29, 0, k); }, 75, false},
        {"short write", [](int k) { return sim::short_write_on(k); }, 61, false},
        {"write fault", [](int k) { return sim::critical_on(sim::SVC_WRITE, 0x0A, 0x39, 0, 0, k); }, 25, false},
        {"refused read", [](int k) { return sim::dos_error_on(sim::SVC_READ, 30, 0, k); }, 75, true},
    };
    int cases = 0;
    for (const Tool& t : TOOLS) {
        const Bytes before = convertible(t);
        // Reads before the rescale: the header (and the marker), then the
        // whole palette for the range test.
        const int reads_before = 3 + (t.count == 768 ? 1 : 0) + int(t.count);
        for (const Kind& kind : kinds) {
            for (int k = 1; k <= int(t.count); ++k) {
                sim::reset();
                machine.stdout_redirected = machine.stdin_redirected = true;
                machine.logging = false;
                sim::add_file("C:\\PIC.PCX", before);
                sim::inject(kind.fault(kind.on_read ? reads_before + k : k));
                const uint8_t status = run_tool(*t.variant, "PIC.PCX");
                ++cases;
                ASSERT_EQ(machine.faults_fired, 1) << kind.what << " " << k;
                ASSERT_EQ(sim::file_bytes("C:\\PIC.PCX"), before)
                    << t.variant->module_name << ": " << kind.what << " at byte " << k;
                ASSERT_EQ(reported_error(output(), t.variant->module_name), kind.expected)
                    << t.variant->module_name << ": " << kind.what << " at byte " << k << ": " << output();
                ASSERT_EQ(status, 1);
                ASSERT_EQ(machine.exit.open_file_handles, 0);
                ASSERT_TRUE(machine.violations.empty()) << machine.violations[0];
            }
        }
    }
    EXPECT_EQ(cases, 4 * (768 + 768 + 48 + 48));
}

}  // namespace
