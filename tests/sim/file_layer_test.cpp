// The file layer on the simulated machine: canonical names, open, close,
// delete, and the one-call-per-byte promises.
#include <string.h>

#include "runtime/fatal_error.h"
#include "sim_test.h"

namespace {

using namespace simtest;
using namespace dos;  // the DOS error codes
using sim::machine;

// Fixture of the single cases. It adds nothing of its own; the table-driven cases derive their
// fixtures from SimTestOfCase instead, one for each row type.
class FileLayer : public SimTest {};

// An empty expected name marks a refusal, so error is compared only in those rows, and wildcard
// only in the rows that give a name.
struct NameCase {
    // A std::string where the other tables use plain pointers, because the rows at the length
    // limit are built by deep() at run time.
    std::string name;
    const char* cwd;       // current directory of C:, as 47h gives it
    std::string expected;  // the canonical name; empty when refused
    int error;             // the run-time error when refused
    bool wildcard;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// row type.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
    // The directory is needed to tell rows apart: "pic.pcx" stands in the table once with the root
    // as current directory and once with ART.
    if (*c.cwd) *os << " in \"" << c.cwd << '"';
}

constexpr int NOT_REFUSED = 0;

// "C:" and this are exactly 129 characters.
std::string deep() {
    std::string s = "\\";
    // The leading backslash and 14 times 9 characters make 127, and "C:" brings that to 129, which
    // the table accepts. The row with "B" added reaches 130 and is refused.
    for (int i = 0; i < 14; ++i) s += "AAAAAAAA\\";
    return s;
}

// Every telling case of the canonicalisation, in one table.
const std::vector<NameCase> NAME_CASES = {
    {"pic.pcx", "", "C:\\PIC.PCX", NOT_REFUSED, false},
    {"PIC.PCX", "", "C:\\PIC.PCX", NOT_REFUSED, false},
    {"PIC.PCX ", "", "C:\\PIC.PCX", NOT_REFUSED, false},
    {"PIC ", "", "C:\\PIC ", NOT_REFUSED, false},
    {"MY ART.PCX", "", "C:\\MY ART.PCX", NOT_REFUSED, false},
    {"pic.pcx", "ART", "C:\\ART\\PIC.PCX", NOT_REFUSED, false},
    {"ABCDEFGHIJKL", "", "C:\\ABCDEFGH.IJK", NOT_REFUSED, false},
    {"ABCDEFGHIJKLMNOP", "", "C:\\ABCDEFGH.IJK", NOT_REFUSED, false},
    {"ABCDEFGH.IJKLM", "", "C:\\ABCDEFGH.IJK", NOT_REFUSED, false},
    {"LONGNAME1.PCX", "", "", runtime::BAD_FILE_NAME, false},
    {"..\\PIC.PCX", "", "", runtime::BAD_FILE_NAME, false},
    {"..\\PIC.PCX", "ART", "C:\\PIC.PCX", NOT_REFUSED, false},
    {"./PIC.PCX", "", "C:\\PIC.PCX", NOT_REFUSED, false},
    {"./PIC.PCX", "ART", "C:\\ART\\PIC.PCX", NOT_REFUSED, false},
    {"c:/art/pic.pcx", "", "C:/ART/PIC.PCX", NOT_REFUSED, false},
    {"C:\\ART\\OLD\\..\\PIC.PCX", "", "C:\\ART\\PIC.PCX", NOT_REFUSED, false},
    {"c:pic", "ART", "C:\\ART\\PIC", NOT_REFUSED, false},
    {"ART\\.", "", "C:\\ART\\", NOT_REFUSED, false},
    {"ART\\..", "", "C:\\", NOT_REFUSED, false},
    {"\\..", "", "", runtime::BAD_FILE_NAME, false},
    {"A:PIC", "", "A:\\PIC", NOT_REFUSED, false},
    {"D:\\X\\Y.Z", "", "D:\\X\\Y.Z", NOT_REFUSED, false},
    {"E:PIC", "", "", runtime::DEVICE_UNAVAILABLE, false},
    {"E:\\PIC", "", "E:\\PIC", NOT_REFUSED, false},
    {"1:PIC", "", "", runtime::DEVICE_UNAVAILABLE, false},
    {"PIC*.PCX", "", "C:\\PIC*.PCX", NOT_REFUSED, true},
    {"?", "", "C:\\?", NOT_REFUSED, true},
    {"PIC.PC.X", "", "", runtime::BAD_FILE_NAME, false},
    {"PIC.PCX.", "", "", runtime::BAD_FILE_NAME, false},
    {"...", "", "", runtime::BAD_FILE_NAME, false},
    {"..X", "", "", runtime::BAD_FILE_NAME, false},
    {"P\"C", "", "", runtime::BAD_FILE_NAME, false},
    {"P+C", "", "", runtime::BAD_FILE_NAME, false},
    {"P|C", "", "", runtime::BAD_FILE_NAME, false},
    {"P[C]", "", "", runtime::BAD_FILE_NAME, false},
    {"P\tC", "", "", runtime::BAD_FILE_NAME, false},
    {"ABCDEFGHI+", "", "", runtime::BAD_FILE_NAME, false},  // a dropped character is checked too
    {"ABCDEFGH.IJKL+", "", "", runtime::BAD_FILE_NAME, false},
    {"P\xE9.PCX", "", "C:\\P\xE9.PCX", NOT_REFUSED, false},
    {deep(), "", "C:" + deep(), NOT_REFUSED, false},
    {deep() + "B", "", "", runtime::BAD_FILE_NAME, false},  // one character too many
};

class CanonicalName : public SimTestOfCase<NameCase> {};
INSTANTIATE_TEST_SUITE_P(Names, CanonicalName, ::testing::ValuesIn(NAME_CASES), printed_name<NameCase>);

TEST_P(CanonicalName, AsTheLayerForms) {
    const NameCase& c = GetParam();
    // ART exists for every row, so the rows that name it and those that have it as current
    // directory meet a real directory.
    sim::add_directory("C:\\ART");
    // Drives count from A: as 0, so index 2 is C:. The rows with an empty cwd leave the drive as
    // the fixture set it up.
    if (*c.cwd) machine.drives[2].current_directory = {c.cwd};
    static runtime::CanonicalName result;
    // The static result outlives a row. Several rows in succession expect C:\PIC.PCX, so without
    // this wipe a call that wrote nothing could pass on the name left by the row before.
    memset(&result, 0, sizeof result);
    run_core([&c] { runtime::canonical_name(text_of(c.name.c_str()), &result); });
    if (c.expected.empty()) {
        EXPECT_EQ(error_of(), c.error) << output();
    } else {
        EXPECT_EQ(output(), "");
        EXPECT_EQ(std::string(result.text), c.expected);
        // The text is read up to its terminator and the length is compared on its own, so the two
        // have to agree and the length does not count the terminator.
        EXPECT_EQ(result.length, c.expected.size());
        EXPECT_EQ(result.wildcard, c.wildcard);
    }
    // A run-time error ends the program with status 1. A normal return ends it with 0.
    EXPECT_EQ(machine.exit.status, c.expected.empty() ? 1 : 0);
}

// Each byte moved is one pointer move to position - 1 and one one-byte
// transfer; file_length is three pointer moves and leaves the pointer alone.
// Only a read that moves nothing asks where the end is (42h from the end).
TEST_F(FileLayer, OnePointerMoveAndOneOneByteTransferPerByte) {
    sim::add_file("C:\\F.BIN", {10, 20, 30, 40});
    // The lambda below captures nothing, so what it measures comes out through these statics and
    // is checked after the simulated program has ended.
    static uint8_t got[4];
    static int32_t length;
    static uint32_t pointer_before, pointer_after;
    run_core([] {
        runtime::open_binary(text_of("F.BIN"), 1);
        uint8_t cell = 0;
        runtime::get_byte(1, 2, &cell);
        got[0] = cell;
        // DOS gives a program handles 0 to 4 already open, so the first file it opens gets 5. The
        // get of position 2 moved to offset 1 and read one byte, which leaves the pointer at 2.
        pointer_before = machine.handles[5].pointer;
        length = runtime::file_length(1);
        pointer_after = machine.handles[5].pointer;
        cell = 99;
        runtime::put_byte(1, 4, &cell);
        runtime::get_byte(1, 4, &cell);
        got[1] = cell;
        // The cell is set to a value other than 0 before the read, so the 0 found afterwards must
        // have been stored by get_byte. Position 5 is one past the four bytes of the file.
        cell = 7;
        runtime::get_byte(1, 5, &cell);  // at the end: 0, no error
        got[2] = cell;
        cell = 55;
        runtime::put_byte(1, 5, &cell);  // L + 1: appends
        // The file has five bytes by now. The move to offset 999 is accepted, the read brings
        // nothing, and the cell goes from 55 to 0.
        runtime::get_byte(1, 1000, &cell);
        got[3] = cell;
    });
    EXPECT_EQ(output(), "");
    EXPECT_EQ(got[0], 20);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(pointer_before, 2u);
    EXPECT_EQ(pointer_after, 2u);
    EXPECT_EQ(got[1], 99);
    EXPECT_EQ(got[2], 0);
    EXPECT_EQ(got[3], 0);
    // 99 has replaced the 40 at position 4 and 55 was appended. The reads past the end did not
    // make the file longer.
    EXPECT_EQ(sim::file_bytes("C:\\F.BIN"), (Bytes{10, 20, 30, 99, 55}));

    // From the open on, the calls on handle 5 in order.
    std::vector<std::string> seen;
    // For a pointer move c.b is the offset, for a read or write the byte count. The origin of a
    // move is not part of the text, so "42h 0" stands both for asking where the pointer is and for
    // asking where the end is.
    for (const sim::Call& c : machine.log) {
        if (c.service == sim::SVC_MOVE_POINTER) seen.push_back("42h " + std::to_string(c.b));
        if (c.service == sim::SVC_READ || c.service == sim::SVC_WRITE) {
            seen.push_back(std::string(sim::service_name(c.service)) + " " + std::to_string(c.b));
        }
    }
    // Order matters as much as count. Only file_length moves the pointer back afterwards; a get
    // that found no byte leaves it at the end, which does no harm because the next transfer
    // positions itself first. The last line is put 5, then get 1000.
    const std::vector<std::string> expected = {
        "42h 1", "3Fh 1",                    // get 2
        "42h 0", "42h 0", "42h 2",           // length: where, end, back
        "42h 3", "40h 1", "42h 3", "3Fh 1",  // put 4, get 4
        "42h 4", "3Fh 1", "42h 0",           // get 5: no byte, so where the end is
        "42h 4", "40h 1", "42h 999", "3Fh 1", "42h 0"};
    EXPECT_EQ(seen, expected);
}

struct OpenCase {
    // More than a label: the test picks its checks on NEW.PCX by this text or its beginning.
    // Rewording a row can therefore drop a check without any failure to show it.
    const char* what;
    // A plain function pointer, so only lambdas without captures fit. It runs inside the simulated
    // program, directly before the open.
    void (*setup)();
    const char* name;
    int file_number;
    int error;  // 0: opens
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

using sim::dos_error_on;
using sim::SVC_CREATE_NEW;
using sim::SVC_OPEN;

// PIC.PCX is present in every row and NEW.PCX in none, so a row picks the plain open or the create
// path by its name. In dos_error_on the third argument is the extended error and the fourth says
// which call of the service fails.
const OpenCase OPEN_CASES[] = {
    {"existing file", [] {}, "PIC.PCX", 1, NOT_REFUSED},
    {"missing file is created", [] {}, "NEW.PCX", 1, NOT_REFUSED},
    {"read-only file opens", [] { sim::add_file("C:\\RO.PCX", {1}, dos::ATTRIBUTE_READ_ONLY); },
     "RO.PCX", 1, NOT_REFUSED},
    {"missing directory", [] {}, "NODIR\\PIC.PCX", 1, runtime::PATH_NOT_FOUND},
    {"empty name", [] {}, "", 1, runtime::BAD_FILE_NAME_OR_NUMBER},
    {"wildcard", [] {}, "PIC.*", 1, runtime::BAD_FILE_NAME},
    {"file number 0", [] {}, "PIC.PCX", 0, runtime::BAD_FILE_NAME_OR_NUMBER},
    {"file number 256", [] {}, "PIC.PCX", 256, runtime::BAD_FILE_NAME_OR_NUMBER},
    {"KYBD:", [] {}, "KYBD:", 1, runtime::BAD_FILE_MODE},
    {"scrn:", [] {}, "scrn:", 1, runtime::BAD_FILE_MODE},
    {"CONS:", [] {}, "CONS:", 1, runtime::BAD_FILE_MODE},
    {"LPT1:", [] {}, "LPT1:", 1, runtime::BAD_FILE_MODE},
    {"LPT3:", [] {}, "LPT3:", 1, runtime::BAD_FILE_MODE},
    {"COM1:", [] {}, "COM1:", 1, runtime::BAD_FILE_MODE},
    {"COM2:", [] {}, "COM2:", 1, runtime::BAD_FILE_MODE},
    {"PIPE:", [] {}, "PIPE:", 1, runtime::DEVICE_UNAVAILABLE},
    {"a device before its number check", [] {}, "KYBD:", 0, runtime::BAD_FILE_NAME_OR_NUMBER},
    {"a directory", [] { sim::add_directory("C:\\ART"); }, "ART", 1, runtime::PATH_FILE_ACCESS_ERROR},
    {"held by another program", [] { machine.shared_elsewhere.push_back("C:\\PIC.PCX"); },
     "PIC.PCX", 1, runtime::PERMISSION_DENIED},
    {"held elsewhere, DOS 2.10",
     [] {
         // The same conflict as in the row above, but DOS before 3.0 has no extended error to ask
         // for. The sharing violation cannot be told from any other refused access, so the error
         // is the general one.
         machine.shared_elsewhere.push_back("C:\\PIC.PCX");
         sim::set_version(2, 10);
     },
     "PIC.PCX", 1, runtime::PATH_FILE_ACCESS_ERROR},
    {"too many open files", [] { sim::inject(dos_error_on(SVC_OPEN, ERROR_TOO_MANY_OPEN_FILES)); },
     "PIC.PCX", 1, runtime::PATH_FILE_ACCESS_ERROR},
    {"access denied, then read only works",
     [] {
         // The first two opens are refused and the third is let through. The row therefore passes
         // only if the layer goes on to a third access mode after two refusals with access denied.
         sim::inject(dos_error_on(SVC_OPEN, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 1));
         sim::inject(dos_error_on(SVC_OPEN, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, 2));
     },
     "PIC.PCX", 1, NOT_REFUSED},
    {"no directory entry left",
     [] { sim::inject(dos_error_on(SVC_CREATE_NEW, ERROR_ACCESS_DENIED, ERROR_CANNOT_MAKE)); },
     "NEW.PCX", 1, runtime::TOO_MANY_FILES},
    {"create refused, other reason",
     [] { sim::inject(dos_error_on(SVC_CREATE_NEW, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED)); },
     "NEW.PCX", 1, runtime::PATH_FILE_ACCESS_ERROR},
    {"create refused, DOS 2.10",
     [] {
         // With extended errors, a refused create tells a full directory from other reasons, as
         // the two rows above show. Version 2.10 gives only access denied, and the layer then
         // reports the full directory.
         sim::set_version(2, 10);
         sim::inject(dos_error_on(SVC_CREATE_NEW, ERROR_ACCESS_DENIED));
     },
     "NEW.PCX", 1, runtime::TOO_MANY_FILES},
    {"create refused with 2", [] { sim::inject(dos_error_on(SVC_CREATE_NEW, ERROR_FILE_NOT_FOUND)); },
     "NEW.PCX", 1, runtime::FILE_NOT_FOUND},
    {"create refused with 3", [] { sim::inject(dos_error_on(SVC_CREATE_NEW, ERROR_PATH_NOT_FOUND)); },
     "NEW.PCX", 1, runtime::PATH_FILE_ACCESS_ERROR},
    {"reopen refused with 2", [] { sim::inject(dos_error_on(SVC_OPEN, ERROR_FILE_NOT_FOUND, 0, 2)); },
     "NEW.PCX", 1, runtime::FILE_NOT_FOUND},
    {"reopen refused with 6", [] { sim::inject(dos_error_on(SVC_OPEN, ERROR_INVALID_HANDLE, 0, 2)); },
     "NEW.PCX", 1, runtime::PATH_FILE_ACCESS_ERROR},
    {"reopen refused with 5 three times",
     [] {
         // Open 1 is the one that finds no NEW.PCX, so the reopen after the create starts at open
         // 2. Numbers 2 to 4 refuse all three of its attempts. The rows refused with 2 and 6 need
         // a single fault, as those codes are not tried again.
         for (int i = 2; i <= 4; ++i) {
             sim::inject(dos_error_on(SVC_OPEN, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, i));
         }
     },
     "NEW.PCX", 1, runtime::PATH_FILE_ACCESS_ERROR},
};

class OpenBinary : public SimTestOfCase<OpenCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, OpenBinary, ::testing::ValuesIn(OPEN_CASES), case_name<OpenCase>);

TEST_P(OpenBinary, Outcome) {
    const OpenCase& c = GetParam();
    sim::add_file("C:\\PIC.PCX", {1, 2, 3});
    run_core([&c] {
        c.setup();
        runtime::open_binary(text_of(c.name), uint16_t(c.file_number));
        const bool open = runtime::file_is_open(uint16_t(c.file_number));
        // A refused open raises and does not come back here. If it returned quietly with nothing
        // open, this error would turn up in the output and fail the row, whether the row expects
        // success or some other error.
        if (!open) runtime::raise_run_time_error(runtime::UNPRINTABLE_ERROR);
    });
    const std::string what = c.what;
    if (c.error == NOT_REFUSED) {
        EXPECT_EQ(output(), "") << sim::format_log();
        EXPECT_EQ(machine.exit.status, 0);
    } else {
        EXPECT_EQ(error_of(), c.error) << output() << "\n" << sim::format_log();
        EXPECT_EQ(machine.exit.status, 1);
    }
    // An open that creates the file leaves it, even when it then fails.
    if (what == "missing file is created" || what.rfind("reopen", 0) == 0) {
        // The reopen rows fail only after the create has succeeded, so the new file is there
        // although the program ended with an error.
        EXPECT_TRUE(sim::exists("C:\\NEW.PCX"));
    }
    // rfind with position 0 matches only at the start of the text, so this takes in every row
    // whose label begins with "create refused".
    if (what.rfind("create refused", 0) == 0 || what == "no directory entry left") {
        EXPECT_FALSE(sim::exists("C:\\NEW.PCX"));
    }
    // Holds for every row, opened or refused: an open neither truncates nor changes an existing
    // file.
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), (Bytes{1, 2, 3}));
}

// It is the number that clashes, not the name: AFifthOpenFile opens the same file several times
// under different numbers without an error.
TEST_F(FileLayer, TheSameFileNumberTwice) {
    sim::add_file("C:\\PIC.PCX", {1});
    run_core([] {
        runtime::open_binary(text_of("PIC.PCX"), 1);
        runtime::open_binary(text_of("PIC.PCX"), 1);
    });
    EXPECT_EQ(error_of(), runtime::FILE_ALREADY_OPEN);
}

// Four records; a fifth open finds no room.
TEST_F(FileLayer, AFifthOpenFile) {
    sim::add_file("C:\\PIC.PCX", {1});
    run_core([] {
        // Numbers 1 to FILE_RECORDS take every record. The open after the loop uses 200, a valid
        // number not yet in use, so only the lack of room can refuse it.
        for (uint16_t n = 1; n <= runtime::FILE_RECORDS; ++n) runtime::open_binary(text_of("PIC.PCX"), n);
        runtime::open_binary(text_of("PIC.PCX"), 200);
    });
    EXPECT_EQ(error_of(), runtime::OUT_OF_MEMORY);
    // The end of the program closes the files that were open, and the refused open leaves no
    // handle behind either.
    EXPECT_EQ(sim::open_file_handles(), 0);
}

// Not open: "Bad file name or number" for length, get and put; a position of
// 0 or below is tested first.
struct NumberCase {
    // Selects the call in the test body as well as naming the row. The position means nothing for
    // "length".
    const char* what;
    int32_t position;
    int error;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.what << " at " << c.position; }

class FileNotOpen : public SimTestOfCase<NumberCase> {};
// INT32_MIN is the telling row: the offset is position - 1, which would overflow, so the position
// has to be refused before the subtraction.
INSTANTIATE_TEST_SUITE_P(Cases, FileNotOpen,
                         ::testing::Values(NumberCase{"length", 1, runtime::BAD_FILE_NAME_OR_NUMBER},
                                           NumberCase{"get", 1, runtime::BAD_FILE_NAME_OR_NUMBER},
                                           NumberCase{"put", 1, runtime::BAD_FILE_NAME_OR_NUMBER},
                                           NumberCase{"get", 0, runtime::BAD_RECORD_NUMBER},
                                           NumberCase{"get", -1, runtime::BAD_RECORD_NUMBER},
                                           NumberCase{"put", 0, runtime::BAD_RECORD_NUMBER},
                                           NumberCase{"put", INT32_MIN, runtime::BAD_RECORD_NUMBER}),
                         case_name<NumberCase>);

TEST_P(FileNotOpen, Refused) {
    const NumberCase& c = GetParam();
    run_core([&c] {
        // Nothing with a destructor here: the raise leaves this frame.
        uint8_t cell = 0;
        // Number 3 is never opened in this program. The texts are compared with strcmp because a
        // std::string here would be a local whose destructor the raise skips.
        if (strcmp(c.what, "length") == 0) (void)runtime::file_length(3);
        if (strcmp(c.what, "get") == 0) runtime::get_byte(3, c.position, &cell);
        if (strcmp(c.what, "put") == 0) runtime::put_byte(3, c.position, &cell);
    });
    EXPECT_EQ(error_of(), c.error);
}

// close_files of a number never opened does nothing.
TEST_F(FileLayer, CloseOfANumberNeverOpened) {
    run_core([] {
        const uint16_t one[] = {1};
        runtime::close_files(one, 1);
    });
    EXPECT_EQ(output(), "");
    // Silence alone would not be enough: the log shows that no close reached DOS for a number
    // without a record.
    EXPECT_EQ(sim::count_calls(sim::SVC_CLOSE), 0);
}

struct TransferCase {
    const char* what;
    sim::Fault fault;
    int op;  // 0 get, 1 put, 2 length, 3 close
    int expected;
    // Rows that stop after the expected error take position 1. The row at position 3 asks for the
    // last byte of the file, where a read of nothing is still an error and not the end of the
    // file.
    int32_t position = 1;  // of get and put, in a file of 3 bytes
    // A get that moves no byte asks for the length with a second pointer
    // move: refused as well.
    bool length_refused = false;
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.what; }

// Refusals of the system inside get, put, length and close, and a get inside
// the file that moves no byte (a cut cluster chain); what stays open.
const TransferCase TRANSFER_CASES[] = {
    {"refused seek in get", dos_error_on(sim::SVC_MOVE_POINTER, ERROR_SEEK), 0, runtime::BAD_RECORD_NUMBER},
    {"refused seek in put", dos_error_on(sim::SVC_MOVE_POINTER, ERROR_SEEK), 1, runtime::BAD_RECORD_NUMBER},
    {"refused first seek in length", dos_error_on(sim::SVC_MOVE_POINTER, ERROR_SEEK, 0, 1),
     2, runtime::BAD_RECORD_NUMBER},
    {"refused second seek in length", dos_error_on(sim::SVC_MOVE_POINTER, ERROR_SEEK, 0, 2),
     2, runtime::BAD_RECORD_NUMBER},
    {"refused third seek in length", dos_error_on(sim::SVC_MOVE_POINTER, ERROR_SEEK, 0, 3),
     2, runtime::BAD_RECORD_NUMBER},
    {"refused read", dos_error_on(sim::SVC_READ, ERROR_READ_FAULT), 0, runtime::PATH_FILE_ACCESS_ERROR},
    {"read: sharing", dos_error_on(sim::SVC_READ, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION),
     0, runtime::PERMISSION_DENIED},
    {"read: lock", dos_error_on(sim::SVC_READ, ERROR_LOCK_VIOLATION, ERROR_LOCK_VIOLATION),
     0, runtime::PERMISSION_DENIED},
    {"read of no byte", sim::short_read_on(), 0, runtime::DEVICE_IO_ERROR},
    {"read of no byte: the last", sim::short_read_on(), 0, runtime::DEVICE_IO_ERROR, 3},
    {"read of no byte: length refused", sim::short_read_on(), 0, runtime::BAD_RECORD_NUMBER, 2, true},
    {"refused write", dos_error_on(sim::SVC_WRITE, ERROR_WRITE_FAULT), 1, runtime::PATH_FILE_ACCESS_ERROR},
    {"short write", sim::short_write_on(), 1, runtime::DISK_FULL},
    {"refused close", dos_error_on(sim::SVC_CLOSE, ERROR_INVALID_HANDLE), 3, runtime::PATH_FILE_ACCESS_ERROR},
    {"close: sharing", dos_error_on(sim::SVC_CLOSE, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION),
     3, runtime::PERMISSION_DENIED},
};

class RefusedTransfer : public SimTestOfCase<TransferCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, RefusedTransfer, ::testing::ValuesIn(TRANSFER_CASES), case_name<TransferCase>);

TEST_P(RefusedTransfer, ReportedAndTheFileUnchanged) {
    const TransferCase& c = GetParam();
    sim::add_file("C:\\F.BIN", {1, 2, 3});
    static bool open_at_report;
    // The hook is a lambda without captures and so needs a static, which keeps its value from row
    // to row and has to be reset.
    open_at_report = false;
    run_core([&c] {
        runtime::open_binary(text_of("F.BIN"), 1);
        // The hook runs while the error is being reported, before the end of the process closes
        // everything. That is the only moment that shows whether the layer itself had released the
        // file.
        runtime::set_fatal_error_hook([] { open_at_report = runtime::file_is_open(1); });
        // Injected after the open, so that the fault meets the transfer under test and not a call
        // made by open_binary.
        sim::inject(c.fault);
        // The first pointer move positions the get and must succeed. The second asks where the end
        // is, after the read brought no byte, and this one is refused.
        if (c.length_refused) sim::inject(dos_error_on(sim::SVC_MOVE_POINTER, ERROR_INVALID_HANDLE, 0, 2));
        // 9 is not among the bytes of the file, so a put that got through in spite of the fault
        // would show in the comparison at the end.
        uint8_t cell = 9;
        switch (c.op) {
            case 0: runtime::get_byte(1, c.position, &cell); break;
            case 1: runtime::put_byte(1, c.position, &cell); break;
            case 2: (void)runtime::file_length(1); break;
            default: {
                const uint16_t one[] = {1};
                runtime::close_files(one, 1);
            }
        }
    });
    EXPECT_EQ(error_of(), c.expected) << output() << sim::format_log();
    // Makes sure that the planned refusal really happened; otherwise the expected error could have
    // come from some other cause.
    EXPECT_EQ(machine.faults_fired, c.length_refused ? 2 : 1);
    // A short write and a refused close release the file before the
    // report; the other refusals leave it to the end of the process.
    const bool released = c.fault.kind == sim::FAULT_SHORT_WRITE || c.op == 3;
    EXPECT_EQ(open_at_report, !released);
    EXPECT_EQ(sim::file_bytes("C:\\F.BIN"), (Bytes{1, 2, 3}));
}

struct DeleteCase {
    const char* name;
    int error;
    // Compared as a whole, order included, and only when the delete succeeds. Refused rows leave
    // it empty and are held against the listing taken before the call.
    std::vector<std::string> left;  // the files of C: afterwards
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class DeleteFiles : public SimTestOfCase<DeleteCase> {};
// "*.TMP" passes over the hidden H.TMP and does not go down into ART, and H.TMP given by its own
// name counts as not found. A missing directory also gives FILE_NOT_FOUND here, while open_binary
// reports PATH_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Names, DeleteFiles,
    ::testing::Values(
        DeleteCase{"*.TMP", NOT_REFUSED, {"C:\\ART\\A.TMP", "C:\\H.TMP", "C:\\KEEP.PCX", "C:\\RO.DAT"}},
        DeleteCase{"a.tmp", NOT_REFUSED, {"C:\\ART\\A.TMP", "C:\\B.TMP", "C:\\H.TMP", "C:\\KEEP.PCX", "C:\\RO.DAT"}},
        DeleteCase{"ART\\*.*", NOT_REFUSED, {"C:\\A.TMP", "C:\\B.TMP", "C:\\H.TMP", "C:\\KEEP.PCX", "C:\\RO.DAT"}},
        DeleteCase{"*.XYZ", runtime::FILE_NOT_FOUND, {}},
        DeleteCase{"NODIR\\*.TMP", runtime::FILE_NOT_FOUND, {}},
        DeleteCase{"RO.DAT", runtime::PATH_FILE_ACCESS_ERROR, {}},
        DeleteCase{"H.TMP", runtime::FILE_NOT_FOUND, {}},
        DeleteCase{"\\..", runtime::BAD_FILE_NAME, {}},
        DeleteCase{"E:X", runtime::DEVICE_UNAVAILABLE, {}}),
    printed_name<DeleteCase>);

TEST_P(DeleteFiles, Outcome) {
    const DeleteCase& c = GetParam();
    sim::add_directory("C:\\ART");
    for (const char* f : {"C:\\A.TMP", "C:\\B.TMP", "C:\\KEEP.PCX", "C:\\ART\\A.TMP"}) sim::add_file(f, {1});
    sim::add_file("C:\\H.TMP", {1}, dos::ATTRIBUTE_HIDDEN);
    sim::add_file("C:\\RO.DAT", {1}, dos::ATTRIBUTE_READ_ONLY);
    // Taken before the call, so that a refused delete can be shown to have removed nothing at all.
    const std::vector<std::string> before = sim::files_on_drive('C');
    run_core([&c] { runtime::delete_files(text_of(c.name)); });
    if (c.error == NOT_REFUSED) {
        EXPECT_EQ(output(), "");
        EXPECT_EQ(sim::files_on_drive('C'), c.left);
    } else {
        EXPECT_EQ(error_of(), c.error) << output();
        EXPECT_EQ(sim::files_on_drive('C'), before);
    }
}

// A matching file that is open: "File already open", and it stays.
TEST_F(FileLayer, DeleteOfAnOpenFile) {
    sim::add_file("C:\\A.TMP", {1});
    run_core([] {
        // Opened in small letters and deleted through a pattern in capitals, so the open file has
        // to be recognised whatever spelling the program used.
        runtime::open_binary(text_of("a.tmp"), 1);
        runtime::delete_files(text_of("*.TMP"));
    });
    EXPECT_EQ(error_of(), runtime::FILE_ALREADY_OPEN);
    EXPECT_TRUE(sim::exists("C:\\A.TMP"));
}

// A name the system resolves to a character device opens it in raw mode; its
// length is the count of bytes put, transfers are not positioned, and a read
// that brings nothing gives 0 with no question of a length.
TEST_F(FileLayer, CharacterDevice) {
    static int32_t lengths[2];
    static uint8_t got;
    run_core([] {
        runtime::open_binary(text_of("NUL"), 1);
        lengths[0] = runtime::file_length(1);
        uint8_t cell = 1;
        // Both puts name position 9. In a file the second would overwrite the first, but on a
        // device each one counts, so the length becomes 2 and not 9 or 1.
        runtime::put_byte(1, 9, &cell);
        runtime::put_byte(1, 9, &cell);
        lengths[1] = runtime::file_length(1);
        runtime::get_byte(1, 1, &cell);
        got = cell;
    });
    EXPECT_EQ(output(), "");
    EXPECT_EQ(lengths[0], 0);
    EXPECT_EQ(lengths[1], 2);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(sim::count_calls(sim::SVC_READ), 1);
    const auto set = sim::calls_of(sim::SVC_SET_DEVICE_INFO);
    // An assertion that stops the test, because the next line indexes the first element.
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].b, 0x0084 | dos::DEVICE_INFO_RAW);  // NUL's information, raw, high byte cleared
    EXPECT_EQ(sim::count_calls(sim::SVC_MOVE_POINTER), 0);
}

TEST_F(FileLayer, CharacterDeviceThatRefusesRawMode) {
    run_core([] {
        // Injected before the open, since setting raw mode is part of opening a device. The
        // refusal comes out as a device error from open_binary itself.
        sim::inject(sim::dos_error_on(sim::SVC_SET_DEVICE_INFO, dos::ERROR_INVALID_DATA));
        runtime::open_binary(text_of("NUL"), 1);
    });
    EXPECT_EQ(error_of(), runtime::DEVICE_IO_ERROR) << sim::format_log();
}

}  // namespace
