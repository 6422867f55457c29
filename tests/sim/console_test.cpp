// The console, the fatal error report, start-up and the end of the process,
// on the simulated machine.
#include <regex>

#include "runtime/fatal_error.h"
#include "sim_test.h"

namespace {

using namespace simtest;
using palette::VCUT;
using palette::VWIDEN;
using sim::machine;

class Console : public SimTest {};

// Both standard handles on the console.
void on_console() {
    machine.stdout_redirected = false;
    machine.stdin_redirected = false;
}

// A tail of exactly n characters that names C:\PIC.PCX: "./" steps, the
// name, and one trailing blank when n - 7 is odd.
std::string tail_of_length(size_t n) {
    std::string tail;
    while (tail.size() + 7 + 2 <= n) tail += "./";
    tail += "PIC.PCX";
    if (tail.size() < n) tail += ' ';
    return tail;
}

std::string padded(const std::string& s, size_t width = 80) {
    std::string p = s.substr(0, std::min(s.size(), width));
    p.resize(width, ' ');
    return p;
}

Bytes convertible_256(bool narrow) { return pcx256(narrow ? wide_palette(768) : narrow_palette(768)); }

struct FitCase {
    const palette::ToolVariant* variant;
    size_t length;
    bool word_on_next_line;  // with W = 80
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.variant->module_name << " with a tail of " << c.length; }

// The fit test and the wrap: on the console (screen memory) and redirected.
class Fit : public SimTestOfCase<FitCase> {};
INSTANTIATE_TEST_SUITE_P(Tails, Fit,
                         ::testing::Values(FitCase{&VCUT, 71, false}, FitCase{&VCUT, 72, true},
                                           FitCase{&VWIDEN, 70, false}, FitCase{&VWIDEN, 71, true},
                                           FitCase{&VCUT, 80, true}, FitCase{&VCUT, 81, false},
                                           FitCase{&VCUT, 85, false}, FitCase{&VCUT, 126, false},
                                           FitCase{&VWIDEN, 126, false}),
                         printed_name<FitCase>);

// Redirected: no wrapping; the word moves to the next line whenever it does
// not fit behind the tail in 80 columns.
TEST_P(Fit, Redirected) {
    const FitCase& c = GetParam();
    const std::string tail = tail_of_length(c.length);
    const std::string word = c.variant->completion_word;
    ASSERT_EQ(tail.size(), c.length);
    sim::add_file("C:\\PIC.PCX", convertible_256(c.variant == &VCUT));
    EXPECT_EQ(run_tool(*c.variant, tail), 0);
    const bool redirected_break = c.length + word.size() > 80;
    EXPECT_EQ(output(), "\r\n" + tail + (redirected_break ? "\r\n" : "") + word + "\r\n");
    EXPECT_EQ(sim::screen_text(), "");
}

// Console: the tail wraps at column 80; the word is tested against the column
// where the tail ended.
TEST_P(Fit, OnTheConsole) {
    const FitCase& c = GetParam();
    const std::string tail = tail_of_length(c.length);
    const std::string word = c.variant->completion_word;
    on_console();
    sim::add_file("C:\\PIC.PCX", convertible_256(c.variant == &VCUT));
    EXPECT_EQ(run_tool(*c.variant, tail), 0);
    std::vector<std::string> rows = {""};
    for (size_t at = 0; at < tail.size(); at += 80) rows.push_back(tail.substr(at, 80));
    if (c.word_on_next_line) {
        rows.push_back(word);
    } else {
        rows.back() += word;
    }
    for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(sim::screen_row(int(r)), padded(rows[r])) << "row " << r;
    EXPECT_EQ(sim::screen_row(int(rows.size())), padded(""));
    EXPECT_EQ(machine.redirected_output, "");
    for (size_t col = 0; col < rows[1].size(); ++col) EXPECT_EQ(sim::screen_attribute(1, int(col)), 0x07);
    // The hardware cursor: hidden while writing, then at the console's
    // position (column 1 of the row after the report) with its old shape.
    EXPECT_EQ(machine.cursor_row, rows.size());
    EXPECT_EQ(machine.cursor_column, 0);
    EXPECT_EQ(machine.cursor_shape, 0x0607);
    const auto shapes = sim::calls_of(sim::SVC_VIDEO_CURSOR_SHAPE);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].a, 0x2707);
    // Positioned at each line end and once at the end, never per character.
    EXPECT_EQ(sim::count_calls(sim::SVC_VIDEO_CURSOR_POSITION), (c.word_on_next_line ? 3 : 2) + 1);
}

// 40 columns: W is 40 for the wrap and for the fit test, also redirected.
TEST_F(Console, FortyColumnsOnTheConsole) {
    const std::string tail = tail_of_length(45);
    on_console();
    sim::set_video_mode(1);
    sim::add_file("C:\\PIC.PCX", convertible_256(true));
    run_tool(VCUT, tail);
    EXPECT_EQ(sim::screen_row(1), tail.substr(0, 40));
    EXPECT_EQ(sim::screen_row(2), padded(tail.substr(40) + " demoted.", 40));
}

TEST_F(Console, FortyColumnsRedirected) {
    sim::set_video_mode(1);
    sim::add_file("C:\\PIC.PCX", convertible_256(true));
    run_tool(VCUT, tail_of_length(31));
    EXPECT_EQ(output(), "\r\n" + tail_of_length(31) + " demoted.\r\n");
    machine.redirected_output.clear();
    sim::add_file("C:\\PIC.PCX", convertible_256(true));
    run_tool(VCUT, tail_of_length(32));
    EXPECT_EQ(output(), "\r\n" + tail_of_length(32) + "\r\n demoted.\r\n");
}

// Started with the cursor on the bottom row: the console works on the row
// above it, scrolls the text window once at its first output and never
// touches the bottom row.
struct ScreenRows {
    uint8_t rows;
    bool answers;  // does the adapter answer 11h/30h
};
void PrintTo(const ScreenRows& c, std::ostream* os) { *os << int(c.rows) << (c.answers ? " rows" : " rows, not told"); }

class BottomRow : public SimTestOfCase<ScreenRows> {};
INSTANTIATE_TEST_SUITE_P(Screens, BottomRow,
                         ::testing::Values(ScreenRows{25, true}, ScreenRows{43, true}, ScreenRows{50, true},
                                           ScreenRows{50, false}),
                         printed_name<ScreenRows>);

TEST_P(BottomRow, ScrollsTheWindowAboveIt) {
    const ScreenRows& c = GetParam();
    on_console();
    sim::set_video_mode(3, c.rows);
    machine.adapter_answers_rows = c.answers;
    const int r = c.answers ? c.rows : 25;  // R as the console sees it
    for (int row = 0; row < c.rows; ++row) {
        const std::string mark = "ROW" + std::to_string(row);
        for (size_t i = 0; i < mark.size(); ++i) machine.cells[size_t(row) * 80 + i] = uint16_t(0x0700 | mark[i]);
    }
    sim::set_cursor(uint8_t(r - 1), 5);
    sim::add_file("C:\\PIC.PCX", convertible_256(true));
    run_tool(VCUT, "PIC.PCX");
    // Three scrolls: the first use, the empty line's end, the report's end.
    EXPECT_EQ(sim::screen_row(r - 1).substr(0, 8), "ROW" + std::to_string(r - 1) + std::string(8 - 3 - std::to_string(r - 1).size(), ' '))
        << "bottom row of " << r;
    EXPECT_EQ(sim::screen_row(r - 2), padded(""));
    EXPECT_EQ(sim::screen_row(r - 3), padded("PIC.PCX demoted."));
    EXPECT_EQ(sim::screen_row(r - 4), padded(""));
    EXPECT_EQ(sim::screen_row(r - 5).substr(0, 6), padded("ROW" + std::to_string(r - 2), 6)) << r;
    EXPECT_EQ(sim::screen_row(0).substr(0, 4), "ROW3");
    for (const sim::Call& s : sim::calls_of(sim::SVC_VIDEO_SCROLL_UP)) {
        EXPECT_EQ(s.a, r - 2) << "window rows 0 to R - 2";
        EXPECT_EQ(s.b, 79);
    }
    EXPECT_EQ(sim::count_calls(sim::SVC_VIDEO_SCROLL_UP), 3);
}

// The console starts where the hardware cursor is, behind a prompt left on
// the screen.
TEST_F(Console, StartsAtTheCursor) {
    on_console();
    const std::string prompt = "C:\\>vcut pic.pcx";
    for (size_t i = 0; i < prompt.size(); ++i) machine.cells[10 * 80 + i] = uint16_t(0x0700 | uint8_t(prompt[i]));
    sim::set_cursor(10, uint8_t(prompt.size()));
    sim::add_file("C:\\PIC.PCX", convertible_256(true));
    run_tool(VCUT, "pic.pcx");
    EXPECT_EQ(sim::screen_row(10), padded("C:\\>vcut pic.pcx"));
    EXPECT_EQ(sim::screen_row(11), padded("PIC.PCX demoted."));
    EXPECT_EQ(machine.cursor_row, 12);
    EXPECT_EQ(machine.cursor_column, 0);
}

// Graphics modes write with the BIOS at the cursor; mode 7 uses B000h.
class VideoMode : public SimTestOfCase<uint8_t> {};
INSTANTIATE_TEST_SUITE_P(Modes, VideoMode, ::testing::Values(uint8_t(0x12), uint8_t(7)),
                         [](const ::testing::TestParamInfo<uint8_t>& info) { return "mode_" + std::to_string(info.param); });

TEST_P(VideoMode, GraphicsAndMonochrome) {
    const uint8_t mode = GetParam();
    on_console();
    sim::set_video_mode(mode);
    sim::add_file("C:\\PIC.PCX", convertible_256(true));
    run_tool(VCUT, "pic.pcx");
    EXPECT_EQ(sim::screen_row(1), padded("PIC.PCX demoted.")) << int(mode);
    if (mode == 0x12) {
        EXPECT_EQ(sim::count_calls(sim::SVC_SCREEN_STORE), 0);
        EXPECT_EQ(sim::count_calls(sim::SVC_VIDEO_WRITE_CHAR), 16);
    }
}

// Every character wraps past column W, a control code too.
TEST_F(Console, EveryCharacterWraps) {
    on_console();
    run_core([] { runtime::print_text(text_of((std::string(80, 'x') + "\x07y").c_str())); });
    EXPECT_EQ(sim::screen_row(0), std::string(80, 'x'));
    EXPECT_EQ(sim::screen_row(1), padded("\x07y"));
}

// The report's one form, redirected: CR LF, the text, the location, CR LF.
struct ReportCase {
    int number;
    const char* module;
    const char* head;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.number << " in " << c.module; }

class Report : public SimTestOfCase<ReportCase> {};
INSTANTIATE_TEST_SUITE_P(
    Errors, Report,
    ::testing::Values(
        ReportCase{runtime::FILE_NOT_FOUND, "VCUT", "\r\nFile not found in module VCUT     at address "},
        ReportCase{runtime::FILE_NOT_FOUND, "VWIDEN", "\r\nFile not found in module VWIDEN   at address "},
        ReportCase{runtime::PATH_FILE_ACCESS_ERROR, "EWIDENS",
                   "\r\nPath/File access error in module EWIDENS  at address "},
        ReportCase{1, "ECUT", "\r\nUnprintable error in module ECUT     at address "},
        ReportCase{200, "VCUT", "\r\nUnprintable error in module VCUT     at address "},
        ReportCase{runtime::UNPRINTABLE_ERROR, "VCUT", "\r\nUnprintable error in module VCUT     at address "}),
    printed_name<ReportCase>);

TEST_P(Report, Bytes) {
    const ReportCase& c = GetParam();
    const std::regex address("[0-9A-F]{4}:[0-9A-F]{4}\r\n");
    EXPECT_EQ(run_core([&c] { runtime::raise_run_time_error(uint16_t(c.number)); }, c.module), 1);
    const std::string head = c.head;
    ASSERT_EQ(output().size(), head.size() + 11) << output();
    EXPECT_EQ(output().substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_match(output().substr(head.size()), address)) << output();
    EXPECT_EQ(sim::screen_text(), "");
}

// The address names the place that called the failing operation: the same
// for two runs of the same failure.
TEST_F(Console, ReportAddressFromRunToRun) {
    sim::inject(sim::dos_error_on(sim::SVC_DELETE, dos::ERROR_FILE_NOT_FOUND));
    run_tool(VCUT, "NEW.PCX");
    const std::string first = output();
    EXPECT_EQ(error_of(), runtime::FILE_NOT_FOUND);
    SetUp();
    sim::inject(sim::dos_error_on(sim::SVC_DELETE, dos::ERROR_FILE_NOT_FOUND));
    run_tool(VCUT, "NEW.PCX");
    EXPECT_EQ(output(), first);
}

// The texts the reports show.  The test oracles look texts up in the same
// table; this is the one place that holds them against the words a user reads.
TEST(Messages, TextOfEveryNumber) {
    const struct {
        int number;  // a run-time error, or a message code from 0x9800 on
        const char* text;
    } cases[] = {
        {7, "Out of memory"},
        {14, "Out of string space"},
        {24, "Device timeout"},
        {25, "Device fault"},
        {27, "Out of paper"},
        {52, "Bad file name or number"},
        {53, "File not found"},
        {54, "Bad file mode"},
        {55, "File already open"},
        {57, "Device I/O error"},
        {61, "Disk full"},
        {63, "Bad record number"},
        {64, "Bad file name"},
        {67, "Too many files"},
        {68, "Device unavailable"},
        {70, "Permission denied"},
        {71, "Disk not ready"},
        {72, "Disk-media error"},
        {75, "Path/File access error"},
        {76, "Path not found"},
        {255, "Unprintable error"},
        {1, "Unprintable error"},
        {runtime::message_code(75 + 1000), "Unprintable error"},
        {0x9800, "Requires DOS 2.10 or later"},
        {0x9802, "Out of memory"},
        {0x9803, "DOS memory-arena error"},
        {0x9804, "Far heap corrupt"},
    };
    for (const auto& c : cases) {
        const uint16_t code = c.number >= 0x9800 ? uint16_t(c.number) : runtime::message_code(uint16_t(c.number));
        EXPECT_STREQ(runtime::message_text(code), c.text) << c.number;
    }
}

// The exit prompt follows a numbered error only when both standard handles
// are the console; it empties the type-ahead and waits for one key.
class ExitPrompt : public SimTestOfCase<int> {};  // bit 0: input redirected, bit 1: output
INSTANTIATE_TEST_SUITE_P(Redirections, ExitPrompt, ::testing::Range(0, 4));

TEST_P(ExitPrompt, OnlyOnTheConsole) {
    const int redirect = GetParam();
    machine.stdin_redirected = redirect & 1;
    machine.stdout_redirected = redirect & 2;
    machine.typeahead = {'x', 'y'};
    machine.keys = {'k'};
    sim::inject(sim::dos_error_on(sim::SVC_DELETE, dos::ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(run_tool(VCUT, "NEW.PCX"), 1);
    const bool prompt = redirect == 0;
    EXPECT_EQ(machine.keys_read, prompt ? 1 : 0) << redirect;
    const std::string shown = machine.stdout_redirected ? output() : sim::screen_text();
    if (prompt) {
        const std::regex screen(
            "\nFile not found in module VCUT     at address [0-9A-F]{4}:[0-9A-F]{4}\n\nHit any key to return to "
            "system");
        EXPECT_TRUE(std::regex_match(shown, screen)) << shown;
        EXPECT_TRUE(machine.typeahead.empty());
        // The CR LF after the key comes last, right before the end.
        const auto& log = machine.log;
        size_t key = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log[i].service == sim::SVC_FLUSH_READ_KEY) key = i;
        }
        ASSERT_GT(key, 0u);
        EXPECT_EQ(log[key - 1].a, 'm');  // "...system"
        EXPECT_EQ(log[key + 1].a, '\r');
        EXPECT_EQ(log[key + 2].a, '\n');
    } else {
        EXPECT_EQ(shown.find("Hit any key"), std::string::npos) << redirect;
        EXPECT_EQ(machine.typeahead.size(), 2u);
    }
    if (machine.stdout_redirected) {
        EXPECT_EQ(sim::screen_text(), "");
    }
}

// Start-up by DOS version, redirected and on the console.
struct VersionCase {
    uint8_t major, minor;
    const char* output;  // nullptr: converts
    uint8_t status;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << "DOS " << int(c.major) << "." << int(c.minor); }

class DosVersion : public SimTestOfCase<std::tuple<bool, VersionCase>> {};
INSTANTIATE_TEST_SUITE_P(
    Versions, DosVersion,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(VersionCase{1, 0, "", 0}, VersionCase{1, 25, "", 0},
                                         VersionCase{2, 0, "\r\nRequires DOS 2.10 or later\r\n", 1},
                                         VersionCase{2, 9, "\r\nRequires DOS 2.10 or later\r\n", 1},
                                         VersionCase{2, 10, nullptr, 0}, VersionCase{3, 0, nullptr, 0},
                                         VersionCase{3, 30, nullptr, 0}, VersionCase{6, 22, nullptr, 0})),
    printed_name<DosVersion::ParamType>);

TEST_P(DosVersion, StartUp) {
    const auto& [console, c] = GetParam();
    if (console) on_console();
    sim::set_version(c.major, c.minor);
    const Bytes before = convertible_256(true);
    sim::add_file("C:\\PIC.PCX", before);
    const dos::InterruptVector int24 = machine.vectors[0x24];
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), c.status);
    EXPECT_EQ(machine.vectors[0x24], int24);
    const std::string shown = console ? sim::screen_text() : output();
    if (c.output) {
        std::string expected = c.output;
        if (console && !expected.empty()) expected = "\nRequires DOS 2.10 or later";
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
        EXPECT_EQ(machine.keys_read, 0);
    } else {
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), converted(before, VCUT));
    }
    if (c.major < 2) {
        EXPECT_EQ(machine.log.size(), 2u) << sim::format_log();  // 30h, then the end
    }
}

// DOS 2.10 has no extended error: a read-only file still gives "Path/File
// access error", and 59h is never asked (the machine records it if it is).
TEST_F(Console, Dos210WithoutExtendedError) {
    sim::set_version(2, 10);
    sim::add_file("C:\\PIC.PCX", convertible_256(true), dos::ATTRIBUTE_READ_ONLY);
    run_tool(VCUT, "PIC.PCX");
    EXPECT_EQ(error_of(), runtime::PATH_FILE_ACCESS_ERROR);
    EXPECT_EQ(sim::count_calls(sim::SVC_EXTENDED_ERROR), 0);
}

// What start-up changes is put back at every end; start-up failures give
// their message and no prompt.
struct StartUpCase {
    const char* what;
    void (*setup)();
    const char* message;  // nullptr: a normal run
};
void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.what; }

const StartUpCase START_UP_CASES[] = {
    {"normal", [] {}, nullptr},
    {"break was off", [] { machine.break_checking = 0; }, nullptr},
    {"fatal error", [] { sim::inject(sim::dos_error_on(sim::SVC_DELETE, dos::ERROR_FILE_NOT_FOUND)); }, nullptr},
    {"memory below the stack", [] { machine.memory = dos::ProgramMemory{0x8000, 0xF000}; }, "Out of memory"},
    {"resize refused", [] { sim::inject(sim::dos_error_on(sim::SVC_RESIZE, dos::ERROR_NOT_ENOUGH_MEMORY, 0, 2)); },
     "DOS memory-arena error"},
    {"arena destroyed", [] { sim::inject(sim::dos_error_on(sim::SVC_RESIZE, dos::ERROR_ARENA_TRASHED)); },
     "DOS memory-arena error"},
    {"other memory error", [] { sim::inject(sim::dos_error_on(sim::SVC_RESIZE, dos::ERROR_INVALID_BLOCK)); },
     "Far heap corrupt"},
};

class StartUpAndEnd : public SimTestOfCase<StartUpCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, StartUpAndEnd, ::testing::ValuesIn(START_UP_CASES), case_name<StartUpCase>);

TEST_P(StartUpAndEnd, SettingsPutBack) {
    const StartUpCase& c = GetParam();
    on_console();
    machine.keys = {'k'};
    c.setup();
    const uint8_t break_before = machine.break_checking;
    const dos::InterruptVector int24 = machine.vectors[0x24];
    sim::add_file("C:\\PIC.PCX", convertible_256(true));
    const uint8_t status = run_tool(VCUT, "PIC.PCX");
    EXPECT_EQ(machine.vectors[0x24], int24);
    EXPECT_EQ(machine.break_checking, break_before);
    EXPECT_EQ(machine.cursor_shape, 0x0607);
    if (c.message) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(sim::screen_text(), std::string("\n") + c.message);
        EXPECT_EQ(machine.keys_read, 0);
    } else {
        // While the run goes on, break checking is off.
        const auto sets = sim::calls_of(sim::SVC_SET_BREAK);
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0].a, 0);
        EXPECT_EQ(sets[1].a, break_before);
    }
}

// A failing close at the end reports itself and the end sequence starts
// again; the file is released by then, so nothing is closed a third time.
TEST_F(Console, EndSequenceAfterAFailingClose) {
    const Bytes before = convertible_256(true);
    sim::add_file("C:\\PIC.PCX", before);
    sim::add_file("C:\\OTHER.PCX", before);
    sim::inject(sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_INVALID_HANDLE, 0, 2));  // file 2's
    static bool second_open;
    run_core([] {
        runtime::open_binary(text_of("PIC.PCX"), 1);
        runtime::open_binary(text_of("OTHER.PCX"), 2);
        runtime::open_binary(text_of("OTHER.PCX"), 3);
        second_open = true;
        const uint16_t one_and_two[] = {1, 2};
        runtime::close_files(one_and_two, 2);  // 2's close is refused
    });
    ASSERT_TRUE(second_open);
    EXPECT_EQ(error_of(), runtime::PATH_FILE_ACCESS_ERROR) << output();
    EXPECT_EQ(machine.exit.status, 1);
    // 1 closed, 2 refused and closed once more, then the end closes 3.
    const auto closes = sim::calls_of(sim::SVC_CLOSE);
    ASSERT_EQ(closes.size(), 4u) << sim::format_log();
    EXPECT_EQ(closes[1].a, closes[2].a);
    EXPECT_NE(closes[3].a, closes[2].a);
}

// File 1 at the end of a converting run closes before the completion
// report: its refused close is the one report, and the palette is put back
// before it, closed again after each of its two sectors.
TEST_F(Console, EndSequenceAfterAFailingCloseOfFile1) {
    const Bytes before = convertible_256(true);
    sim::add_file("C:\\PIC.PCX", before);
    sim::inject(sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_INVALID_HANDLE));  // the probe closes nothing here
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), 1);
    EXPECT_EQ(error_of(), runtime::PATH_FILE_ACCESS_ERROR) << output();
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
    EXPECT_EQ(sim::count_calls(sim::SVC_CLOSE), 4);
}

}  // namespace
