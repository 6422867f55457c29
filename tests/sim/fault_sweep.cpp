// The fault sweeps.  A scenario names a tool, the files on the drive, the
// command tail, the console or redirected handles, the DOS version, the kinds
// of failure and whether a failure fires once or from its call on.  A clean
// run of the scenario is recorded; then the run is repeated for every platform
// call N of the clean run and every kind of failure that call can meet, with
// call N failing (and, when persistent, every eligible call after it).  One
// driver runs every case and holds what every case must show: the run ends
// through 4Ch, the planted fault fired, and the machine saw nothing DOS would
// not take.  A checker per scenario says which outcomes are allowed for it.
#include <stdio.h>
#include <string.h>

#include <regex>

#include "platform/core_entry.h"
#include "sim_test.h"

namespace palette {
// A tool's row as a test parameter shows it: its module name, not its address.
static void PrintTo(const ToolVariant* v, std::ostream* os) { *os << v->module_name; }
}  // namespace palette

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
    using namespace dos;
    k.push_back({"DOS error 5", dos_error(ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED)});
    k.push_back({"DOS error 5, sharing", dos_error(ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION)});
    k.push_back({"DOS error 31", dos_error(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE)});
    k.push_back({"critical: write-protected", critical(CRITICAL_WRITE_PROTECTED, AH_DISK_WRITE, 0, 0)});
    k.push_back({"critical: unknown unit", critical(CRITICAL_UNKNOWN_UNIT, AH_DISK_READ, 0, 0)});
    k.push_back({"critical: drive not ready", critical(CRITICAL_NOT_READY, AH_DISK_READ, 0, 0)});
    k.push_back({"critical: device not ready",
                 critical(CRITICAL_NOT_READY, AH_DEVICE, DEVICE_ATTRIBUTE_CHARACTER, 0)});
    k.push_back({"critical: unknown media", critical(CRITICAL_UNKNOWN_MEDIA, AH_DISK_READ, 0, 0)});
    k.push_back({"critical: out of paper",
                 critical(CRITICAL_OUT_OF_PAPER, AH_DEVICE, DEVICE_ATTRIBUTE_CHARACTER, 0)});
    k.push_back({"critical: write fault", critical(CRITICAL_WRITE_FAULT, AH_DISK_WRITE, 0, 0)});
    k.push_back({"critical: general failure", critical(CRITICAL_GENERAL_FAILURE, AH_DISK_READ, 0, 0)});
    k.push_back({"critical: sharing violation",
                 critical(CRITICAL_GENERAL_FAILURE, AH_DISK_READ, 0, ERROR_SHARING_VIOLATION)});
    sim::Fault short_write;
    short_write.kind = sim::FAULT_SHORT_WRITE;
    k.push_back({"short write", short_write});
    sim::Fault short_read;
    short_read.kind = sim::FAULT_SHORT_READ;
    k.push_back({"read of no byte", short_read});
    return k;
}

std::vector<Kind> kinds_without_short_writes() {
    std::vector<Kind> k;
    for (const Kind& kind : kinds()) {
        if (kind.fault.kind != sim::FAULT_SHORT_WRITE) k.push_back(kind);
    }
    return k;
}

// ---- Report texts, from the runtime's message table -----------------------------

std::string regex_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

// "(text|text|...)": the texts of the numbered run-time errors.
std::string numbered_messages() {
    std::string alternatives;
    for (uint16_t i = 0; i < runtime::MESSAGE_COUNT; ++i) {
        if (runtime::MESSAGES[i].code >= runtime::FIRST_SYSTEM_MESSAGE) continue;
        alternatives += (alternatives.empty() ? "" : "|") + regex_escaped(runtime::MESSAGES[i].text);
    }
    return "(" + alternatives + ")";
}

// The start-up messages a run on DOS 2.10 or later can give: every system
// message but the one about the DOS version.
std::vector<std::string> start_up_messages() {
    std::vector<std::string> texts;
    for (uint16_t i = 0; i < runtime::MESSAGE_COUNT; ++i) {
        const runtime::Message& m = runtime::MESSAGES[i];
        if (m.code >= runtime::FIRST_SYSTEM_MESSAGE && m.code != runtime::MESSAGE_REQUIRES_DOS_2_10) {
            texts.push_back(m.text);
        }
    }
    return texts;
}

// ---- The driver -------------------------------------------------------------------

struct Scenario {
    const palette::ToolVariant* variant;
    std::vector<std::pair<std::string, Bytes>> files;  // on the drive before each run
    std::string tail;
    bool console = false;
    dos::DosVersion version{5, 0};
    std::vector<Kind> kinds = ::kinds();
    bool persistent = false;
    // Output to the standard handles has nowhere to report a failure of its
    // own: unless this is set, only the other calls are failed.
    bool fail_standard_handles = false;
};

// One case as its checker sees it.
struct Run {
    std::string where;
    const sim::Call* call;
    uint8_t status;
    std::string shown;  // the screen on the console, else the redirected output
};

enum Outcome { QUIET, REPORTED, CONVERTED };
using Checker = std::function<void(const Run&, Outcome*)>;

struct Counts {
    size_t clean_calls = 0;
    int cases = 0, reports = 0, quiet = 0, converted = 0;
};

void prepare(const Scenario& s) {
    sim::reset();
    sim::set_version(s.version.major, s.version.minor);
    machine.stdout_redirected = machine.stdin_redirected = !s.console;
    machine.keys = {'k'};  // for the exit prompt
    for (const auto& [path, bytes] : s.files) sim::add_file(path, bytes);
}

std::string label(const Scenario& s) {
    return std::string(s.variant->module_name) + (s.console ? " (console)" : " (redirected)");
}

// The clean run: its status, and the calls it made.
std::vector<sim::Call> clean_run(const Scenario& s, uint8_t* status) {
    prepare(s);
    *status = run_tool(*s.variant, s.tail);
    EXPECT_TRUE(machine.violations.empty()) << label(s) << ": the clean run";
    return machine.log;
}

// Every case of the scenario, each checked by `check`; stops at the first case
// that fails.
Counts sweep(const Scenario& s, const std::vector<sim::Call>& clean, const Checker& check) {
    Counts n;
    n.clean_calls = clean.size();
    for (const sim::Call& call : clean) {
        for (const Kind& kind : s.kinds) {
            if (!sim::eligible(call.service, kind.fault.kind)) continue;
            const bool standard_transfer =
                (call.service == sim::SVC_WRITE || call.service == sim::SVC_READ) && call.a < 5;
            if (standard_transfer && !s.fail_standard_handles) continue;
            prepare(s);
            machine.logging = false;
            if (s.persistent) machine.call_limit = 100000;
            sim::Fault f = kind.fault;
            f.call = call.number;
            f.persistent = s.persistent;
            sim::inject(f);
            Run run;
            run.status = run_tool(*s.variant, s.tail);
            run.call = &call;
            run.where = label(s) + ": " + kind.name + (s.persistent ? " from call " : " on call ") +
                        std::to_string(call.number) + " (" + sim::service_name(call.service) + ")";
            run.shown = s.console ? sim::screen_text() : machine.redirected_output;
            ++n.cases;

            EXPECT_TRUE(machine.exit.terminated) << run.where;
            EXPECT_TRUE(s.persistent ? machine.faults_fired >= 1 : machine.faults_fired == 1) << run.where;
            for (const std::string& v : machine.violations) ADD_FAILURE() << run.where << ": " << v;
            Outcome outcome = QUIET;
            check(run, &outcome);
            if (::testing::Test::HasFailure()) return n;
            n.reports += outcome == REPORTED;
            n.quiet += outcome == QUIET;
            n.converted += outcome == CONVERTED;
        }
    }
    return n;
}

// ---- A file that the tool converts --------------------------------------------------

struct SweepTool {
    const palette::ToolVariant* variant;
    Bytes file;
};

std::string print_name(const ::testing::TestParamInfo<SweepTool>& info) {
    return info.param.variant->module_name;
}

void PrintTo(const SweepTool& tool, std::ostream* os) { *os << tool.variant->module_name; }

const char* const PICTURE = "C:\\PIC.PCX";

// Each case ends with a report or quietly, with the exit status of its end,
// nothing left open, no stray file, and the palette untouched or fully
// converted.
Checker converting_run(const Scenario& s) {
    const palette::ToolVariant& v = *s.variant;
    const Bytes before = s.files[0].second;
    const Bytes after = converted(before, v);
    std::string field = v.module_name;
    field.resize(8, ' ');

    // What a screen or an output may show: nothing; the completion report; a
    // start-up message; or a fatal report alone and the prompt.
    const bool console = s.console;
    const std::string nl = console ? "\n" : "\r\n";
    const std::string done = (console ? "\nPIC\\.PCX" : "\r\nPIC\\.PCX") + regex_escaped(v.completion_word) +
                             (console ? "" : "\r\n");
    const std::regex fatal(nl + numbered_messages() +
                           " in module " + field + " at address [0-9A-F]{4}:[0-9A-F]{4}" +
                           (console ? "\n\nHit any key to return to system" : "\r\n"));
    std::string start_up;
    for (const std::string& text : start_up_messages()) start_up += (start_up.empty() ? "" : "|") + regex_escaped(text);
    const std::regex system_message(nl + "(" + start_up + ")" + (console ? "" : "\r\n"));
    const std::regex converted_only(done);

    return [=](const Run& run, Outcome* outcome) {
        const Bytes now = sim::file_bytes(PICTURE);
        ASSERT_EQ(machine.exit.open_file_handles, 0) << run.where << ": a file left open";
        ASSERT_EQ(sim::files_on_drive('C'), std::vector<std::string>{PICTURE}) << run.where;
        ASSERT_TRUE(now == before || now == after) << run.where << ": palette half converted";
        if (run.shown.empty()) {
            ASSERT_EQ(run.status, 0) << run.where;
            ASSERT_EQ(now, before) << run.where << ": changed without a word";
            *outcome = QUIET;
        } else if (std::regex_match(run.shown, converted_only)) {
            ASSERT_EQ(run.status, 0) << run.where;
            ASSERT_EQ(now, after) << run.where;
            *outcome = CONVERTED;
        } else if (std::regex_match(run.shown, system_message)) {
            ASSERT_EQ(run.status, 1) << run.where;
            ASSERT_EQ(now, before) << run.where;
            *outcome = REPORTED;
        } else {
            ASSERT_TRUE(std::regex_match(run.shown, fatal)) << run.where << ": \"" << run.shown << "\"";
            ASSERT_EQ(run.status, 1) << run.where;
            ASSERT_EQ(machine.keys_read, console ? 1 : 0) << run.where;
            // The close comes before the completion report, and a failure up
            // to its end puts the palette back.
            ASSERT_EQ(now, before) << run.where << ": changed under a report";
            *outcome = REPORTED;
        }
    };
}

class FaultSweep : public ::testing::TestWithParam<SweepTool> {
protected:
    void sweep_converting_run(bool console, dos::DosVersion version = {5, 0}) {
        Scenario s;
        s.variant = GetParam().variant;
        s.files = {{PICTURE, GetParam().file}};
        s.tail = "PIC.PCX";
        s.console = console;
        s.version = version;
        uint8_t status = 0;
        const std::vector<sim::Call> clean = clean_run(s, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(sim::file_bytes(PICTURE), converted(GetParam().file, *s.variant)) << "the clean run converts";
        const Counts n = sweep(s, clean, converting_run(s));
        printf("fault sweep %s %s on DOS %d.%02d: %zu calls in the clean run, %d cases: %d reports, %d quiet, %d converted\n",
               s.variant->module_name, console ? "on the console" : "redirected", version.major, version.minor,
               n.clean_calls, n.cases, n.reports, n.quiet, n.converted);
        EXPECT_GT(n.reports, 0);
    }
};

TEST_P(FaultSweep, OnTheConsole) { sweep_converting_run(true); }
TEST_P(FaultSweep, Redirected) { sweep_converting_run(false); }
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
TEST_P(FaultSweepOnDos210, Redirected) { sweep_converting_run(false, dos::DosVersion{2, 10}); }
INSTANTIATE_TEST_SUITE_P(Tools, FaultSweepOnDos210,
                         ::testing::Values(SweepTool{&palette::ECUT, pcx16(wide_palette(48))},
                                           SweepTool{&palette::EWIDENS, pcx16(narrow_palette(48))}),
                         print_name);

// Not part of the sweep's failure kinds: DOS answers 3Dh with "file not found"
// only for a name that is not there.  When it does so for a file that is
// there (the file renamed away and back between the probe and the open, or a
// network redirector's answer), the file layer must not empty it: it creates
// with 5Bh, which refuses an existing file, and opens again.
TEST(FaultSweepFinding, OpenRefusedWithFileNotFoundKeepsTheFile) {
    sim::reset();
    machine.stdout_redirected = machine.stdin_redirected = true;
    const Bytes before = pcx256(wide_palette(768));
    sim::add_file(PICTURE, before);
    sim::inject(sim::dos_error_on(sim::SVC_OPEN, dos::ERROR_FILE_NOT_FOUND));
    run_tool(palette::VCUT, "PIC.PCX");
    const Bytes now = sim::file_bytes(PICTURE);
    EXPECT_TRUE(now == before || now == converted(before, palette::VCUT)) << "file now " << now.size() << " bytes";
}

// ---- A name that does not exist -------------------------------------------------------

// A run on a missing name exercises the probe: its create, its close and the
// deletion of what it created.  Such a run ends quietly with no file left, or
// with a report.  The design keeps two things after a report there: the
// empty file when the failure came after the create (its deletion refused, or
// its close abandoned); and when the probe's own close failed, reported or
// not, that handle, which is not the file layer's and which DOS closes when
// the process ends.
Checker run_on_a_missing_name(const Scenario& s) {
    const Bytes other = s.files[0].second;
    const char* module = s.variant->module_name;
    return [=](const Run& run, Outcome* outcome) {
        ASSERT_EQ(sim::file_bytes("C:\\OTHER.PCX"), other) << run.where;
        std::vector<std::string> files = sim::files_on_drive('C');
        // The only close of this run is the probe's own.
        const bool probe_close_failed = run.call->service == sim::SVC_CLOSE;
        ASSERT_EQ(machine.exit.open_file_handles, probe_close_failed ? 1 : 0) << run.where;
        const std::string& out = run.shown;
        if (out.empty()) {
            ASSERT_EQ(run.status, 0) << run.where;
            ASSERT_EQ(files, std::vector<std::string>{"C:\\OTHER.PCX"}) << run.where;
            *outcome = QUIET;
            return;
        }
        bool start_up_message = false;
        for (const std::string& text : start_up_messages()) start_up_message |= out == "\r\n" + text + "\r\n";
        ASSERT_TRUE(start_up_message || reported_error(out, module) != -1) << run.where << ": \"" << out << "\"";
        ASSERT_EQ(run.status, 1) << run.where;
        const bool after_create = run.call->service == sim::SVC_CLOSE || run.call->service == sim::SVC_DELETE;
        if (after_create && files.size() == 2) {
            ASSERT_EQ(files[0], "C:\\NEW.PCX") << run.where;
            ASSERT_TRUE(sim::file_bytes("C:\\NEW.PCX").empty()) << run.where;
            files.erase(files.begin());
        }
        ASSERT_EQ(files, std::vector<std::string>{"C:\\OTHER.PCX"}) << run.where;
        *outcome = REPORTED;
    };
}

class ProbeSweep : public ::testing::TestWithParam<const palette::ToolVariant*> {};

TEST_P(ProbeSweep, EveryCallOfARunOnAMissingName) {
    Scenario s;
    s.variant = GetParam();
    s.files = {{"C:\\OTHER.PCX", pcx256(wide_palette(768))}};
    s.tail = "new.pcx";
    uint8_t status = 0;
    const std::vector<sim::Call> clean = clean_run(s, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\OTHER.PCX"});
    const Counts n = sweep(s, clean, run_on_a_missing_name(s));
    printf("probe sweep %s: %zu calls in the clean run, %d cases: %d reports, %d quiet\n", s.variant->module_name,
           n.clean_calls, n.cases, n.reports, n.quiet);
}

INSTANTIATE_TEST_SUITE_P(Tools, ProbeSweep,
                         ::testing::Values(&palette::VCUT, &palette::VWIDEN, &palette::ECUT, &palette::EWIDENS),
                         [](const ::testing::TestParamInfo<const palette::ToolVariant*>& info) {
                             return std::string(info.param->module_name);
                         });

// ---- Persistent failures ------------------------------------------------------------

// From call N on, every call that can fail does (a disk that dies, a drive
// door opened for good).  No outcome of the palette can be promised then, but
// every run must still come to an end through 4Ch without asking the user,
// with status 1 after a report and 0 only after a normal or quiet end, and
// the end sequence must not go round for ever on closes that keep failing.
Checker run_with_a_failing_disk(const Scenario& s) {
    const std::string completion = std::string("\r\nPIC.PCX") + s.variant->completion_word + "\r\n";
    const std::regex reports("(\r\n[A-Z][^\r\n]*\r\n)+");
    return [=](const Run& run, Outcome* outcome) {
        const std::string& out = run.shown;
        if (run.status == 0) {
            // Standard output failing has nowhere to be reported: a part of
            // the completion report may be all that shows.
            ASSERT_EQ(completion.compare(0, out.size(), out), 0) << run.where << ": \"" << out << "\"";
            *outcome = out.empty() ? QUIET : CONVERTED;
        } else {
            ASSERT_EQ(run.status, 1) << run.where;
            // Standard output may fail as well: what reached it is a part of
            // the completion report at most, then one report or more (one for
            // each time the end sequence went round).
            bool explained = false;
            for (size_t k = 0; k <= std::min(out.size(), completion.size()) && !explained; ++k) {
                explained = out.compare(0, k, completion, 0, k) == 0 && std::regex_match(out.substr(k), reports);
            }
            ASSERT_TRUE(explained) << run.where << ": \"" << out << "\"";
            *outcome = REPORTED;
        }
        ASSERT_EQ(sim::files_on_drive('C'), std::vector<std::string>{PICTURE}) << run.where;
    };
}

class PersistentSweep : public ::testing::TestWithParam<SweepTool> {};

TEST_P(PersistentSweep, EveryCallOnwards) {
    Scenario s;
    s.variant = GetParam().variant;
    s.files = {{PICTURE, GetParam().file}};
    s.tail = "PIC.PCX";
    s.kinds = kinds_without_short_writes();
    s.persistent = true;
    s.fail_standard_handles = true;
    uint8_t status = 0;
    const std::vector<sim::Call> clean = clean_run(s, &status);
    ASSERT_EQ(status, 0);
    const Counts n = sweep(s, clean, run_with_a_failing_disk(s));
    printf("persistent-fault sweep %s: %d cases\n", s.variant->module_name, n.cases);
}

INSTANTIATE_TEST_SUITE_P(Tools, PersistentSweep,
                         ::testing::Values(SweepTool{&palette::ECUT, pcx16(wide_palette(48))},
                                           SweepTool{&palette::EWIDENS, pcx16(narrow_palette(48))}),
                         print_name);

}  // namespace
