// The host platform's DOS services on a real temporary directory, called
// directly: error codes, the read-only attribute, sharing, find, and the block
// buffer under the handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/core_entry.h"
#include "platform/host/host_files.h"
#include "platform/platform.h"
#include "test_directory.h"
#include "platform/program.h"

// The tool and the run-time the services are linked with elsewhere.
[[noreturn]] void program_entry() { abort(); }
namespace dos {
CriticalAction critical_error_handler(const CriticalError&) { return CRITICAL_IGNORE; }
[[noreturn]] void critical_call_abandoned() { abort(); }
}  // namespace dos

namespace {

using namespace dos;

class HostServices : public ::testing::Test {
protected:
    void SetUp() override {
        directory_.make();
    }
    void TearDown() override { directory_.remove(); }

    std::string dos(const std::string& name) const { return dos_ + name; }
    std::string host(const std::string& name) const { return host_ + "/" + name; }
    void put(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        std::ofstream(host(name), std::ios::binary) << bytes;
        chmod(host(name).c_str(), mode);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(host(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const { return access(host(name).c_str(), F_OK) == 0; }

    TestDirectory directory_;
    const std::string& host_ = directory_.host;
    const std::string& dos_ = directory_.dos;
};

TEST_F(HostServices, ErrorCodesOfNamesAndOpens) {
    put("file.pcx", "x");
    put("ro.pcx", "x", 0444);
    mkdir(host("dir").c_str(), 0755);
    uint16_t h = 0;
    struct Case {
        const char* what;
        DosError got;
        DosError want;
    };
    const Case cases[] = {
        {"create new: existing", create_new_file(dos("FILE.PCX").c_str(), 0, &h), ERROR_FILE_EXISTS},
        {"create new: directory", create_new_file(dos("DIR").c_str(), 0, &h), ERROR_ACCESS_DENIED},
        {"create new: missing directory", create_new_file(dos("NODIR\\X.PCX").c_str(), 0, &h), ERROR_PATH_NOT_FOUND},
        {"create new: *", create_new_file(dos("*.PCX").c_str(), 0, &h), ERROR_PATH_NOT_FOUND},
        {"create new: ?", create_new_file(dos("FILE?.PCX").c_str(), 0, &h), ERROR_PATH_NOT_FOUND},
        {"create new: bad character", create_new_file(dos("A+B").c_str(), 0, &h), ERROR_PATH_NOT_FOUND},
        {"create new: two dots", create_new_file(dos("LONGNAME1.PCX").c_str(), 0, &h), ERROR_PATH_NOT_FOUND},
        {"create new: other drive", create_new_file("D:\\X.PCX", 0, &h), ERROR_PATH_NOT_FOUND},
        {"open: missing", open_file(dos("NONE.PCX").c_str(), ACCESS_READ_WRITE, &h), ERROR_FILE_NOT_FOUND},
        {"open: missing directory", open_file(dos("NODIR\\X.PCX").c_str(), ACCESS_READ, &h), ERROR_PATH_NOT_FOUND},
        {"open: directory", open_file(dos("DIR").c_str(), ACCESS_READ, &h), ERROR_ACCESS_DENIED},
        {"open: read-only, read/write", open_file(dos("RO.PCX").c_str(), ACCESS_READ_WRITE, &h), ERROR_ACCESS_DENIED},
        {"open: read-only, write", open_file(dos("RO.PCX").c_str(), ACCESS_WRITE, &h), ERROR_ACCESS_DENIED},
        {"delete: read-only", delete_file(dos("RO.PCX").c_str()), ERROR_ACCESS_DENIED},
        {"delete: directory", delete_file(dos("DIR").c_str()), ERROR_ACCESS_DENIED},
        {"delete: missing", delete_file(dos("NONE.PCX").c_str()), ERROR_FILE_NOT_FOUND},
        {"create: directory", create_file(dos("DIR").c_str(), 0, &h), ERROR_ACCESS_DENIED},
        {"create: read-only", create_file(dos("RO.PCX").c_str(), 0, &h), ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(read("ro.pcx"), "x");
    EXPECT_EQ(read("file.pcx"), "x");
    // Nothing was created by the refusals.
    EXPECT_FALSE(exists("X.PCX") || exists("*.PCX") || exists("A+B"));

    // A read-only file opens for reading; a write is refused at the write.
    ASSERT_EQ(open_file(dos("ro.pcx").c_str(), ACCESS_READ, &h), DOS_OK);
    uint16_t moved = 0;
    const uint8_t b = 1;
    EXPECT_EQ(write_handle(h, &b, 1, &moved), ERROR_ACCESS_DENIED);
    EXPECT_EQ(close_handle(h), DOS_OK);
    EXPECT_EQ(close_handle(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(read("ro.pcx"), "x");
}

TEST_F(HostServices, CompatibilityModeSharing) {
    put("pic.pcx", "abc");
    uint16_t first = 0, second = 0;
    ASSERT_EQ(open_file(dos("PIC.PCX").c_str(), ACCESS_READ_WRITE, &first), DOS_OK);
    for (uint8_t access : {ACCESS_READ_WRITE, ACCESS_WRITE, ACCESS_READ}) {
        EXPECT_EQ(open_file(dos("pic.pcx").c_str(), access, &second), ERROR_ACCESS_DENIED);
        EXPECT_EQ(get_extended_error(), ERROR_SHARING_VIOLATION);
    }
    ASSERT_EQ(close_handle(first), DOS_OK);
    ASSERT_EQ(open_file(dos("pic.pcx").c_str(), ACCESS_READ, &second), DOS_OK);
    EXPECT_EQ(close_handle(second), DOS_OK);
}

TEST_F(HostServices, BufferedHandleKeepsEveryPromise) {
    put("pic.pcx", std::string("0123456789"));
    uint16_t h = 0, moved = 0;
    uint32_t p = 0;
    ASSERT_EQ(open_file(dos("PIC.PCX").c_str(), ACCESS_READ_WRITE, &h), DOS_OK);
    uint16_t info = 0;
    ASSERT_EQ(get_device_info(h, &info), DOS_OK);
    EXPECT_EQ(info & DEVICE_INFO_IS_DEVICE, 0);
    // A byte put is seen by the next get at that position.
    uint8_t c = 'X';
    ASSERT_EQ(move_pointer(h, SEEK_FROM_START, 3, &p), DOS_OK);
    ASSERT_EQ(write_handle(h, &c, 1, &moved), DOS_OK);
    ASSERT_EQ(moved, 1);
    ASSERT_EQ(move_pointer(h, SEEK_FROM_CURRENT, -1, &p), DOS_OK);
    EXPECT_EQ(p, 3u);
    c = 0;
    ASSERT_EQ(read_handle(h, &c, 1, &moved), DOS_OK);
    EXPECT_EQ(c, 'X');
    // Bytes put at and past the end count in the length; a gap reads as zeros.
    ASSERT_EQ(move_pointer(h, SEEK_FROM_END, 0, &p), DOS_OK);
    EXPECT_EQ(p, 10u);
    c = 'E';
    ASSERT_EQ(write_handle(h, &c, 1, &moved), DOS_OK);
    ASSERT_EQ(move_pointer(h, SEEK_FROM_START, 13, &p), DOS_OK);
    c = 'G';
    ASSERT_EQ(write_handle(h, &c, 1, &moved), DOS_OK);
    ASSERT_EQ(move_pointer(h, SEEK_FROM_END, 0, &p), DOS_OK);
    EXPECT_EQ(p, 14u);
    // Reading at the end moves nothing.
    ASSERT_EQ(read_handle(h, &c, 1, &moved), DOS_OK);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(read("pic.pcx"), "0123456789");  // nothing on the file before the close
    ASSERT_EQ(close_handle(h), DOS_OK);
    EXPECT_EQ(read("pic.pcx"), std::string("012X456789E\0\0G", 14));

    // A write of no bytes sets the length to the pointer.
    ASSERT_EQ(open_file(dos("PIC.PCX").c_str(), ACCESS_READ_WRITE, &h), DOS_OK);
    ASSERT_EQ(move_pointer(h, SEEK_FROM_START, 4, &p), DOS_OK);
    ASSERT_EQ(write_handle(h, &c, 0, &moved), DOS_OK);
    ASSERT_EQ(move_pointer(h, SEEK_FROM_END, 0, &p), DOS_OK);
    EXPECT_EQ(p, 4u);
    ASSERT_EQ(close_handle(h), DOS_OK);
    EXPECT_EQ(read("pic.pcx"), "012X");

    // Write only: no reads, the writes reach the file.
    ASSERT_EQ(open_file(dos("PIC.PCX").c_str(), ACCESS_WRITE, &h), DOS_OK);
    EXPECT_EQ(read_handle(h, &c, 1, &moved), ERROR_ACCESS_DENIED);
    ASSERT_EQ(move_pointer(h, SEEK_FROM_START, 1, &p), DOS_OK);
    ASSERT_EQ(write_handle(h, "ab", 2, &moved), DOS_OK);
    ASSERT_EQ(move_pointer(h, SEEK_FROM_END, 0, &p), DOS_OK);
    EXPECT_EQ(p, 4u);
    ASSERT_EQ(close_handle(h), DOS_OK);
    EXPECT_EQ(read("pic.pcx"), "0abX");
}

TEST_F(HostServices, BufferMovesAcrossALargeFile) {
    // Writes far apart: the buffer is written back when it has to move.
    const size_t size = 3 * 1024 * 1024;
    std::string original(size, '\0');
    for (size_t i = 0; i < size; ++i) original[i] = char(i * 31 % 251);
    put("big.dat", original);
    uint16_t h = 0, moved = 0;
    uint32_t p = 0;
    ASSERT_EQ(open_file(dos("BIG.DAT").c_str(), ACCESS_READ_WRITE, &h), DOS_OK);
    std::string expected = original;
    for (size_t at : {size_t(5), size - 1, size_t(700000), size_t(5) + 1, size / 2}) {
        ASSERT_EQ(move_pointer(h, SEEK_FROM_START, int32_t(at), &p), DOS_OK);
        uint8_t c = 0;
        ASSERT_EQ(read_handle(h, &c, 1, &moved), DOS_OK);
        ASSERT_EQ(moved, 1);
        EXPECT_EQ(c, uint8_t(original[at]));
        c = uint8_t(~c);
        ASSERT_EQ(move_pointer(h, SEEK_FROM_START, int32_t(at), &p), DOS_OK);
        ASSERT_EQ(write_handle(h, &c, 1, &moved), DOS_OK);
        expected[at] = char(c);
    }
    // A long read crosses buffers and sees every byte put.
    std::string back(60000, '\0');
    ASSERT_EQ(move_pointer(h, SEEK_FROM_START, int32_t(size / 2 - 30000), &p), DOS_OK);
    ASSERT_EQ(read_handle(h, back.data(), uint16_t(back.size()), &moved), DOS_OK);
    ASSERT_EQ(moved, back.size());
    EXPECT_EQ(back, expected.substr(size / 2 - 30000, 60000));
    ASSERT_EQ(close_handle(h), DOS_OK);
    EXPECT_TRUE(read("big.dat") == expected);
}

TEST_F(HostServices, FindWorksOnASnapshot) {
    for (const char* n : {"a.pcx", "b.pcx", "c.txt", ".e.pcx", "longfilename.pcx"}) put(n, "x");
    put("r.pcx", "x", 0444);
    mkdir(host("d.pcx").c_str(), 0755);
    mkfifo(host("f.pcx").c_str(), 0644);
    FindRecord record;
    set_transfer_address(&record);
    std::set<std::string> found;
    std::set<std::string> read_only;
    DosError e = find_first(dos("*.PCX").c_str(), 0);
    while (e == DOS_OK) {
        const std::string name = reinterpret_cast<const char*>(record.bytes + FIND_NAME_OFFSET);
        found.insert(name);
        if (record.bytes[21] & 0x01) read_only.insert(name);
        // Deleting while finding: the next match still comes.
        if (name == "A.PCX") {
            EXPECT_EQ(delete_file(dos(name).c_str()), DOS_OK);
        }
        e = find_next();
    }
    EXPECT_EQ(e, ERROR_NO_MORE_FILES);
    EXPECT_EQ(found, (std::set<std::string>{"A.PCX", "B.PCX", "LONGFI~1.PCX", "R.PCX"}));
    EXPECT_EQ(read_only, (std::set<std::string>{"R.PCX"}));
    EXPECT_FALSE(exists("a.pcx"));

    found.clear();
    for (e = find_first(dos("*.*").c_str(), 0x10); e == DOS_OK; e = find_next())
        found.insert(reinterpret_cast<const char*>(record.bytes + FIND_NAME_OFFSET));
    EXPECT_EQ(found, (std::set<std::string>{"B.PCX", "C.TXT", "D.PCX", "LONGFI~1.PCX", "R.PCX"}));
    EXPECT_NE(find_first(dos("NONE.*").c_str(), 0), DOS_OK);
    EXPECT_EQ(find_first(dos("NODIR\\*.*").c_str(), 0), ERROR_PATH_NOT_FOUND);
}

TEST_F(HostServices, CreateNeverCollidesWithAnExistingDosName) {
    put("Pic.pcx", "1");
    put("PIC.pcx", "2");
    put("longfilename.pcx", "3");
    uint16_t h = 0;
    // Claimed by two entries (ambiguous), or by an alias: exists, nothing made.
    EXPECT_EQ(create_new_file(dos("pic.pcx").c_str(), 0, &h), ERROR_FILE_EXISTS);
    EXPECT_EQ(create_new_file(dos("LONGFI~1.PCX").c_str(), 0, &h), ERROR_FILE_EXISTS);
    EXPECT_EQ(open_file(dos("PIC.PCX").c_str(), ACCESS_READ, &h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(delete_file(dos("PIC.PCX").c_str()), ERROR_ACCESS_DENIED);
    // A free name is made under its DOS name once the name is used again,
    // and removed by the same name.
    ASSERT_EQ(create_new_file(dos("new.pcx ").c_str(), 0, &h), DOS_OK);
    EXPECT_EQ(close_handle(h), DOS_OK);
    EXPECT_EQ(open_file(dos("NEW.PCX").c_str(), ACCESS_READ, &h), DOS_OK);
    EXPECT_EQ(close_handle(h), DOS_OK);
    EXPECT_TRUE(exists("NEW.PCX"));
    EXPECT_EQ(delete_file(dos("new.pcx ").c_str()), DOS_OK);
    EXPECT_FALSE(exists("NEW.PCX"));
    EXPECT_EQ(read("Pic.pcx") + read("PIC.pcx") + read("longfilename.pcx"), "123");
}

TEST_F(HostServices, DevicesAndStandardHandles) {
    uint16_t h = 0, info = 0, moved = 0;
    ASSERT_EQ(open_file("C:\\DEV\\NULL", ACCESS_READ_WRITE, &h), DOS_OK);
    ASSERT_EQ(get_device_info(h, &info), DOS_OK);
    EXPECT_NE(info & DEVICE_INFO_IS_DEVICE, 0);
    EXPECT_EQ(set_device_info(h, uint16_t((info | DEVICE_INFO_RAW) & 0xFF)), DOS_OK);
    ASSERT_EQ(get_device_info(h, &info), DOS_OK);
    EXPECT_NE(info & DEVICE_INFO_RAW, 0);
    const uint8_t b = 7;
    EXPECT_EQ(write_handle(h, &b, 1, &moved), DOS_OK);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(close_handle(h), DOS_OK);
    char cwd[64];
    EXPECT_EQ(get_current_directory(1, cwd), ERROR_INVALID_DRIVE);
    EXPECT_EQ(get_current_drive(), 2);
    EXPECT_EQ(get_version().major, 5);
}

// Create-new then delete of the same name, DOS's way of asking whether a
// name exists, never shows a file and never removes one another program made
// under the name in between.
TEST_F(HostServices, CreateNewThenDeleteLeavesTheDiskAlone) {
    uint16_t h = 0;
    ASSERT_EQ(create_new_file(dos("ask.pcx").c_str(), 0, &h), DOS_OK);
    EXPECT_FALSE(exists("ASK.PCX"));
    EXPECT_EQ(close_handle(h), DOS_OK);
    EXPECT_FALSE(exists("ASK.PCX"));
    EXPECT_EQ(delete_file(dos("ask.pcx").c_str()), DOS_OK);
    EXPECT_FALSE(exists("ASK.PCX"));

    ASSERT_EQ(create_new_file(dos("ask.pcx").c_str(), 0, &h), DOS_OK);
    EXPECT_EQ(close_handle(h), DOS_OK);
    put("ASK.PCX", "theirs");
    EXPECT_EQ(delete_file(dos("ask.pcx").c_str()), DOS_OK);
    EXPECT_EQ(read("ASK.PCX"), "theirs");

    // Bytes written to the new file put it on the disk.
    const uint8_t b = 'x';
    uint16_t moved = 0;
    ASSERT_EQ(create_new_file(dos("made.pcx").c_str(), 0, &h), DOS_OK);
    EXPECT_EQ(write_handle(h, &b, 1, &moved), DOS_OK);
    EXPECT_EQ(close_handle(h), DOS_OK);
    EXPECT_EQ(read("MADE.PCX"), "x");
}

}  // namespace

namespace {

int open_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
}

}  // namespace

// One run after another in one process: the services' state goes back to
// that of a fresh process, every descriptor they held closed, nothing of the
// run before put on the disk.
TEST_F(HostServices, AFreshStartLeavesNothingOpenAndNothingMade) {
    hostplat::reset_file_services();  // whatever a test before left
    put("a.pcx", "abc");
    const int before = open_descriptors();
    uint16_t h = 0, made = 0, moved = 0;
    ASSERT_EQ(open_file(dos("a.pcx").c_str(), ACCESS_READ_WRITE, &h), DOS_OK);
    const uint8_t b = 'x';
    ASSERT_EQ(write_handle(h, &b, 1, &moved), DOS_OK);
    FindRecord record;
    set_transfer_address(&record);
    ASSERT_EQ(find_first(dos("*.PCX").c_str(), 0), DOS_OK);
    EXPECT_NE(open_file(dos("none.pcx").c_str(), ACCESS_READ, &moved), DOS_OK);
    EXPECT_NE(get_extended_error(), 0);
    ASSERT_EQ(create_new_file(dos("new.pcx").c_str(), 0, &made), DOS_OK);
    sys::Tail tail;
    const std::string argument = host("a.pcx");
    sys::open_argument(argument.c_str(), &tail);
    EXPECT_GT(open_descriptors(), before);

    hostplat::reset_file_services();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(get_extended_error(), 0);
    EXPECT_EQ(close_handle(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(close_handle(made), ERROR_INVALID_HANDLE);
    EXPECT_EQ(find_next(), ERROR_NO_MORE_FILES);
    EXPECT_FALSE(exists("NEW.PCX"));
    EXPECT_EQ(read("a.pcx"), "abc");
    // Drive C: is the host root again, and the handle numbers start afresh.
    uint16_t again = 0;
    ASSERT_EQ(open_file(dos("a.pcx").c_str(), ACCESS_READ, &again), DOS_OK);
    EXPECT_EQ(again, h);
    EXPECT_EQ(close_handle(again), DOS_OK);
    hostplat::reset_file_services();
    EXPECT_EQ(open_descriptors(), before);
}
