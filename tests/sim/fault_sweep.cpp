// The fault sweep: for each tool and a file it converts, a clean run is
// recorded; then the run is repeated once for every platform call N of the
// clean run and every kind of failure that call can meet, with only call N
// failing.  Every case must end with a report or normally, with the exit
// status of its end, with no file left open, no stray file, and the palette
// either untouched or fully converted.
#include <stdio.h>

#include <regex>

#include "sim_test.h"

namespace {

using namespace simtest;
using sim::machine;

struct Kind {
    const char* name;
    sim::Fault fault;  // `call` is set per case
};

std::vector<Kind> kinds() {
    std::vector<Kind> k;
    auto dos_error = [](dos::DosError e, uint16_t extended) {
        sim::Fault f;
        f.kind = sim::FAULT_DOS_ERROR;
        f.error = e;
        f.extended_error = extended;
        return f;
    };
    auto critical = [](uint8_t code, uint8_t ah, uint16_t attribute, uint16_t extended) {
        sim::Fault f;
        f.kind = sim::FAULT_CRITICAL;
        f.code = code;
        f.ah = ah;
        f.device_attribute = attribute;
        f.extended_error = extended;
        return f;
    };
    k.push_back({"DOS error 5", dos_error(5, 5)});
    k.push_back({"DOS error 5, sharing", dos_error(5, 32)});
    k.push_back({"DOS error 31", dos_error(31, 31)});
    k.push_back({"critical: write-protected", critical(0x00, 0x39, 0, 0)});
    k.push_back({"critical: unknown unit", critical(0x01, 0x38, 0, 0)});
    k.push_back({"critical: drive not ready", critical(0x02, 0x38, 0, 0)});
    k.push_back({"critical: device not ready", critical(0x02, 0xB8, 0x8000, 0)});
    k.push_back({"critical: unknown media", critical(0x07, 0x38, 0, 0)});
    k.push_back({"critical: out of paper", critical(0x09, 0xB8, 0x8000, 0)});
    k.push_back({"critical: write fault", critical(0x0A, 0x39, 0, 0)});
    k.push_back({"critical: general failure", critical(0x0C, 0x38, 0, 0)});
    k.push_back({"critical: sharing violation", critical(0x0C, 0x38, 0, 32)});
    sim::Fault short_write;
    short_write.kind = sim::FAULT_SHORT_WRITE;
    k.push_back({"short write", short_write});
    return k;
}

struct SweepTool {
    const palette::ToolVariant* variant;
    Bytes file;
};

std::string print_name(const ::testing::TestParamInfo<SweepTool>& info) {
    return info.param.variant->module_name;
}

void PrintTo(const SweepTool& tool, std::ostream* os) { *os << tool.variant->module_name; }

class FaultSweep : public ::testing::TestWithParam<SweepTool> {
protected:
    void prepare(bool console) {
        sim::reset();
        sim::set_version(dos_version.major, dos_version.minor);
        machine.stdout_redirected = machine.stdin_redirected = !console;
        machine.keys = {'k'};  // for the exit prompt
        sim::add_file("C:\\PIC.PCX", GetParam().file);
    }

    // One sweep, on the console or with both handles redirected.
    void sweep(bool console) {
        const palette::ToolVariant& v = *GetParam().variant;
        const Bytes before = GetParam().file;
        const Bytes after = converted(before, v);
        const std::string tail = "PIC.PCX";
        std::string field = v.module_name;
        field.resize(8, ' ');

        prepare(console);
        ASSERT_EQ(run_tool(v, tail), 0);
        ASSERT_EQ(sim::file_bytes("C:\\PIC.PCX"), after) << "the clean run converts";
        ASSERT_TRUE(machine.violations.empty());
        const std::vector<sim::Call> clean = machine.log;

        // What a screen or an output may show: nothing; the completion
        // report; a start-up message; or a fatal report alone and the prompt.
        const std::string nl = console ? "\n" : "\r\n";
        const std::string messages =
            "(Out of memory|Device timeout|Device fault|Out of paper|Bad file name or number|File not found|"
            "Bad file mode|File already open|Device I/O error|Disk full|Bad record number|Bad file name|"
            "Too many files|Device unavailable|Permission denied|Disk not ready|Disk-media error|"
            "Path/File access error|Path not found|Unprintable error)";
        const std::string word = std::regex_replace(std::string(v.completion_word), std::regex("\\."), "\\.");
        const std::string done = console ? "\nPIC\\.PCX" + word : "\r\nPIC\\.PCX" + word + "\r\n";
        const std::regex fatal(nl + messages + " in module " +
                               field + " at address [0-9A-F]{4}:[0-9A-F]{4}" +
                               (console ? "\n\nHit any key to return to system" : "\r\n"));
        const std::regex system_message(nl + "(DOS memory-arena error|Far heap corrupt|Out of memory)" +
                                        (console ? "" : "\r\n"));
        const std::regex converted_only(done);

        const std::vector<Kind> all = kinds();
        int cases = 0, reports = 0, quiet = 0, converted_runs = 0;
        for (const sim::Call& call : clean) {
            for (const Kind& kind : all) {
                if (!sim::eligible(call.service, kind.fault.kind)) continue;
                // Output to the standard handles has nowhere to report a
                // failure of its own; the sweep fails the file's calls.
                if ((call.service == sim::SVC_WRITE || call.service == sim::SVC_READ) && call.a < 5) continue;
                prepare(console);
                machine.logging = false;
                sim::Fault f = kind.fault;
                f.call = call.number;
                sim::inject(f);
                const uint8_t status = run_tool(v, tail);
                ++cases;
                const std::string where = std::string(v.module_name) + (console ? " (console)" : " (redirected)") +
                                          ": " + kind.name + " on call " + std::to_string(call.number) + " (" +
                                          sim::service_name(call.service) + ")";
                const std::string shown = console ? sim::screen_text() : output_of();
                const Bytes now = sim::file_bytes("C:\\PIC.PCX");

                ASSERT_TRUE(machine.exit.terminated) << where;
                ASSERT_EQ(machine.faults_fired, 1) << where;
                ASSERT_TRUE(machine.violations.empty()) << where << ": " << machine.violations[0];
                ASSERT_EQ(machine.exit.open_file_handles, 0) << where << ": a file left open";
                ASSERT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\PIC.PCX"}) << where;
                ASSERT_TRUE(now == before || now == after) << where << ": palette half converted";
                if (shown.empty()) {
                    ASSERT_EQ(status, 0) << where;
                    ASSERT_EQ(now, before) << where << ": changed without a word";
                    ++quiet;
                } else if (std::regex_match(shown, converted_only)) {
                    ASSERT_EQ(status, 0) << where;
                    ASSERT_EQ(now, after) << where;
                    ++converted_runs;
                } else if (std::regex_match(shown, system_message)) {
                    ASSERT_EQ(status, 1) << where;
                    ASSERT_EQ(now, before) << where;
                    ++reports;
                } else {
                    ASSERT_TRUE(std::regex_match(shown, fatal)) << where << ": \"" << shown << "\"";
                    ASSERT_EQ(status, 1) << where;
                    ASSERT_EQ(machine.keys_read, console ? 1 : 0) << where;
                    // The close comes before the completion report, and a
                    // failure up to its end puts the palette back.
                    ASSERT_EQ(now, before) << where << ": changed under a report";
                    ++reports;
                }
            }
        }
        printf("fault sweep %s %s on DOS %d.%02d: %zu calls in the clean run, %d cases: %d reports, %d quiet, %d converted\n",
               v.module_name, console ? "on the console" : "redirected", dos_version.major, dos_version.minor,
               clean.size(), cases, reports, quiet,
               converted_runs);
        EXPECT_GT(reports, 0);
    }

    static const std::string& output_of() { return machine.redirected_output; }

    dos::DosVersion dos_version{5, 0};
};

TEST_P(FaultSweep, OnTheConsole) { sweep(true); }
TEST_P(FaultSweep, Redirected) { sweep(false); }
INSTANTIATE_TEST_SUITE_P(Tools, FaultSweep,
                         ::testing::Values(SweepTool{&palette::VCUT, pcx256(wide_palette(768))},
                                           SweepTool{&palette::VWIDEN, pcx256(narrow_palette(768))},
                                           SweepTool{&palette::ECUT, pcx16(wide_palette(48))},
                                           SweepTool{&palette::EWIDENS, pcx16(narrow_palette(48))}),
                         print_name);

// Before DOS 3.0 there is no extended error: no failure path may ask for it
// (the machine records a violation if one does).  The 16-colour tools go
// through the same paths as the 256-colour ones in a fraction of the calls.
class FaultSweepOnDos210 : public FaultSweep {};
TEST_P(FaultSweepOnDos210, Redirected) {
    dos_version = dos::DosVersion{2, 10};
    sweep(false);
}
INSTANTIATE_TEST_SUITE_P(Tools, FaultSweepOnDos210,
                         ::testing::Values(SweepTool{&palette::ECUT, pcx16(wide_palette(48))},
                                           SweepTool{&palette::EWIDENS, pcx16(narrow_palette(48))}),
                         print_name);

}  // namespace

namespace {

// Not part of the sweep's failure kinds: DOS answers 3Dh with "file not found"
// only for a name that is not there.  When it does so for a file that is
// there (the file renamed away and back between the probe and the open, or a
// network redirector's answer), the file layer must not empty it: it creates
// with 5Bh, which refuses an existing file, and opens again.
TEST(FaultSweepFinding, OpenRefusedWithFileNotFoundKeepsTheFile) {
    sim::reset();
    machine.stdout_redirected = machine.stdin_redirected = true;
    const Bytes before = pcx256(wide_palette(768));
    sim::add_file("C:\\PIC.PCX", before);
    sim::inject(sim::dos_error_on(sim::SVC_OPEN, 2));
    run_tool(palette::VCUT, "PIC.PCX");
    const Bytes now = sim::file_bytes("C:\\PIC.PCX");
    EXPECT_TRUE(now == before || now == converted(before, palette::VCUT)) << "file now " << now.size() << " bytes";
}

}  // namespace

namespace {

// The same sweep over a run whose name does not exist, which exercises the
// probe: its create, its close and the deletion of what it created.  Such a
// run ends quietly with no file left, or with a report.  The design keeps two
// things after a report there: the empty file when the failure came after
// the create (its deletion refused, or its close abandoned); and when the
// probe's own close failed, reported or not, that handle, which is not the
// file layer's and which DOS closes when the process ends.
class ProbeSweep : public ::testing::TestWithParam<SweepTool> {};

TEST_P(ProbeSweep, EveryCallOfARunOnAMissingName) {
    const palette::ToolVariant& v = *GetParam().variant;
    auto prepare = [] {
        sim::reset();
        machine.stdout_redirected = machine.stdin_redirected = true;
        sim::add_file("C:\\OTHER.PCX", pcx256(wide_palette(768)));
    };
    prepare();
    ASSERT_EQ(run_tool(v, "new.pcx"), 0);
    ASSERT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\OTHER.PCX"});
    const std::vector<sim::Call> clean = machine.log;
    const std::vector<Kind> all = kinds();
    int cases = 0, reports = 0, quiet = 0;
    for (const sim::Call& call : clean) {
        for (const Kind& kind : all) {
            if (!sim::eligible(call.service, kind.fault.kind)) continue;
            if (call.service == sim::SVC_WRITE && call.a < 5) continue;
            prepare();
            machine.logging = false;
            sim::Fault f = kind.fault;
            f.call = call.number;
            sim::inject(f);
            const uint8_t status = run_tool(v, "new.pcx");
            ++cases;
            const std::string where = std::string(v.module_name) + ": " + kind.name + " on call " +
                                      std::to_string(call.number) + " (" + sim::service_name(call.service) + ")";
            ASSERT_TRUE(machine.violations.empty()) << where << ": " << machine.violations[0];
            ASSERT_EQ(sim::file_bytes("C:\\OTHER.PCX"), pcx256(wide_palette(768))) << where;
            std::vector<std::string> files = sim::files_on_drive('C');
            // The only close of this run is the probe's own.
            const bool probe_close_failed = call.service == sim::SVC_CLOSE;
            if (machine.redirected_output.empty()) {
                ASSERT_EQ(status, 0) << where;
                ASSERT_EQ(files, std::vector<std::string>{"C:\\OTHER.PCX"}) << where;
                ASSERT_EQ(machine.exit.open_file_handles, probe_close_failed ? 1 : 0) << where;
                ++quiet;
                continue;
            }
            const std::string& out = machine.redirected_output;
            const bool start_up_message = out == "\r\nDOS memory-arena error\r\n" ||
                                          out == "\r\nFar heap corrupt\r\n" || out == "\r\nOut of memory\r\n";
            ASSERT_TRUE(start_up_message || reported_error(out, v.module_name) != -1)
                << where << ": \"" << out << "\"";
            ASSERT_EQ(status, 1) << where;
            ++reports;
            const bool after_create = call.service == sim::SVC_CLOSE || call.service == sim::SVC_DELETE;
            if (after_create && files.size() == 2) {
                ASSERT_EQ(files[0], "C:\\NEW.PCX") << where;
                ASSERT_TRUE(sim::file_bytes("C:\\NEW.PCX").empty()) << where;
                files.erase(files.begin());
            }
            ASSERT_EQ(files, std::vector<std::string>{"C:\\OTHER.PCX"}) << where;
            ASSERT_EQ(machine.exit.open_file_handles, probe_close_failed ? 1 : 0) << where;
        }
    }
    printf("probe sweep %s: %zu calls in the clean run, %d cases: %d reports, %d quiet\n", v.module_name,
           clean.size(), cases, reports, quiet);
}

INSTANTIATE_TEST_SUITE_P(Tools, ProbeSweep,
                         ::testing::Values(SweepTool{&palette::VCUT, {}}, SweepTool{&palette::VWIDEN, {}},
                                           SweepTool{&palette::ECUT, {}}, SweepTool{&palette::EWIDENS, {}}),
                         print_name);

}  // namespace

namespace {

// From call N on, every call that can fail does (a disk that dies, a drive
// door opened for good).  No outcome of the palette can be promised then, but
// every run must still come to an end through 4Ch without asking the user,
// with status 1 after a report and 0 only after a normal or quiet end, and
// the end sequence must not go round for ever on closes that keep failing.
class PersistentSweep : public ::testing::TestWithParam<SweepTool> {};

TEST_P(PersistentSweep, EveryCallOnwards) {
    const palette::ToolVariant& v = *GetParam().variant;
    const Bytes before = GetParam().file;
    auto prepare = [&] {
        sim::reset();
        machine.stdout_redirected = machine.stdin_redirected = true;
        sim::add_file("C:\\PIC.PCX", before);
    };
    prepare();
    ASSERT_EQ(run_tool(v, "PIC.PCX"), 0);
    const std::vector<sim::Call> clean = machine.log;
    const std::string completion = std::string("\r\nPIC.PCX") + v.completion_word + "\r\n";
    std::vector<Kind> persistent;
    for (const Kind& k : kinds()) {
        if (k.fault.kind != sim::FAULT_SHORT_WRITE) persistent.push_back(k);
    }
    const std::regex reports("(\r\n[A-Z][^\r\n]*\r\n)+");
    int cases = 0;
    for (const sim::Call& call : clean) {
        for (const Kind& kind : persistent) {
            if (!sim::eligible(call.service, kind.fault.kind)) continue;
            prepare();
            machine.logging = false;
            machine.call_limit = 100000;
            sim::Fault f = kind.fault;
            f.call = call.number;
            f.persistent = true;
            sim::inject(f);
            const uint8_t status = run_tool(v, "PIC.PCX");
            ++cases;
            const std::string where = std::string(v.module_name) + ": " + kind.name + " from call " +
                                      std::to_string(call.number) + " (" + sim::service_name(call.service) + ")";
            ASSERT_TRUE(machine.violations.empty()) << where << ": " << machine.violations[0];
            ASSERT_TRUE(machine.exit.terminated) << where;
            const std::string& out = machine.redirected_output;
            if (status == 0) {
                // Standard output failing has nowhere to be reported: a part
                // of the completion report may be all that shows.
                ASSERT_EQ(completion.compare(0, out.size(), out), 0) << where << ": \"" << out << "\"";
            } else {
                ASSERT_EQ(status, 1) << where;
                // Standard output may fail as well: what reached it is a
                // part of the completion report at most, then one report or
                // more (one for each time the end sequence went round).
                bool explained = false;
                for (size_t k = 0; k <= std::min(out.size(), completion.size()) && !explained; ++k) {
                    explained = out.compare(0, k, completion, 0, k) == 0 &&
                                std::regex_match(out.substr(k), reports);
                }
                ASSERT_TRUE(explained) << where << ": \"" << out << "\"";
            }
            ASSERT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\PIC.PCX"}) << where;
        }
    }
    printf("persistent-fault sweep %s: %d cases\n", v.module_name, cases);
}

INSTANTIATE_TEST_SUITE_P(Tools, PersistentSweep,
                         ::testing::Values(SweepTool{&palette::ECUT, pcx16(wide_palette(48))},
                                           SweepTool{&palette::EWIDENS, pcx16(narrow_palette(48))}),
                         print_name);

}  // namespace
