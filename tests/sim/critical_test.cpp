// Critical errors (int 24h) on the simulated machine: the handler's table,
// write-protected and empty drives, and the close of file 1.
#include "sim_test.h"

namespace {

using namespace simtest;
using palette::VCUT;
using sim::machine;

class Critical : public SimTest {};

Bytes convertible() { return pcx256(wide_palette(768)); }

struct Row {
    const char* what;
    uint8_t code;
    uint8_t ah;
    uint16_t attribute;
    uint16_t extended;  // 0: DOS's own (19 + code)
    uint8_t dos_major;
    int expected;
};

// Every row of the handler's table, raised from inside the probe's create.
TEST_F(Critical, EveryRowOfTheTable) {
    const Row rows[] = {
        {"sharing violation", 0x0C, 0x38, 0, 32, 5, 70},
        {"lock violation", 0x0C, 0x38, 0, 33, 5, 70},
        {"sharing decides before the code", 0x02, 0x38, 0, 32, 5, 70},
        {"write-protected", 0x00, 0x39, 0, 0, 5, 70},
        {"unknown unit", 0x01, 0x38, 0, 0, 5, 68},
        {"printer out of paper", 0x09, 0xB8, 0x8000, 0, 5, 27},
        {"write fault", 0x0A, 0x39, 0, 0, 5, 25},
        {"drive not ready, disk", 0x02, 0x38, 0, 0, 5, 71},
        {"drive not ready, device", 0x02, 0xB8, 0x8000, 0, 5, 24},
        {"drive not ready, device with bit 7 of its attribute", 0x02, 0xB8, 0x8080, 0, 5, 71},
        {"unknown media, disk", 0x07, 0x38, 0, 0, 5, 72},
        {"unknown media, device", 0x07, 0xB8, 0x8000, 0, 5, 57},
        {"unknown media, device with bit 7", 0x07, 0xB8, 0x0080, 0, 5, 72},
        {"seek error", 0x06, 0x38, 0, 0, 5, 57},
        {"general failure", 0x0C, 0x38, 0, 0, 5, 57},
        {"read fault", 0x0B, 0x38, 0, 0, 5, 57},
        {"DOS 2.10: no extended error to ask", 0x0C, 0x38, 0, 32, 2, 57},
        {"DOS 2.10: write-protected", 0x00, 0x39, 0, 0, 2, 70},
    };
    for (const Row& r : rows) {
        SetUp();
        if (r.dos_major == 2) sim::set_version(2, 10);
        sim::inject(sim::critical_on(sim::SVC_CREATE_NEW, r.code, r.ah, r.attribute, r.extended));
        EXPECT_EQ(run_tool(VCUT, "NEW.PCX"), 1) << r.what;
        EXPECT_EQ(error_of(), r.expected) << r.what << ": " << output();
        EXPECT_EQ(machine.critical_errors_delivered, 1) << r.what;
        EXPECT_EQ(machine.calls_abandoned, 1) << r.what;
        EXPECT_EQ(sim::count_calls(sim::SVC_DISK_RESET), r.code == 0 ? 1 : 0) << r.what;
        EXPECT_EQ(sim::count_calls(sim::SVC_EXTENDED_ERROR), r.dos_major >= 3 ? 1 : 0) << r.what;
        EXPECT_FALSE(sim::exists("C:\\NEW.PCX")) << r.what;
        TearDown();
    }
}

// The handler's own disk reset meets a critical error in turn: DOS is told
// to ignore that one, and the original error is reported.
TEST_F(Critical, FailingDiskReset) {
    machine.fail_disk_reset = true;
    sim::inject(sim::critical_on(sim::SVC_CREATE_NEW, 0x00, 0x39));
    EXPECT_EQ(run_tool(VCUT, "NEW.PCX"), 1);
    EXPECT_EQ(error_of(), 70);
    EXPECT_EQ(machine.critical_errors_delivered, 2);
    EXPECT_EQ(machine.calls_abandoned, 1);
}

// A write-protected disk: the existing file that needs converting stays as
// it was, the buffers are reset, error 70; a name that does not exist there
// is no quiet end but 70 too; a file that needs nothing stays quiet.
TEST_F(Critical, WriteProtectedDisk) {
    struct {
        const char* what;
        const char* tail;
        uint8_t drive;  // current drive
        bool exists;
        bool needs_converting;
        int expected;  // 0: quiet
    } cases[] = {
        {"converting, by drive letter", "d:\\pic.pcx", 2, true, true, 70},
        {"converting, on the current drive", "PIC.PCX", 3, true, true, 70},
        {"name that does not exist", "D:NEW.PCX", 2, false, false, 70},
        {"nothing to convert", "D:PIC.PCX", 2, true, false, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        machine.current_drive = c.drive;
        const Bytes before = c.needs_converting ? convertible() : pcx256(narrow_palette(768));
        if (c.exists) sim::add_file("D:\\PIC.PCX", before);
        EXPECT_EQ(run_tool(VCUT, c.tail), c.expected ? 1 : 0) << c.what;
        if (c.expected) {
            EXPECT_EQ(error_of(), c.expected) << c.what << ": " << output();
            // Once for the failing write, once more when putting the palette back fails too.
            EXPECT_GE(sim::count_calls(sim::SVC_DISK_RESET), 1) << c.what;
        } else {
            EXPECT_EQ(output(), "") << c.what;
        }
        if (c.exists) {
            EXPECT_EQ(sim::file_bytes("D:\\PIC.PCX"), before) << c.what;
        }
        EXPECT_EQ(sim::files_on_drive('D').size(), c.exists ? 1u : 0u) << c.what;
        TearDown();
    }
}

// A drive without a disk: the probe's create is the first touch, and the tool
// ends with 71 without asking anybody.
TEST_F(Critical, EmptyDrive) {
    for (const char* tail : {"A:PIC.PCX", "a:\\x\\pic.pcx"}) {
        SetUp();
        EXPECT_EQ(run_tool(VCUT, tail), 1);
        EXPECT_EQ(error_of(), 71) << output();
        const auto creates = sim::calls_of(sim::SVC_CREATE_NEW);
        ASSERT_EQ(creates.size(), 1u);
        EXPECT_EQ(machine.critical_errors_delivered, 1);
        TearDown();
    }
    SetUp();
    machine.current_drive = 0;
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), 1);
    EXPECT_EQ(error_of(), 71) << output();
}

// A critical error while file 1 is closed at the end of a run: the file is
// released before the report, and the end of the process does not close it
// again.
TEST_F(Critical, DuringTheCloseOfFile1) {
    const Bytes before = convertible();
    sim::add_file("C:\\PIC.PCX", before);
    sim::inject(sim::critical_on(sim::SVC_CLOSE, 0x0A, 0x39));
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), 1);
    // The close comes before the completion report: the report of the
    // failure stands alone, and the palette is put back.
    EXPECT_EQ(error_of(), 25) << output();
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
    // The abandoned close, the one more close, then the close of the file
    // reopened to put the palette back, all before the report.
    size_t closes = 0, report_starts = 0;
    size_t last_close = 0;
    for (size_t i = 0; i < machine.log.size(); ++i) {
        if (machine.log[i].service == sim::SVC_CLOSE) ++closes, last_close = i;
        if (machine.log[i].service == sim::SVC_DIRECT_CONSOLE && report_starts == 0) report_starts = i;
    }
    EXPECT_EQ(closes, 3u);
    EXPECT_LT(last_close, report_starts);
}

// The close of the file open_binary has just created, and the probe's close.
TEST_F(Critical, DuringOtherCloses) {
    run_core([] {
        sim::inject(sim::critical_on(sim::SVC_CLOSE, 0x0A, 0x39));
        runtime::open_binary(text_of("NEW.PCX"), 1);
    });
    EXPECT_EQ(error_of(), 25) << output();
    EXPECT_EQ(sim::count_calls(sim::SVC_CLOSE), 2);
    EXPECT_EQ(sim::count_calls(sim::SVC_OPEN), 1);

    // The probe's close goes to DOS directly; a write-protect error there ends
    // the tool with 70 like one in its create.
    SetUp();
    sim::inject(sim::critical_on(sim::SVC_CLOSE, 0x00, 0x39));
    EXPECT_EQ(run_tool(VCUT, "NEW.PCX"), 1);
    EXPECT_EQ(error_of(), 70) << output();
    // The probe's handle is not the file layer's: DOS closes it at the end of
    // the process.
    machine.exit.open_file_handles = 0;
}

}  // namespace

namespace {

// DOS may call int 24h again while it fails a call for the handler (a real
// kernel retries the write of the buffer that failed, and may then meet
// another error): the first error is the one raised.
TEST_F(Critical, FirstErrorOfAFailedCallStands) {
    run_core([] {
        const dos::CriticalError write_protected{0x39, 0x0000, 0};
        const dos::CriticalError sector_not_found{0x39, 0x0008, 0};
        EXPECT_EQ(dos::critical_error_handler(write_protected), dos::CRITICAL_ABANDON);
        EXPECT_EQ(dos::critical_error_handler(sector_not_found), dos::CRITICAL_ABANDON);
        dos::critical_call_abandoned();
    });
    EXPECT_EQ(error_of(), 70) << output();
    // The buffers DOS could not write are dropped once, after the call.
    EXPECT_EQ(sim::count_calls(sim::SVC_DISK_RESET), 1);
}

}  // namespace
