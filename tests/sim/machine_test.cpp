// The simulated DOS machine itself: the DOS behaviour the core's tests lean on.
#include <gtest/gtest.h>
#include <string.h>

#include "platform/core_entry.h"
#include "platform/sim/sim_machine.h"

// A stand-in for the runtime's int 24h handling: answers as told and records
// what DOS handed it.
namespace {
// These tests call the dos:: services directly, then check both the error code returned and the
// state left in the shared `machine`. Each test starts from a reset machine and must end with no
// recorded violation, so a test that provokes one on purpose counts it and clears it. Critical
// errors come back through the handler below, which replies with `g_answer` and keeps what it was
// given for later checks. A body that ends the program goes through run(), whose result is the
// exit status. Many steps build on files, handles and call counts left by earlier ones, so their
// order matters.
dos::CriticalAction g_answer = dos::CRITICAL_ABANDON;
// Keeps its value until the next critical error and is not cleared in SetUp, so read it only after
// a step that is known to enter the handler.
dos::CriticalError g_seen{};
// Lives outside the simulated machine: a test that calls reset() half way must zero this itself.
int g_entries = 0;
}  // namespace

namespace dos {
// Copies the error before answering, so a test can examine it even when the answer abandons the
// call.
CriticalAction critical_error_handler(const CriticalError& error) {
    ++g_entries;
    g_seen = error;
    return g_answer;
}
// Ends the program with 99, a status no test body asks for itself. A run() that yields 99
// therefore went through the abandoned path, while 0 would mean that the service had returned.
void critical_call_abandoned() { terminate_process(99); }
}  // namespace dos

namespace {

using namespace sim;

class Machine : public ::testing::Test {
protected:
    void SetUp() override {
        reset();
        g_answer = dos::CRITICAL_ABANDON;
        g_entries = 0;
    }
    // The message is evaluated only when the expectation fails, so `violations[0]` is not touched
    // on an empty list.
    void TearDown() override { EXPECT_TRUE(machine.violations.empty()) << machine.violations[0]; }
    // Called again after a reset() in mid-test, before the next critical error is expected.
    void take_int24() { dos::set_interrupt_vector(0x24, dos::critical_error_entry()); }
};

// Pins the naming rules through create: letters are raised, blanks at the end of either field go,
// blanks inside stay, and the fields are cut to 8 and 3, so ABCDEFGHIJKL.PCXX becomes
// ABCDEFGH.PCX. A wildcard, a second dot or ".." above the root gives path not found; the name of
// an existing directory gives access denied.
TEST_F(Machine, NamesResolveAsDos) {
    add_directory("C:\\ART");
    add_directory("C:\\ART\\OLD");
    struct Case {
        const char* name;
        // Relative to the root and without a drive; empty means the root itself.
        const char* cwd;  // current directory of C:
        dos::DosError error;
        const char* file;  // the file the create made
    } cases[] = {
        {"pic.pcx", "", 0, "C:\\PIC.PCX"},
        {"PIC.PCX ", "", 0, "C:\\PIC.PCX"},
        {"PIC .PCX", "", 0, "C:\\PIC.PCX"},
        {"c:/art/Pic.Pcx", "", 0, "C:\\ART\\PIC.PCX"},
        {"OLD\\..\\.\\PIC.PCX", "ART", 0, "C:\\ART\\PIC.PCX"},
        {"..\\PIC.PCX", "ART\\OLD", 0, "C:\\ART\\PIC.PCX"},
        {"LONGNAMEX", "", 0, "C:\\LONGNAME"},
        {"ABCDEFGHIJKL.PCXX", "", 0, "C:\\ABCDEFGH.PCX"},
        {"MY ART", "", 0, "C:\\MY ART"},
        {"..\\PIC.PCX", "", dos::ERROR_PATH_NOT_FOUND, nullptr},
        {"NODIR\\PIC.PCX", "", dos::ERROR_PATH_NOT_FOUND, nullptr},
        {"E:PIC.PCX", "", dos::ERROR_PATH_NOT_FOUND, nullptr},
        {"PIC?.PCX", "", dos::ERROR_PATH_NOT_FOUND, nullptr},
        {"*.PCX", "", dos::ERROR_PATH_NOT_FOUND, nullptr},
        {"A.B.C", "", dos::ERROR_PATH_NOT_FOUND, nullptr},
        {"PI+C", "", dos::ERROR_PATH_NOT_FOUND, nullptr},
        {"ART", "", dos::ERROR_ACCESS_DENIED, nullptr},
        {"ART\\OLD", "", dos::ERROR_ACCESS_DENIED, nullptr},
        {"C:\\", "", dos::ERROR_ACCESS_DENIED, nullptr},
    };
    for (const Case& c : cases) {
        // Several rows make the same C:\PIC.PCX, and create_new_file needs the name to be free, so
        // each row starts over.
        reset();
        add_directory("C:\\ART");
        add_directory("C:\\ART\\OLD");
        // Drives count from A: as 0, so 2 is C:.
        machine.drives[2].current_directory.clear();
        if (*c.cwd) {
            std::string cwd = c.cwd;
            size_t at;
            // The current directory is held as one entry per level. "ART\OLD" pushes "ART" here
            // and leaves "OLD" for the push after the loop.
            while ((at = cwd.find('\\')) != std::string::npos) {
                machine.drives[2].current_directory.push_back(cwd.substr(0, at));
                cwd = cwd.substr(at + 1);
            }
            machine.drives[2].current_directory.push_back(cwd);
        }
        uint16_t handle = 0;
        EXPECT_EQ(dos::create_new_file(c.name, 0, &handle), c.error) << c.name;
        if (c.file) {
            EXPECT_TRUE(exists(c.file)) << c.name << " -> " << c.file;
            EXPECT_EQ(dos::close_handle(handle), 0);
        }
    }
}

TEST_F(Machine, HandlesPointersAndAccess) {
    add_file("C:\\A.BIN", {1, 2, 3});
    add_file("C:\\RO.BIN", {9}, dos::ATTRIBUTE_READ_ONLY);
    uint16_t h = 0, moved = 0;
    uint32_t pointer = 0;
    uint8_t byte = 0;
    ASSERT_EQ(dos::open_file("A.BIN", dos::ACCESS_READ_WRITE, &h), 0);
    // Handles 0 to 4 are the standard ones, so the first file opened gets 5.
    EXPECT_EQ(h, 5);
    EXPECT_EQ(dos::move_pointer(h, dos::SEEK_FROM_END, 0, &pointer), 0);
    EXPECT_EQ(pointer, 3u);
    byte = 7;
    // Moving beyond the end is allowed and does not itself fail. The write at 5 then extends the
    // 3-byte file, and the gap at offsets 3 and 4 reads as zeros.
    EXPECT_EQ(dos::move_pointer(h, dos::SEEK_FROM_START, 5, &pointer), 0);
    EXPECT_EQ(dos::write_handle(h, &byte, 1, &moved), 0);
    EXPECT_EQ(file_bytes("C:\\A.BIN"), (std::vector<uint8_t>{1, 2, 3, 0, 0, 7}));
    // The pointer is now at the end of the file: a read there is no error, it just moves 0 bytes.
    EXPECT_EQ(dos::read_handle(h, &byte, 1, &moved), 0);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(dos::close_handle(h), 0);
    EXPECT_EQ(dos::close_handle(h), dos::ERROR_INVALID_HANDLE);

    // The read-only attribute is enforced at the open for both modes that write; a read-only open
    // succeeds, and the later write is refused through the handle's mode.
    EXPECT_EQ(dos::open_file("RO.BIN", dos::ACCESS_READ_WRITE, &h), dos::ERROR_ACCESS_DENIED);
    EXPECT_EQ(dos::open_file("RO.BIN", dos::ACCESS_WRITE, &h), dos::ERROR_ACCESS_DENIED);
    ASSERT_EQ(dos::open_file("RO.BIN", dos::ACCESS_READ, &h), 0);
    EXPECT_EQ(dos::write_handle(h, &byte, 1, &moved), dos::ERROR_ACCESS_DENIED);
    EXPECT_EQ(dos::delete_file("RO.BIN"), dos::ERROR_ACCESS_DENIED);
    EXPECT_EQ(dos::close_handle(h), 0);
    EXPECT_EQ(dos::open_file("NONE.BIN", 0, &h), dos::ERROR_FILE_NOT_FOUND);
    // A missing directory is told apart from a missing file in a directory that exists.
    EXPECT_EQ(dos::open_file("X\\NONE.BIN", 0, &h), dos::ERROR_PATH_NOT_FOUND);

    // 15 handles above the five standard ones, then error 4.
    int opened = 0;
    while (dos::open_file("A.BIN", 0, &h) == 0) ++opened;
    EXPECT_EQ(opened, 15);
    EXPECT_EQ(dos::open_file("A.BIN", 0, &h), dos::ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(open_file_handles(), 15);

    // Another program holding the file: access denied, extended error 32.
    machine.shared_elsewhere.push_back("C:\\A.BIN");
    // The extended error call needs DOS 3.0 or later; on an older version it would be recorded as
    // a violation.
    set_version(3, 30);
    EXPECT_EQ(dos::open_file("A.BIN", 0, &h), dos::ERROR_ACCESS_DENIED);
    EXPECT_EQ(dos::get_extended_error(), dos::ERROR_SHARING_VIOLATION);
}

TEST_F(Machine, FindMatchesEightThreeFieldsOnASnapshot) {
    add_file("C:\\A.TMP", {});
    add_file("C:\\B.TMP", {});
    add_file("C:\\NOEXT", {});
    add_file("C:\\H.TMP", {}, dos::ATTRIBUTE_HIDDEN);
    add_file("C:\\R.TMP", {}, dos::ATTRIBUTE_READ_ONLY);
    add_directory("C:\\D.TMP");
    dos::FindRecord record;
    // Both find calls deliver their result into `record`, so it has to stay alive for as long as
    // the searches go on.
    dos::set_transfer_address(&record);
    // Returns the names found and deletes each one during the search. The later calls see what the
    // earlier ones left, so their order is part of the test.
    auto all = [&](const char* pattern) {
        std::vector<std::string> names;
        for (dos::DosError e = dos::find_first(pattern, 0); e == 0; e = dos::find_next()) {
            names.push_back(reinterpret_cast<const char*>(record.bytes + dos::FIND_NAME_OFFSET));
            // The result is ignored: deleting R.TMP fails because it is read-only, and the test
            // counts on it surviving.
            dos::delete_file(names.back().c_str());  // deleting while searching
        }
        return names;
    };
    // "*" fills only the name field and leaves the extension blank, so it matches NOEXT and none
    // of the .TMP files.
    EXPECT_EQ(all("*"), (std::vector<std::string>{"NOEXT"}));
    // With attribute 0 the hidden H.TMP and the directory D.TMP are passed over, but read-only
    // R.TMP is still found.
    EXPECT_EQ(all("?.TMP"), (std::vector<std::string>{"A.TMP", "B.TMP", "R.TMP"}));
    EXPECT_EQ(all("*.TMP"), (std::vector<std::string>{"R.TMP"}));  // read-only: found, not deleted
    EXPECT_EQ(dos::find_first("*.XYZ", 0), dos::ERROR_NO_MORE_FILES);
    EXPECT_EQ(dos::find_first("*.*", dos::ATTRIBUTE_HIDDEN | dos::ATTRIBUTE_DIRECTORY), 0);
    EXPECT_EQ(dos::find_first("NODIR\\*.*", 0), dos::ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(exists("C:\\R.TMP"));
}

TEST_F(Machine, CriticalErrorsReachTheInstalledHandler) {
    uint16_t h = 0;
    // Not installed: DOS would have asked the user.
    EXPECT_EQ(dos::create_new_file("A:X", 0, &h), dos::ERROR_FAIL_ON_INT24);
    // The unhandled error is recorded as a violation as well as failing the call; it is cleared so
    // that TearDown does not report it again.
    ASSERT_EQ(machine.violations.size(), 1u);
    machine.violations.clear();

    take_int24();
    g_answer = dos::CRITICAL_IGNORE;
    EXPECT_NE(dos::create_new_file("A:X", 0, &h), 0);  // still no disk
    // Code 2 is DOS's "drive not ready".
    EXPECT_EQ(g_seen.di & 0xFF, 2);
    EXPECT_EQ(g_seen.ah & 0x80, 0);
    EXPECT_NE(dos::create_new_file("D:X", 0, &h), 0);
    // Code 0 is "write-protected": ignoring the error does not make the file appear on D:.
    EXPECT_EQ(g_seen.di & 0xFF, 0);
    EXPECT_FALSE(exists("D:\\X"));

    // An injected one on a good disk: ignoring it lets the service work.
    inject(Fault{FAULT_CRITICAL, machine.calls + 1, false, 0, 0, 0x80, 9, 0x8000});
    EXPECT_EQ(dos::create_new_file("C:X", 0, &h), 0);
    EXPECT_EQ(g_seen.di & 0xFF, 9);
    EXPECT_EQ(g_seen.device_attribute, 0x8000);
    EXPECT_TRUE(exists("C:\\X"));

    // Abandoned: the service never returns; the stand-in ends the program.
    g_answer = dos::CRITICAL_ABANDON;
    // The handler's answer abandons the open, so the program ends with 99 and the
    // terminate_process(0) after it is not reached.
    EXPECT_EQ(run([] {
                  dos::set_interrupt_vector(0x24, dos::critical_error_entry());
                  uint16_t handle = 0;
                  (void)dos::open_file("A:\\X", 0, &handle);
                  dos::terminate_process(0);
              }),
              99);
    EXPECT_EQ(machine.calls_abandoned, 1);
}

TEST_F(Machine, PlantedFaultsFireOnTheirCall) {
    add_file("C:\\F", {1, 2, 3});
    uint16_t h = 0, moved = 0;
    ASSERT_EQ(dos::open_file("F", 2, &h), 0);
    uint8_t byte = 5;
    // Fires once: the next write returns 29 and stores nothing, and the one after it works,
    // putting 5 at offset 0.
    inject(Fault{FAULT_DOS_ERROR, machine.calls + 1, false, 29});
    EXPECT_EQ(dos::write_handle(h, &byte, 1, &moved), 29);
    EXPECT_EQ(dos::write_handle(h, &byte, 1, &moved), 0);
    // One byte fewer than asked: a 1-byte write moves 0 bytes and still reports no error, so only
    // `moved` tells.
    inject(Fault{FAULT_SHORT_WRITE, machine.calls + 1});
    EXPECT_EQ(dos::write_handle(h, &byte, 1, &moved), 0);
    EXPECT_EQ(moved, 0);
    // A short read inside the file: one byte fewer, no error, the pointer
    // moved by what came.
    uint8_t two[2] = {7, 7};
    uint32_t pointer = 0;
    // Origin 0 is the start of the file, so this goes to offset 1. The shortened read then brings
    // only the 2 stored there and leaves the second byte of `two` as it was.
    ASSERT_EQ(dos::move_pointer(h, 0, 1, &pointer), 0);
    inject(Fault{FAULT_SHORT_READ, machine.calls + 1});
    EXPECT_EQ(dos::read_handle(h, two, 2, &moved), 0);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(two[0], 2);
    EXPECT_EQ(two[1], 7);
    EXPECT_EQ(machine.handles[h].pointer, 2u);
    // The `true` makes the fault stay: it waits past a call that cannot fail and then hits both
    // closes.
    inject(Fault{FAULT_DOS_ERROR, machine.calls + 1, true, 6});
    EXPECT_EQ(dos::get_current_drive(), 2);  // cannot fail: passed over
    EXPECT_EQ(dos::close_handle(h), 6);
    EXPECT_EQ(dos::close_handle(h), 6);
    // One error, one short write, one short read and two failed closes.
    EXPECT_EQ(machine.faults_fired, 5);
    EXPECT_EQ(file_bytes("C:\\F"), (std::vector<uint8_t>{5, 2, 3}));
    // Writes that failed or moved nothing are counted too.
    EXPECT_EQ(count_calls(SVC_WRITE), 3);
}

// An unwritable spot of a file: refused, or a critical error, at the write
// that reaches it; or, through DOS's buffers, a write taken and read back
// that fails when DOS writes it back.  Ignored, that buffer is dropped and
// the spot keeps its bytes; abandoned, it stays dirty and fails again at the
// next transfer.
TEST_F(Machine, UnwritableSpots) {
    // Static, so that the captureless bodies given to run() can use these and `write_at`.
    static uint16_t h = 0;
    static uint16_t moved = 0;
    static uint8_t byte = 9;
    // Costs two DOS calls, a move and a write, which the call number of the first injection below
    // depends on.
    static auto write_at = [](uint32_t offset) {
        uint32_t pointer = 0;
        EXPECT_EQ(dos::move_pointer(h, dos::SEEK_FROM_START, int32_t(offset), &pointer), 0);
        return dos::write_handle(h, &byte, 1, &moved);
    };
    const std::vector<uint8_t> before{1, 2, 3, 4};
    add_file("C:\\F", before);
    // The end offset is not included: bytes 1 and 2 are bad, 3 is good. The open is call 1 and the
    // first write_at takes calls 2 and 3, so the spot is bad from the second write_at on.
    inject(unwritable("C:\\F", 1, 3, Unwritable::REFUSED, machine.calls + 4));
    ASSERT_EQ(dos::open_file("F", dos::ACCESS_READ_WRITE, &h), 0);
    EXPECT_EQ(write_at(1), 0);  // calls 2 and 3: before the spot went bad
    EXPECT_EQ(write_at(2), dos::ERROR_ACCESS_DENIED);
    EXPECT_EQ(write_at(3), 0);
    EXPECT_EQ(dos::close_handle(h), 0);
    EXPECT_EQ(file_bytes("C:\\F"), (std::vector<uint8_t>{1, 9, 3, 9}));

    reset();
    take_int24();
    g_answer = dos::CRITICAL_IGNORE;
    g_entries = 0;
    add_file("C:\\F", before);
    inject(unwritable("C:\\F", 1, 3, Unwritable::CRITICAL));
    ASSERT_EQ(dos::open_file("F", dos::ACCESS_READ_WRITE, &h), 0);
    EXPECT_EQ(write_at(0), 0);
    EXPECT_EQ(g_entries, 0);
    // Ignored, the write reports success although the byte never reaches the file; only the
    // handler knows of the failure.
    EXPECT_EQ(write_at(2), 0);
    EXPECT_EQ(g_entries, 1);
    EXPECT_EQ(g_seen.di & 0xFF, dos::CRITICAL_WRITE_FAULT);
    EXPECT_EQ(g_seen.ah & 0x81, 0x01);  // a disk error, in a write
    EXPECT_EQ(dos::close_handle(h), 0);
    EXPECT_EQ(file_bytes("C:\\F"), (std::vector<uint8_t>{9, 2, 3, 4}));

    reset();
    take_int24();
    g_answer = dos::CRITICAL_IGNORE;
    g_entries = 0;
    add_file("C:\\F", before);
    // Both writes below are accepted, and reading them back gives the new bytes from the buffers.
    // The handler is first entered at the close, when the buffers go to disk.
    inject(unwritable("C:\\F", 1, 3, Unwritable::AT_WRITE_BACK));
    ASSERT_EQ(dos::open_file("F", dos::ACCESS_READ_WRITE, &h), 0);
    EXPECT_EQ(write_at(2), 0);
    EXPECT_EQ(write_at(3), 0);
    uint8_t two[2] = {0, 0};
    uint32_t pointer = 0;
    ASSERT_EQ(dos::move_pointer(h, dos::SEEK_FROM_START, 2, &pointer), 0);
    EXPECT_EQ(dos::read_handle(h, two, 2, &moved), 0);
    EXPECT_EQ(two[0], 9);
    EXPECT_EQ(two[1], 9);
    EXPECT_EQ(g_entries, 0);
    EXPECT_EQ(dos::close_handle(h), 0);
    EXPECT_EQ(g_entries, 1);
    EXPECT_EQ(machine.buffers_dropped, 1);
    // Offset 2 lay in the bad spot, so its buffer was dropped and the old 3 stays; offset 3 was
    // outside it and keeps the 9.
    EXPECT_EQ(file_bytes("C:\\F"), (std::vector<uint8_t>{1, 2, 3, 9}));

    reset();
    g_answer = dos::CRITICAL_ABANDON;
    g_entries = 0;
    add_file("C:\\F", before);
    inject(unwritable("C:\\F", 1, 3, Unwritable::AT_WRITE_BACK));
    EXPECT_EQ(run([] {
                  dos::set_interrupt_vector(0x24, dos::critical_error_entry());
                  // A failed ASSERT leaves only this lambda, not the whole test.
                  ASSERT_EQ(dos::open_file("F", dos::ACCESS_READ_WRITE, &h), 0);
                  (void)write_at(1);
                  (void)dos::close_handle(h);
                  dos::terminate_process(0);
              }),
              99);
    EXPECT_EQ(g_entries, 1);
    EXPECT_EQ(open_file_handles(), 0);  // the handle went before the write-back
    // Still dirty: the next read meets it again; a disk reset answered with
    // "ignore" drops it.
    EXPECT_EQ(run([] {
                  dos::set_interrupt_vector(0x24, dos::critical_error_entry());
                  ASSERT_EQ(dos::open_file("F", dos::ACCESS_READ, &h), 0);
                  (void)dos::read_handle(h, &byte, 1, &moved);
                  dos::terminate_process(0);
              }),
              99);
    EXPECT_EQ(g_entries, 2);
    g_answer = dos::CRITICAL_IGNORE;
    // Called outside run(), yet it reaches the handler, so the vector set in the last run is still
    // in force here.
    dos::disk_reset();
    EXPECT_EQ(g_entries, 3);
    EXPECT_TRUE(machine.held.empty());
    EXPECT_EQ(file_bytes("C:\\F"), before);
}

TEST_F(Machine, ConsoleAndRedirection) {
    set_video_mode(1);
    EXPECT_EQ(dos::video_get_mode().columns, 40);
    // In 40 columns the 41st x wraps to the second row, and CR LF then starts the third.
    for (char c : std::string(41, 'x') + "\r\nok") dos::direct_console_output(uint8_t(c));
    EXPECT_EQ(screen_text(), std::string(40, 'x') + "\nx\nok");
    // A text cell takes two bytes, character then attribute, so row 5, column 1 is at 2 * (40 * 5
    // + 1) = 402.
    dos::screen_store(0xB800, 2 * (40 * 5 + 1), 'Q', 0x1E);
    EXPECT_EQ(screen_row(5)[1], 'Q');
    EXPECT_EQ(screen_attribute(5, 1), 0x1E);

    uint16_t info = 0;
    EXPECT_EQ(dos::get_device_info(1, &info), 0);
    // Bit 7 marks a device, bits 0 and 1 standard input and output; once redirected to a file, bit
    // 7 is clear.
    EXPECT_EQ(info & 0x83, 0x83);
    machine.stdout_redirected = true;
    EXPECT_EQ(dos::get_device_info(1, &info), 0);
    EXPECT_EQ(info & 0x80, 0);
    uint16_t moved = 0;
    EXPECT_EQ(dos::write_handle(1, "hi\r\n", 4, &moved), 0);
    // Direct console output follows the redirection as well, and lands after the handle's bytes in
    // the same buffer.
    dos::direct_console_output('!');
    EXPECT_EQ(machine.redirected_output, "hi\r\n!");

    set_video_mode(0x12);
    // Mode 12h is a graphics mode, so a store into text memory counts as a violation; writing
    // through the video services still works there.
    dos::screen_store(0xB800, 0, 'x', 7);
    EXPECT_EQ(machine.violations.size(), 1u);
    machine.violations.clear();
    dos::video_set_cursor_position(3, 4);
    dos::video_write_char('G', 0x07);
    EXPECT_EQ(screen_row(3)[4], 'G');

    machine.typeahead = {'a', 'b'};
    machine.keys = {'k'};
    // What was typed ahead is thrown away first, so the answer is 'k' and not 'a'.
    EXPECT_EQ(dos::flush_and_read_key(), 'k');
    EXPECT_TRUE(machine.typeahead.empty());
}

TEST_F(Machine, VersionsAndTheCommandTail) {
    set_version(2, 10);
    EXPECT_EQ(dos::get_extended_error(), 0);
    EXPECT_EQ(machine.violations.size(), 1u);  // 59h does not exist before 3.0
    machine.violations.clear();
    set_command_tail(" pic.pcx ");
    char tail[128];
    dos::get_command_tail(tail);
    // The tail ends in a CR, not a NUL, so the length is given: 9 characters with both blanks
    // kept, and the CR.
    EXPECT_EQ(std::string(tail, 10), " pic.pcx \r");
    set_version(1, 25);
    EXPECT_EQ(run([] { dos::terminate_process(1); }), 0);  // no 4Ch: the status is lost
    EXPECT_EQ(machine.exit.requested_status, 1);
}

TEST_F(Machine, ARunawayRunIsStopped) {
    // The limit counts DOS calls, so it can stop this endless loop only because the loop makes one
    // each time round. The run then ends with 255 and one violation.
    machine.call_limit = 1000;
    EXPECT_EQ(run([] {
                  for (;;) (void)dos::get_current_drive();
              }),
              255);
    ASSERT_EQ(machine.violations.size(), 1u);
    machine.violations.clear();
}

}  // namespace
