// Critical errors (int 24h) on the simulated machine: the handler's table,
// write-protected and empty drives, and the close of file 1.
#include "platform/core_entry.h"
#include "sim_test.h"

namespace {

using namespace simtest;
using namespace dos;      // the critical-error codes and DOS error codes
using namespace runtime;  // the run-time errors
using palette::VCUT;
using sim::machine;

class Critical : public SimTest {};

Bytes convertible() { return pcx256(wide_palette(768)); }

constexpr uint16_t CHARACTER = dos::DEVICE_ATTRIBUTE_CHARACTER;
constexpr uint16_t BIT_7 = 0x0080;

struct Row {
    const char* what;
    uint8_t code;
    uint8_t ah;
    uint16_t attribute;
    uint16_t extended;  // 0: DOS's own (19 + code)
    uint8_t dos_major;
    int expected;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

// Every row of the handler's table, raised from inside the probe's create.
class CriticalRow : public SimTestOfCase<Row> {};

TEST_P(CriticalRow, RaisedFromTheProbesCreate) {
    const Row& r = GetParam();
    if (r.dos_major == 2) sim::set_version(2, 10);
    sim::inject(sim::critical_on(sim::SVC_CREATE_NEW, r.code, r.ah, r.attribute, r.extended));
    EXPECT_EQ(run_tool(VCUT, "NEW.PCX"), 1);
    EXPECT_EQ(error_of(), r.expected) << output();
    EXPECT_EQ(machine.critical_errors_delivered, 1);
    EXPECT_EQ(machine.calls_abandoned, 1);
    EXPECT_EQ(sim::count_calls(sim::SVC_DISK_RESET), r.code == dos::CRITICAL_WRITE_PROTECTED ? 1 : 0);
    EXPECT_EQ(sim::count_calls(sim::SVC_EXTENDED_ERROR), r.dos_major >= 3 ? 1 : 0);
    EXPECT_FALSE(sim::exists("C:\\NEW.PCX"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CriticalRow,
    ::testing::Values(
        Row{"sharing violation", CRITICAL_GENERAL_FAILURE, AH_DISK_READ, 0, ERROR_SHARING_VIOLATION, 5,
            PERMISSION_DENIED},
        Row{"lock violation", CRITICAL_GENERAL_FAILURE, AH_DISK_READ, 0, ERROR_LOCK_VIOLATION, 5, PERMISSION_DENIED},
        Row{"sharing decides before the code", CRITICAL_NOT_READY, AH_DISK_READ, 0, ERROR_SHARING_VIOLATION, 5,
            PERMISSION_DENIED},
        Row{"write-protected", CRITICAL_WRITE_PROTECTED, AH_DISK_WRITE, 0, 0, 5, PERMISSION_DENIED},
        Row{"unknown unit", CRITICAL_UNKNOWN_UNIT, AH_DISK_READ, 0, 0, 5, DEVICE_UNAVAILABLE},
        Row{"printer out of paper", CRITICAL_OUT_OF_PAPER, AH_DEVICE, CHARACTER, 0, 5, OUT_OF_PAPER},
        Row{"write fault", CRITICAL_WRITE_FAULT, AH_DISK_WRITE, 0, 0, 5, DEVICE_FAULT},
        Row{"drive not ready, disk", CRITICAL_NOT_READY, AH_DISK_READ, 0, 0, 5, DISK_NOT_READY},
        Row{"drive not ready, device", CRITICAL_NOT_READY, AH_DEVICE, CHARACTER, 0, 5, DEVICE_TIMEOUT},
        Row{"drive not ready, device with bit 7 of its attribute", CRITICAL_NOT_READY, AH_DEVICE, CHARACTER | BIT_7, 0,
            5, DISK_NOT_READY},
        Row{"unknown media, disk", CRITICAL_UNKNOWN_MEDIA, AH_DISK_READ, 0, 0, 5, DISK_MEDIA_ERROR},
        Row{"unknown media, device", CRITICAL_UNKNOWN_MEDIA, AH_DEVICE, CHARACTER, 0, 5, DEVICE_IO_ERROR},
        Row{"unknown media, device with bit 7", CRITICAL_UNKNOWN_MEDIA, AH_DEVICE, BIT_7, 0, 5, DISK_MEDIA_ERROR},
        Row{"seek error", CRITICAL_SEEK_ERROR, AH_DISK_READ, 0, 0, 5, DEVICE_IO_ERROR},
        Row{"general failure", CRITICAL_GENERAL_FAILURE, AH_DISK_READ, 0, 0, 5, DEVICE_IO_ERROR},
        Row{"read fault", CRITICAL_READ_FAULT, AH_DISK_READ, 0, 0, 5, DEVICE_IO_ERROR},
        Row{"DOS 2.10: no extended error to ask", CRITICAL_GENERAL_FAILURE, AH_DISK_READ, 0, ERROR_SHARING_VIOLATION, 2,
            DEVICE_IO_ERROR},
        Row{"DOS 2.10: write-protected", CRITICAL_WRITE_PROTECTED, AH_DISK_WRITE, 0, 0, 2, PERMISSION_DENIED}),
    case_name<Row>);

// The handler's own disk reset meets a critical error in turn: DOS is told
// to ignore that one, and the original error is reported.
TEST_F(Critical, FailingDiskReset) {
    machine.fail_disk_reset = true;
    sim::inject(sim::critical_on(sim::SVC_CREATE_NEW, CRITICAL_WRITE_PROTECTED, AH_DISK_WRITE));
    EXPECT_EQ(run_tool(VCUT, "NEW.PCX"), 1);
    EXPECT_EQ(error_of(), PERMISSION_DENIED);
    EXPECT_EQ(machine.critical_errors_delivered, 2);
    EXPECT_EQ(machine.calls_abandoned, 1);
}

// A write-protected disk: the existing file that needs converting stays as
// it was, the buffers are reset, "Permission denied"; a name that does not
// exist there is no quiet end but "Permission denied" too; a file that needs
// nothing stays quiet.
struct WriteProtectedCase {
    const char* what;
    const char* tail;
    uint8_t drive;  // current drive
    bool exists;
    bool needs_converting;
    int expected;  // 0: quiet
};
void PrintTo(const WriteProtectedCase& c, std::ostream* os) { *os << c.what; }

class WriteProtectedDisk : public SimTestOfCase<WriteProtectedCase> {};
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteProtectedDisk,
    ::testing::Values(WriteProtectedCase{"converting, by drive letter", "d:\\pic.pcx", 2, true, true,
                                         PERMISSION_DENIED},
                      WriteProtectedCase{"converting, on the current drive", "PIC.PCX", 3, true, true,
                                         PERMISSION_DENIED},
                      WriteProtectedCase{"name that does not exist", "D:NEW.PCX", 2, false, false, PERMISSION_DENIED},
                      WriteProtectedCase{"nothing to convert", "D:PIC.PCX", 2, true, false, 0}),
    case_name<WriteProtectedCase>);

TEST_P(WriteProtectedDisk, Outcome) {
    const WriteProtectedCase& c = GetParam();
    machine.current_drive = c.drive;
    const Bytes before = c.needs_converting ? convertible() : pcx256(narrow_palette(768));
    if (c.exists) sim::add_file("D:\\PIC.PCX", before);
    EXPECT_EQ(run_tool(VCUT, c.tail), c.expected ? 1 : 0);
    if (c.expected) {
        EXPECT_EQ(error_of(), c.expected) << output();
        // Once for the failing write, once more when putting the palette back fails too.
        EXPECT_GE(sim::count_calls(sim::SVC_DISK_RESET), 1);
    } else {
        EXPECT_EQ(output(), "");
    }
    if (c.exists) {
        EXPECT_EQ(sim::file_bytes("D:\\PIC.PCX"), before);
    }
    EXPECT_EQ(sim::files_on_drive('D').size(), c.exists ? 1u : 0u);
}

// A drive without a disk: the probe's create is the first touch, and the tool
// ends with "Disk not ready" without asking anybody.
class EmptyDrive : public SimTestOfCase<const char*> {};
INSTANTIATE_TEST_SUITE_P(Tails, EmptyDrive, ::testing::Values("A:PIC.PCX", "a:\\x\\pic.pcx"),
                         printed_name<const char*>);

TEST_P(EmptyDrive, NamedByItsLetter) {
    EXPECT_EQ(run_tool(VCUT, GetParam()), 1);
    EXPECT_EQ(error_of(), DISK_NOT_READY) << output();
    const auto creates = sim::calls_of(sim::SVC_CREATE_NEW);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(machine.critical_errors_delivered, 1);
}

TEST_F(Critical, EmptyCurrentDrive) {
    machine.current_drive = 0;
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), 1);
    EXPECT_EQ(error_of(), DISK_NOT_READY) << output();
}

// A critical error while file 1 is closed at the end of a run: the file is
// released before the report, and the end of the process does not close it
// again.
TEST_F(Critical, DuringTheCloseOfFile1) {
    const Bytes before = convertible();
    sim::add_file("C:\\PIC.PCX", before);
    sim::inject(sim::critical_on(sim::SVC_CLOSE, CRITICAL_WRITE_FAULT, AH_DISK_WRITE));
    EXPECT_EQ(run_tool(VCUT, "PIC.PCX"), 1);
    // The close comes before the completion report: the report of the
    // failure stands alone, and the palette is put back.
    EXPECT_EQ(error_of(), DEVICE_FAULT) << output();
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
    // The abandoned close, the one more close, then a close of the file
    // reopened to put the palette back for each of the two sectors the
    // palette lies in, all before the report.
    size_t closes = 0, report_starts = 0;
    size_t last_close = 0;
    for (size_t i = 0; i < machine.log.size(); ++i) {
        if (machine.log[i].service == sim::SVC_CLOSE) ++closes, last_close = i;
        if (machine.log[i].service == sim::SVC_DIRECT_CONSOLE && report_starts == 0) report_starts = i;
    }
    EXPECT_EQ(closes, 4u);
    EXPECT_LT(last_close, report_starts);
}

// The close of the file open_binary has just created.
TEST_F(Critical, DuringTheCloseOfACreatedFile) {
    run_core([] {
        sim::inject(sim::critical_on(sim::SVC_CLOSE, CRITICAL_WRITE_FAULT, AH_DISK_WRITE));
        runtime::open_binary(text_of("NEW.PCX"), 1);
    });
    EXPECT_EQ(error_of(), DEVICE_FAULT) << output();
    EXPECT_EQ(sim::count_calls(sim::SVC_CLOSE), 2);
    EXPECT_EQ(sim::count_calls(sim::SVC_OPEN), 1);
}

// The probe's close goes to DOS directly; a write-protect error there ends
// the tool with "Permission denied" like one in its create.
TEST_F(Critical, DuringTheProbesClose) {
    sim::inject(sim::critical_on(sim::SVC_CLOSE, CRITICAL_WRITE_PROTECTED, AH_DISK_WRITE));
    EXPECT_EQ(run_tool(VCUT, "NEW.PCX"), 1);
    EXPECT_EQ(error_of(), PERMISSION_DENIED) << output();
    // The probe's handle is not the file layer's: DOS closes it at the end of
    // the process.
    machine.exit.open_file_handles = 0;
}

// DOS may call int 24h again while it fails a call for the handler (a real
// kernel retries the write of the buffer that failed, and may then meet
// another error): the first error is the one raised.
TEST_F(Critical, FirstErrorOfAFailedCallStands) {
    run_core([] {
        const dos::CriticalError write_protected{AH_DISK_WRITE, CRITICAL_WRITE_PROTECTED, 0};
        const dos::CriticalError sector_not_found{AH_DISK_WRITE, CRITICAL_SECTOR_NOT_FOUND, 0};
        EXPECT_EQ(dos::critical_error_handler(write_protected), dos::CRITICAL_ABANDON);
        EXPECT_EQ(dos::critical_error_handler(sector_not_found), dos::CRITICAL_ABANDON);
        dos::critical_call_abandoned();
    });
    EXPECT_EQ(error_of(), PERMISSION_DENIED) << output();
    // The buffers DOS could not write are dropped once, after the call.
    EXPECT_EQ(sim::count_calls(sim::SVC_DISK_RESET), 1);
}

}  // namespace
