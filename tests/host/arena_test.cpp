// What the hosts keep without a heap: the arena, the fixed names, the sort,
// and the services' answer when the arena is full.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/host/host_files.h"
#include "platform/hosted/arena.h"
#include "platform/hosted/errors.h"
#include "platform/hosted/name.h"
#include "platform/hosted/sort.h"
#include "platform/platform.h"
#include "test_directory.h"

namespace {

using hosted::ArenaMark;

// Every test starts and ends with an empty arena and no limit.
class Arena : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // The limit is lifted first, so a small one left by a test cannot outlive it. What
    // arena_keep_for_process has kept survives both the release to 0 and the reset, so tests
    // compare marks with one they took themselves, not with 0.
    static void clear() {
        hosted::set_arena_limit(SIZE_MAX);
        hosted::arena_release(0);
        hosted::reset_arena();
    }
};

TEST_F(Arena, HandsOutAlignedMemoryAndTakesItBackAtAMark) {
    std::vector<char*> pieces;
    // Across the first block into the region, past several of its steps.
    for (int i = 0; i < 400; ++i) {
        // The alignment cycles through 1, 2, 4, 8 and 16 while the size grows by one byte each
        // time, so most pieces end off the next one's boundary. Piece 7, for example, asks for
        // 5007 bytes aligned to 4.
        const size_t align = size_t(1) << (i % 5);
        auto* p = static_cast<char*>(hosted::arena_allocate(5000 + i, align));
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << i;
        // Each piece is filled to its last byte with a value its neighbours do not have. The
        // pieces are read back only after all 400 are made, so an overlap shows as a changed first
        // or last byte.
        memset(p, i & 0xff, 5000 + i);
        pieces.push_back(p);
    }
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(pieces[i][0], char(i & 0xff)) << i;
        EXPECT_EQ(pieces[i][4999 + i], char(i & 0xff)) << i;
    }
    const ArenaMark mark = hosted::arena_mark();
    // The length 7 leaves out the terminator; the copy must add its own NUL for the string
    // comparison to hold.
    char* a = hosted::arena_copy("PIC.PCX", 7);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "PIC.PCX");
    hosted::arena_release(mark);
    // After the release the next copy lands on the same address, so whatever was allocated after a
    // mark is dead once that mark is released.
    EXPECT_EQ(hosted::arena_copy("X", 1), a);
}

TEST_F(Arena, TheRunResetKeepsWhatTheProcessKeeps) {
    int* places = hosted::arena_array<int>(10000);
    ASSERT_NE(places, nullptr);
    for (int i = 0; i < 10000; ++i) places[i] = i;
    // From here the current position is the floor: the array lies below it and must survive, while
    // the 100000 bytes allocated next lie above it and must go with the reset.
    hosted::arena_keep_for_process();
    const ArenaMark floor = hosted::arena_mark();
    ASSERT_NE(hosted::arena_allocate(100000, 8), nullptr);
    hosted::reset_arena();
    EXPECT_EQ(hosted::arena_mark(), floor);
    // A release below what the process keeps keeps it all the same.
    hosted::arena_release(0);
    EXPECT_EQ(hosted::arena_mark(), floor);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(places[i], i);
}

TEST_F(Arena, AFullArenaAnswersNothingAndStaysUsable) {
    struct Case {
        const char* what;
        size_t limit;
        size_t count;
    };
    // The last case sets no limit, so the request must fail by its size alone. Adding SIZE_MAX - 8
    // to the bytes in use can wrap round to a small number, which a plain comparison of the sum
    // would let through.
    const Case cases[] = {
        {"in the first block", 1000, 2000},
        {"in the region", 200000, 300000},
        {"more than the address space", SIZE_MAX, SIZE_MAX - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        const ArenaMark before = hosted::arena_mark();
        hosted::set_arena_limit(c.limit);
        EXPECT_EQ(hosted::arena_allocate(c.count, 1), nullptr);
        // The element count has to be checked before it is multiplied. With a 64-bit size_t this
        // is 2^62 - 1 elements of 8 bytes, or 2^65 - 8 bytes, which size_t cannot hold.
        EXPECT_EQ(hosted::arena_array<uint64_t>(SIZE_MAX / 4), nullptr);
        // A refused request must not move the mark, or failed calls would use up the room that the
        // small request below still needs.
        EXPECT_EQ(hosted::arena_mark(), before);
        EXPECT_NE(hosted::arena_allocate(100, 8), nullptr);
    }
}

TEST(FixedNames, ANameTooLongIsRefusedAndTheOldOneKept) {
    // The 8 counts characters without the terminator: PICTURES fits exactly, and a ninth character
    // is refused whether it comes by assign or by append.
    hosted::Name<8> n;
    EXPECT_TRUE(n.empty());
    EXPECT_STREQ(n.c_str(), "");
    EXPECT_TRUE(n.assign("PICTURE"));
    EXPECT_FALSE(n.assign("PICTURES1"));
    EXPECT_EQ(n, "PICTURE");
    EXPECT_TRUE(n.append('S'));
    EXPECT_FALSE(n.append('1'));
    EXPECT_FALSE(n.append("XY"));
    EXPECT_STREQ(n.c_str(), "PICTURES");
    EXPECT_EQ(n.size(), 8u);
    n.pop_back();
    EXPECT_STREQ(n.c_str(), "PICTURE");
    hosted::HostPath path;
    const std::string long_path(4095, 'a');
    EXPECT_TRUE(path.assign(long_path));
    EXPECT_EQ(path.size(), 4095u);
    EXPECT_FALSE(path.append('b'));
    // The refused append must leave the terminator where it was; 4095 characters is the longest
    // path this type takes.
    EXPECT_EQ(strlen(path.c_str()), 4095u);
    EXPECT_FALSE(path.assign(long_path + "a"));
}

TEST(FixedNames, NumbersAreWrittenInDecimal) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {10, "10"}, {65535, "65535"}, {UINT64_MAX, "18446744073709551615"}};
    for (const auto& [value, text] : cases) {
        // UINT64_MAX has 20 digits, so the buffer has no room for a terminator. The result of
        // decimal bounds the string instead.
        char out[20];
        EXPECT_EQ(std::string(out, hosted::decimal(value, out)), text);
    }
}

TEST(HeapFreeSort, SortsLikeTheLibrary) {
    std::mt19937 random(7);
    for (size_t count : {0, 1, 2, 15, 16, 17, 100, 1000}) {
        // A spread of 3 fills the array with duplicates of 0, 1 and 2; a spread of 1000000 leaves
        // nearly all values distinct. The fixed seed makes a failure repeatable.
        for (int spread : {3, 1000000}) {
            std::vector<int> v(count);
            for (int& x : v) x = int(random() % spread);
            std::vector<int> want = v;
            std::sort(want.begin(), want.end());
            hosted::sort(v.data(), v.size());
            EXPECT_EQ(v, want) << count << " " << spread;
            // The probes reach both ends: -1 lies below every value and must give 0, and 500000
            // lies above every value of the narrow spread and must give the size. The answer is an
            // index, not a pointer.
            for (int x : {-1, 0, 1, 2, 500000}) {
                EXPECT_EQ(hosted::lower_bound(v.data(), v.size(), x, [](int a, int b) { return a < b; }),
                          size_t(std::lower_bound(want.begin(), want.end(), x) - want.begin()));
            }
        }
    }
}

// A service that has to keep more of a listing than the arena holds fails
// with not enough memory, DOS's answer, and touches nothing; with room it
// works.
class ArenaFull : public Arena {
protected:
    void SetUp() override {
        Arena::SetUp();
        directory_.make();
        // A fatal failure inside make() returns only from make(), so SetUp has to stop by itself
        // before it creates files under a directory that is not there.
        if (HasFatalFailure()) return;
        // Look-alike long names: an alias among them is named over them all.
        for (int i = 0; i < 300; ++i) {
            const std::string name = host_ + "/longpicture" + std::to_string(i) + ".pcx";
            close(open(name.c_str(), O_CREAT | O_WRONLY, 0644));
        }
        hostplat::reset_file_services();
    }
    void TearDown() override {
        hostplat::reset_file_services();
        directory_.remove();
        Arena::TearDown();
    }
    // No separator is put in between, unlike with host_, so the DOS prefix must already be one
    // that a name can follow directly.
    std::string dos(const char* name) const { return dos_ + name; }

    TestDirectory directory_;
    // These references bind to members of directory_, so directory_ must stay declared before
    // them.
    const std::string& host_ = directory_.host;
    const std::string& dos_ = directory_.dos;
};

TEST_F(ArenaFull, AServiceThatFindsTheArenaFullAnswersNotEnoughMemory) {
    using namespace dos;
    FindRecord record;
    set_transfer_address(&record);
    uint16_t h = 0;
    // The lambdas capture nothing and so convert to one plain function pointer type; the delete
    // and find calls simply ignore the handle.
    struct Case {
        const char* what;
        DosError (*call)(const std::string& name, uint16_t* h);
        const char* name;
    };
    const Case cases[] = {
        {"open by alias", [](const std::string& n, uint16_t* h) { return open_file(n.c_str(), ACCESS_READ, h); },
          "LONGPI~1.PCX"},
        {"create new by alias",
         [](const std::string& n, uint16_t* h) { return create_new_file(n.c_str(), 0, h); }, "LONGPI~9.PCX"},
        {"delete by alias", [](const std::string& n, uint16_t*) { return delete_file(n.c_str()); }, "LONG~999.PCX"},
        {"find", [](const std::string& n, uint16_t*) { return find_first(n.c_str(), 0); }, "*.PCX"},
        {"a directory by alias on the way",
         [](const std::string& n, uint16_t* h) { return open_file(n.c_str(), ACCESS_READ, h); }, "LONGPI~1.PCX\\X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_transfer_address(&record);
        hosted::set_arena_limit(4096);
        EXPECT_EQ(c.call(dos(c.name), &h), ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(get_extended_error(), ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(hosted::last_reason(), ENOMEM);
        hosted::set_arena_limit(SIZE_MAX);
        set_transfer_address(&record);
        // With room the outcomes differ, so only the memory error is excluded. LONGPI~1.PCX\X, for
        // instance, goes through a file as if it were a directory and cannot open. LONG~999.PCX
        // names nobody, as 300 look-alikes take the numbers up to 300, so nothing is deleted.
        EXPECT_NE(c.call(dos(c.name), &h), ERROR_NOT_ENOUGH_MEMORY);
        hostplat::reset_file_services();
    }
    // Nothing was made, nothing deleted.
    EXPECT_EQ(access((host_ + "/longpicture0.pcx").c_str(), F_OK), 0);
    EXPECT_EQ(access((host_ + "/longpicture1.pcx").c_str(), F_OK), 0);
    EXPECT_NE(access((host_ + "/LONGPI~9.PCX").c_str(), F_OK), 0);
    // A name typed as its own form needs no room at all.
    close(open((host_ + "/pic.pcx").c_str(), O_CREAT | O_WRONLY, 0644));
    // With a limit of 0 any allocation would fail, so this open proves that a name matching an
    // entry's own form, whatever its case, is found without the arena. TearDown lifts the limit
    // again, even if the assertion stops the test.
    hosted::set_arena_limit(0);
    ASSERT_EQ(open_file(dos("Pic.Pcx").c_str(), ACCESS_READ, &h), DOS_OK);
    EXPECT_EQ(close_handle(h), DOS_OK);
}

}  // namespace
