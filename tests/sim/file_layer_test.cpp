// The file layer on the simulated machine: canonical names, open, close,
// delete, and the one-call-per-byte promises.
#include <string.h>

#include "sim_test.h"

namespace {

using namespace simtest;
using sim::machine;

class FileLayer : public SimTest {};

struct NameCase {
    const char* name;
    const char* cwd;       // current directory of C:, as 47h gives it
    const char* expected;  // the canonical name, or nullptr
    int error;             // the run-time error when refused
    bool wildcard;
};

// Every telling case of the canonicalisation, in one table.
TEST_F(FileLayer, CanonicalNames) {
    const std::string deep = "\\" + [] {
        std::string s;
        for (int i = 0; i < 14; ++i) s += "AAAAAAAA\\";
        return s;
    }();  // "C:" + this is exactly 129 characters
    const NameCase cases[] = {
        {"pic.pcx", "", "C:\\PIC.PCX", 0, false},
        {"PIC.PCX", "", "C:\\PIC.PCX", 0, false},
        {"PIC.PCX ", "", "C:\\PIC.PCX", 0, false},
        {"PIC ", "", "C:\\PIC ", 0, false},
        {"MY ART.PCX", "", "C:\\MY ART.PCX", 0, false},
        {"pic.pcx", "ART", "C:\\ART\\PIC.PCX", 0, false},
        {"ABCDEFGHIJKL", "", "C:\\ABCDEFGH.IJK", 0, false},
        {"ABCDEFGHIJKLMNOP", "", "C:\\ABCDEFGH.IJK", 0, false},
        {"ABCDEFGH.IJKLM", "", "C:\\ABCDEFGH.IJK", 0, false},
        {"LONGNAME1.PCX", "", nullptr, 64, false},
        {"..\\PIC.PCX", "", nullptr, 64, false},
        {"..\\PIC.PCX", "ART", "C:\\PIC.PCX", 0, false},
        {"./PIC.PCX", "", "C:\\PIC.PCX", 0, false},
        {"./PIC.PCX", "ART", "C:\\ART\\PIC.PCX", 0, false},
        {"c:/art/pic.pcx", "", "C:/ART/PIC.PCX", 0, false},
        {"C:\\ART\\OLD\\..\\PIC.PCX", "", "C:\\ART\\PIC.PCX", 0, false},
        {"c:pic", "ART", "C:\\ART\\PIC", 0, false},
        {"ART\\.", "", "C:\\ART\\", 0, false},
        {"ART\\..", "", "C:\\", 0, false},
        {"\\..", "", nullptr, 64, false},
        {"A:PIC", "", "A:\\PIC", 0, false},
        {"D:\\X\\Y.Z", "", "D:\\X\\Y.Z", 0, false},
        {"E:PIC", "", nullptr, 68, false},
        {"E:\\PIC", "", "E:\\PIC", 0, false},
        {"1:PIC", "", nullptr, 68, false},
        {"PIC*.PCX", "", "C:\\PIC*.PCX", 0, true},
        {"?", "", "C:\\?", 0, true},
        {"PIC.PC.X", "", nullptr, 64, false},
        {"PIC.PCX.", "", nullptr, 64, false},
        {"...", "", nullptr, 64, false},
        {"..X", "", nullptr, 64, false},
        {"P\"C", "", nullptr, 64, false},
        {"P+C", "", nullptr, 64, false},
        {"P|C", "", nullptr, 64, false},
        {"P[C]", "", nullptr, 64, false},
        {"P\tC", "", nullptr, 64, false},
        {"ABCDEFGHI+", "", nullptr, 64, false},  // a dropped character is checked too
        {"ABCDEFGH.IJKL+", "", nullptr, 64, false},
        {"P\xE9.PCX", "", "C:\\P\xE9.PCX", 0, false},
        {deep.c_str(), "", nullptr, 0, false},  // expected filled below
        {nullptr, "", nullptr, 64, false},      // deep + one more character
    };
    for (const NameCase& c0 : cases) {
        NameCase c = c0;
        std::string name = c.name ? c.name : deep + "B";
        std::string expected = c.expected ? c.expected : "";
        if (c.name == deep.c_str()) expected = "C:" + deep;
        SetUp();
        sim::add_directory("C:\\ART");
        if (*c.cwd) machine.drives[2].current_directory = {c.cwd};
        static runtime::CanonicalName result;
        static std::string s_name;
        s_name = name;
        memset(&result, 0, sizeof result);
        run_core([] { runtime::canonical_name(text_of(s_name.c_str()), &result); });
        if (expected.empty()) {
            EXPECT_EQ(error_of(), c.error) << "name \"" << name << "\": " << output();
        } else {
            EXPECT_EQ(output(), "") << name;
            EXPECT_EQ(std::string(result.text), expected) << name;
            EXPECT_EQ(result.length, expected.size()) << name;
            EXPECT_EQ(result.wildcard, c.wildcard) << name;
        }
        EXPECT_EQ(machine.exit.status, expected.empty() ? 1 : 0) << name;
    }
}

// Each byte moved is one pointer move to position - 1 and one one-byte
// transfer; file_length is three pointer moves and leaves the pointer alone.
TEST_F(FileLayer, OnePointerMoveAndOneOneByteTransferPerByte) {
    sim::add_file("C:\\F.BIN", {10, 20, 30, 40});
    static uint8_t got[4];
    static int32_t length;
    static uint32_t pointer_before, pointer_after;
    run_core([] {
        runtime::open_binary(text_of("F.BIN"), 1);
        uint8_t cell = 0;
        runtime::get_byte(1, 2, &cell);
        got[0] = cell;
        pointer_before = machine.handles[5].pointer;
        length = runtime::file_length(1);
        pointer_after = machine.handles[5].pointer;
        cell = 99;
        runtime::put_byte(1, 4, &cell);
        runtime::get_byte(1, 4, &cell);
        got[1] = cell;
        cell = 7;
        runtime::get_byte(1, 5, &cell);  // at the end: 0, no error
        got[2] = cell;
        cell = 55;
        runtime::put_byte(1, 5, &cell);  // L + 1: appends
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
    EXPECT_EQ(sim::file_bytes("C:\\F.BIN"), (Bytes{10, 20, 30, 99, 55}));

    // From the open on, the calls on handle 5 in order.
    std::vector<std::string> seen;
    for (const sim::Call& c : machine.log) {
        if (c.service == sim::SVC_MOVE_POINTER) seen.push_back("42h " + std::to_string(c.b));
        if (c.service == sim::SVC_READ || c.service == sim::SVC_WRITE) {
            seen.push_back(std::string(sim::service_name(c.service)) + " " + std::to_string(c.b));
        }
    }
    const std::vector<std::string> expected = {
        "42h 1", "3Fh 1",                    // get 2
        "42h 0", "42h 0", "42h 2",           // length: where, end, back
        "42h 3", "40h 1", "42h 3", "3Fh 1",  // put 4, get 4
        "42h 4", "3Fh 1", "42h 4", "40h 1", "42h 999", "3Fh 1"};
    EXPECT_EQ(seen, expected);
}

struct OpenCase {
    const char* what;
    void (*setup)();
    const char* name;
    int file_number;
    int error;  // 0: opens
};

TEST_F(FileLayer, OpenOutcomes) {
    using sim::dos_error_on;
    using sim::SVC_CREATE_NEW;
    using sim::SVC_OPEN;
    const OpenCase cases[] = {
        {"existing file", [] {}, "PIC.PCX", 1, 0},
        {"missing file is created", [] {}, "NEW.PCX", 1, 0},
        {"read-only file opens", [] { sim::add_file("C:\\RO.PCX", {1}, dos::ATTRIBUTE_READ_ONLY); }, "RO.PCX", 1, 0},
        {"missing directory", [] {}, "NODIR\\PIC.PCX", 1, 76},
        {"empty name", [] {}, "", 1, 52},
        {"wildcard", [] {}, "PIC.*", 1, 64},
        {"file number 0", [] {}, "PIC.PCX", 0, 52},
        {"file number 256", [] {}, "PIC.PCX", 256, 52},
        {"KYBD:", [] {}, "KYBD:", 1, 54},
        {"scrn:", [] {}, "scrn:", 1, 54},
        {"CONS:", [] {}, "CONS:", 1, 54},
        {"LPT1:", [] {}, "LPT1:", 1, 54},
        {"LPT3:", [] {}, "LPT3:", 1, 54},
        {"COM1:", [] {}, "COM1:", 1, 54},
        {"COM2:", [] {}, "COM2:", 1, 54},
        {"PIPE:", [] {}, "PIPE:", 1, 68},
        {"a device before its number check", [] {}, "KYBD:", 0, 52},
        {"a directory", [] { sim::add_directory("C:\\ART"); }, "ART", 1, 75},
        {"held by another program", [] { machine.shared_elsewhere.push_back("C:\\PIC.PCX"); }, "PIC.PCX", 1, 70},
        {"held elsewhere, DOS 2.10",
         [] {
             machine.shared_elsewhere.push_back("C:\\PIC.PCX");
             sim::set_version(2, 10);
         },
         "PIC.PCX", 1, 75},
        {"too many open files", [] { sim::inject(dos_error_on(SVC_OPEN, 4)); }, "PIC.PCX", 1, 75},
        {"access denied, then read only works",
         [] {
             sim::inject(dos_error_on(SVC_OPEN, 5, 5, 1));
             sim::inject(dos_error_on(SVC_OPEN, 5, 5, 2));
         },
         "PIC.PCX", 1, 0},
        {"no directory entry left", [] { sim::inject(dos_error_on(SVC_CREATE_NEW, 5, 82)); }, "NEW.PCX", 1, 67},
        {"create refused, other reason", [] { sim::inject(dos_error_on(SVC_CREATE_NEW, 5, 5)); }, "NEW.PCX", 1, 75},
        {"create refused, DOS 2.10",
         [] {
             sim::set_version(2, 10);
             sim::inject(dos_error_on(SVC_CREATE_NEW, 5));
         },
         "NEW.PCX", 1, 67},
        {"create refused with 2", [] { sim::inject(dos_error_on(SVC_CREATE_NEW, 2)); }, "NEW.PCX", 1, 53},
        {"create refused with 3", [] { sim::inject(dos_error_on(SVC_CREATE_NEW, 3)); }, "NEW.PCX", 1, 75},
        {"reopen refused with 2", [] { sim::inject(dos_error_on(SVC_OPEN, 2, 0, 2)); }, "NEW.PCX", 1, 53},
        {"reopen refused with 6", [] { sim::inject(dos_error_on(SVC_OPEN, 6, 0, 2)); }, "NEW.PCX", 1, 75},
        {"reopen refused with 5 three times",
         [] {
             for (int i = 2; i <= 4; ++i) sim::inject(dos_error_on(SVC_OPEN, 5, 5, i));
         },
         "NEW.PCX", 1, 75},
    };
    for (const OpenCase& c : cases) {
        SetUp();
        sim::add_file("C:\\PIC.PCX", {1, 2, 3});
        static const OpenCase* s_case;
        s_case = &c;
        run_core([] {
            s_case->setup();
            runtime::open_binary(text_of(s_case->name), uint16_t(s_case->file_number));
            if (!runtime::file_is_open(uint16_t(s_case->file_number))) runtime::raise_run_time_error(255);
        });
        const std::string what = c.what;
        if (c.error == 0) {
            EXPECT_EQ(output(), "") << c.what << "\n" << sim::format_log();
            EXPECT_EQ(machine.exit.status, 0) << c.what;
        } else {
            EXPECT_EQ(error_of(), c.error) << c.what << ": " << output() << "\n" << sim::format_log();
            EXPECT_EQ(machine.exit.status, 1) << c.what;
        }
        // An open that creates the file leaves it, even when it then fails.
        if (what == "missing file is created" || what.rfind("reopen", 0) == 0) {
            EXPECT_TRUE(sim::exists("C:\\NEW.PCX")) << c.what;
        }
        if (what.rfind("create refused", 0) == 0 || what == "no directory entry left") {
            EXPECT_FALSE(sim::exists("C:\\NEW.PCX")) << c.what;
        }
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), (Bytes{1, 2, 3})) << c.what;
        TearDown();
    }
}

TEST_F(FileLayer, FileNumbersAndTheFileTable) {
    sim::add_file("C:\\PIC.PCX", {1});
    // The same number twice: 55.
    run_core([] {
        runtime::open_binary(text_of("PIC.PCX"), 1);
        runtime::open_binary(text_of("PIC.PCX"), 1);
    });
    EXPECT_EQ(error_of(), 55);
    // Four records; a fifth open finds no room: 7.
    SetUp();
    sim::add_file("C:\\PIC.PCX", {1});
    run_core([] {
        for (uint16_t n = 1; n <= runtime::FILE_RECORDS; ++n) runtime::open_binary(text_of("PIC.PCX"), n);
        runtime::open_binary(text_of("PIC.PCX"), 200);
    });
    EXPECT_EQ(error_of(), 7);
    EXPECT_EQ(sim::open_file_handles(), 0);
    // Not open: 52 for length, get and put; position 0 or below: 63 first.
    struct {
        int which;
        int32_t position;
        int error;
    } cases[] = {{0, 1, 52}, {1, 1, 52}, {2, 1, 52}, {1, 0, 63}, {1, -1, 63}, {2, 0, 63}, {2, INT32_MIN, 63}};
    for (const auto& c : cases) {
        SetUp();
        static int which;
        static int32_t position;
        which = c.which;
        position = c.position;
        run_core([] {
            uint8_t cell = 0;
            if (which == 0) (void)runtime::file_length(3);
            if (which == 1) runtime::get_byte(3, position, &cell);
            if (which == 2) runtime::put_byte(3, position, &cell);
        });
        EXPECT_EQ(error_of(), c.error) << c.which << " at " << c.position;
    }
    // close_files of a number never opened does nothing.
    SetUp();
    run_core([] {
        const uint16_t one[] = {1};
        runtime::close_files(one, 1);
    });
    EXPECT_EQ(output(), "");
    EXPECT_EQ(sim::count_calls(sim::SVC_CLOSE), 0);
}

struct TransferCase {
    const char* what;
    sim::Fault fault;
    int op;  // 0 get, 1 put, 2 length, 3 close
    int expected;
};

// Refusals of the system inside get, put, length and close; what stays open.
TEST_F(FileLayer, RefusedTransfersAndCloses) {
    using sim::dos_error_on;
    const TransferCase cases[] = {
        {"refused seek in get", dos_error_on(sim::SVC_MOVE_POINTER, 25), 0, 63},
        {"refused seek in put", dos_error_on(sim::SVC_MOVE_POINTER, 25), 1, 63},
        {"refused first seek in length", dos_error_on(sim::SVC_MOVE_POINTER, 25, 0, 1), 2, 63},
        {"refused second seek in length", dos_error_on(sim::SVC_MOVE_POINTER, 25, 0, 2), 2, 63},
        {"refused third seek in length", dos_error_on(sim::SVC_MOVE_POINTER, 25, 0, 3), 2, 63},
        {"refused read", dos_error_on(sim::SVC_READ, 30), 0, 75},
        {"read: sharing", dos_error_on(sim::SVC_READ, 5, 32), 0, 70},
        {"read: lock", dos_error_on(sim::SVC_READ, 33, 33), 0, 70},
        {"refused write", dos_error_on(sim::SVC_WRITE, 29), 1, 75},
        {"short write", sim::short_write_on(), 1, 61},
        {"refused close", dos_error_on(sim::SVC_CLOSE, 6), 3, 75},
        {"close: sharing", dos_error_on(sim::SVC_CLOSE, 5, 32), 3, 70},
    };
    for (const TransferCase& c : cases) {
        SetUp();
        sim::add_file("C:\\F.BIN", {1, 2, 3});
        static const TransferCase* s_case;
        static bool open_at_report;
        s_case = &c;
        open_at_report = false;
        run_core([] {
            runtime::open_binary(text_of("F.BIN"), 1);
            runtime::set_fatal_error_hook([] { open_at_report = runtime::file_is_open(1); });
            sim::inject(s_case->fault);
            uint8_t cell = 9;
            switch (s_case->op) {
                case 0: runtime::get_byte(1, 1, &cell); break;
                case 1: runtime::put_byte(1, 1, &cell); break;
                case 2: (void)runtime::file_length(1); break;
                default: {
                    const uint16_t one[] = {1};
                    runtime::close_files(one, 1);
                }
            }
        });
        EXPECT_EQ(error_of(), c.expected) << c.what << ": " << output() << sim::format_log();
        EXPECT_EQ(machine.faults_fired, 1) << c.what;
        // A short write and a refused close release the file before the
        // report; the other refusals leave it to the end of the process.
        const bool released = c.fault.kind == sim::FAULT_SHORT_WRITE || c.op == 3;
        EXPECT_EQ(open_at_report, !released) << c.what;
        EXPECT_EQ(sim::file_bytes("C:\\F.BIN"), (Bytes{1, 2, 3})) << c.what;
        TearDown();
    }
}

TEST_F(FileLayer, DeleteOutcomes) {
    struct {
        const char* name;
        int error;
        std::vector<std::string> left;  // the files of C: afterwards
    } cases[] = {
        {"*.TMP", 0, {"C:\\ART\\A.TMP", "C:\\H.TMP", "C:\\KEEP.PCX", "C:\\RO.DAT"}},
        {"a.tmp", 0, {"C:\\ART\\A.TMP", "C:\\B.TMP", "C:\\H.TMP", "C:\\KEEP.PCX", "C:\\RO.DAT"}},
        {"ART\\*.*", 0, {"C:\\A.TMP", "C:\\B.TMP", "C:\\H.TMP", "C:\\KEEP.PCX", "C:\\RO.DAT"}},
        {"*.XYZ", 53, {}},
        {"NODIR\\*.TMP", 53, {}},
        {"RO.DAT", 75, {}},
        {"H.TMP", 53, {}},
        {"\\..", 64, {}},
        {"E:X", 68, {}},
    };
    for (const auto& c : cases) {
        SetUp();
        sim::add_directory("C:\\ART");
        for (const char* f : {"C:\\A.TMP", "C:\\B.TMP", "C:\\KEEP.PCX", "C:\\ART\\A.TMP"}) sim::add_file(f, {1});
        sim::add_file("C:\\H.TMP", {1}, dos::ATTRIBUTE_HIDDEN);
        sim::add_file("C:\\RO.DAT", {1}, dos::ATTRIBUTE_READ_ONLY);
        const std::vector<std::string> before = sim::files_on_drive('C');
        static std::string s_name;
        s_name = c.name;
        run_core([] { runtime::delete_files(text_of(s_name.c_str())); });
        if (c.error == 0) {
            EXPECT_EQ(output(), "") << c.name;
            EXPECT_EQ(sim::files_on_drive('C'), c.left) << c.name;
        } else {
            EXPECT_EQ(error_of(), c.error) << c.name << ": " << output();
            EXPECT_EQ(sim::files_on_drive('C'), before) << c.name;
        }
    }
    // A matching file that is open: 55, and it stays.
    SetUp();
    sim::add_file("C:\\A.TMP", {1});
    run_core([] {
        runtime::open_binary(text_of("a.tmp"), 1);
        runtime::delete_files(text_of("*.TMP"));
    });
    EXPECT_EQ(error_of(), 55);
    EXPECT_TRUE(sim::exists("C:\\A.TMP"));
}

// A name the system resolves to a character device opens it in raw mode; its
// length is the count of bytes put, and transfers are not positioned.
TEST_F(FileLayer, CharacterDevice) {
    static int32_t lengths[2];
    run_core([] {
        runtime::open_binary(text_of("NUL"), 1);
        lengths[0] = runtime::file_length(1);
        uint8_t cell = 1;
        runtime::put_byte(1, 9, &cell);
        runtime::put_byte(1, 9, &cell);
        lengths[1] = runtime::file_length(1);
    });
    EXPECT_EQ(output(), "");
    EXPECT_EQ(lengths[0], 0);
    EXPECT_EQ(lengths[1], 2);
    const auto set = sim::calls_of(sim::SVC_SET_DEVICE_INFO);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].b, 0x0084 | 0x20);  // NUL's information, raw, high byte cleared
    EXPECT_EQ(sim::count_calls(sim::SVC_MOVE_POINTER), 0);
    // Raw mode refused: 57.
    SetUp();
    run_core([] {
        sim::inject(sim::dos_error_on(sim::SVC_SET_DEVICE_INFO, 13));
        runtime::open_binary(text_of("NUL"), 1);
    });
    EXPECT_EQ(error_of(), 57) << sim::format_log();
}

}  // namespace
