// The DOS names the host gives its directory entries, and DOS name matching.
#include "platform/host/dos_names.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using hostdos::ComponentKind;
using hostdos::Field83;

namespace {

// One directory named, with the forms it finds ambiguous.
struct Directory {
    std::vector<hostdos::NamedEntry> entries;
    std::vector<std::string> ambiguous;  // sorted
};

// The search goes by host name, so it does not depend on the order of the entries. A name not
// found gives a text that no DOS name can equal, and the comparison in the test then fails with a
// readable value.
std::string dos_name_of(const Directory& d, const std::string& host) {
    for (const auto& e : d.entries)
        if (e.host == host) return std::string(e.dos.view());
    return "<none>";
}

Directory directory(std::initializer_list<const char*> names) {
    Directory d;
    for (const char* n : names) {
        hostdos::NamedEntry e;
        e.host = n;
        e.type = DT_REG;
        d.entries.push_back(e);
    }
    // The caller provides the working memory, and naming_scratch tells how many elements it takes
    // for this number of entries. The forms and DOS names read below exist only after
    // name_directory has run.
    std::vector<uint32_t> scratch(hostdos::naming_scratch(d.entries.size()));
    hostdos::name_directory(d.entries.data(), d.entries.size(), scratch.data());
    for (const auto& e : d.entries) {
        const std::string form(e.form.view());
        // Every sharer carries the same form, so the search keeps it from being listed once for
        // each: three entries with the form PIC.PCX add it once.
        if (hostdos::is_ambiguous(d.entries.data(), d.entries.size(), form) &&
            std::find(d.ambiguous.begin(), d.ambiguous.end(), form) == d.ambiguous.end()) {
            d.ambiguous.push_back(form);
        }
    }
    // Sorted order makes the list comparable with a literal one and is required by the binary
    // search in the test below.
    std::sort(d.ambiguous.begin(), d.ambiguous.end());
    return d;
}

}  // namespace

TEST(DosNames, ComponentsAreHeldTo83LikeTheCanonicalisation) {
    struct Case {
        const char* text;
        ComponentKind kind;
        const char* name;
    };
    // A dot is inserted after the eighth character and the extension is cut at three: ABCDEFGHIJKL
    // becomes ABCDEFGH.IJK and the L is lost. Blanks at the end of a field go, those inside stay,
    // and bytes beyond ASCII are kept as they are, without upper-casing.
    const Case cases[] = {
        {"pic.pcx", ComponentKind::NAME, "PIC.PCX"},
        {"PIC.PCX   ", ComponentKind::NAME, "PIC.PCX"},
        {"pic .pcx", ComponentKind::NAME, "PIC.PCX"},
        {"ABCDEFGHIJKL", ComponentKind::NAME, "ABCDEFGH.IJK"},
        {"picture.jpeg", ComponentKind::NAME, "PICTURE.JPE"},
        {"My Art.2024", ComponentKind::NAME, "MY ART.202"},
        {"abc.", ComponentKind::NAME, "ABC"},
        {"caf\xc3\xa9", ComponentKind::NAME, "CAF\xc3\xa9"},
        {".", ComponentKind::DOT, ""},
        {".. ", ComponentKind::DOTDOT, ""},
        {"LONGNAME1.PCX", ComponentKind::INVALID, ""},  // inserted dot and typed dot
        {"a.b.c", ComponentKind::INVALID, ""},
        {".profile", ComponentKind::INVALID, ""},
        {"   ", ComponentKind::INVALID, ""},
        {"a+b", ComponentKind::INVALID, ""},
        {"a|b", ComponentKind::INVALID, ""},
        {"tab\there", ComponentKind::INVALID, ""},
        {"*.PCX", ComponentKind::INVALID, ""},  // no wildcards outside a find
        {"...", ComponentKind::INVALID, ""},
    };
    for (const Case& c : cases) {
        Field83 f;
        EXPECT_EQ(hostdos::parse_component(c.text, false, &f), c.kind) << c.text;
        if (c.kind == ComponentKind::NAME) {
            EXPECT_EQ(f.text().view(), c.name) << c.text;
        }
    }
}

TEST(DosNames, EveryEntryHasExactlyOneDistinctName) {
    const auto d = directory({"pic.pcx", "PIC.PCX", "Pic.Pcx", "longfilename.pcx", "longfilename2.pcx",
                              "LONGFI~1.PCX", "picture.jpeg", "picture.jpe", "readme", ".hidden",
                              "a.b.c", "x y z.txt"});
    // Shared forms name nobody; each sharer has an alias, by host byte order.
    EXPECT_EQ(d.ambiguous, (std::vector<std::string>{"PIC.PCX", "PICTURE.JPE"}));
    // All three names have the form PIC.PCX, so none may keep it, not even the one spelled exactly
    // so. Upper case comes before lower case in byte order, which gives PIC.PCX number 1, Pic.Pcx
    // 2 and pic.pcx 3.
    EXPECT_EQ(dos_name_of(d, "PIC.PCX"), "PIC~1.PCX");
    EXPECT_EQ(dos_name_of(d, "Pic.Pcx"), "PIC~2.PCX");
    EXPECT_EQ(dos_name_of(d, "pic.pcx"), "PIC~3.PCX");
    // An alias never takes a number that some entry's own form holds.
    EXPECT_EQ(dos_name_of(d, "LONGFI~1.PCX"), "LONGFI~1.PCX");
    // Number 1 is held by the entry above, so counting starts at 2. The dot sorts before the digit
    // 2, which puts longfilename.pcx ahead of longfilename2.pcx.
    EXPECT_EQ(dos_name_of(d, "longfilename.pcx"), "LONGFI~2.PCX");
    EXPECT_EQ(dos_name_of(d, "longfilename2.pcx"), "LONGFI~3.PCX");
    EXPECT_EQ(dos_name_of(d, "picture.jpe"), "PICTUR~1.JPE");
    EXPECT_EQ(dos_name_of(d, "picture.jpeg"), "PICTUR~2.JPE");
    EXPECT_EQ(dos_name_of(d, "readme"), "README");
    // Nothing stands before the only dot, so the alias has an empty stem and starts with the
    // tilde. In a.b.c just the last dot separates the extension; the other is dropped, leaving AB.
    EXPECT_EQ(dos_name_of(d, ".hidden"), "~1.HID");
    EXPECT_EQ(dos_name_of(d, "a.b.c"), "AB~1.C");
    EXPECT_EQ(dos_name_of(d, "x y z.txt"), "X Y Z.TXT");
    std::set<std::string> names;
    for (const auto& e : d.entries) {
        const std::string dos(e.dos.view());
        EXPECT_TRUE(names.insert(dos).second) << dos;
        // A shared form must not be handed out as a name either, or it would quietly pick one of
        // its sharers.
        EXPECT_FALSE(std::binary_search(d.ambiguous.begin(), d.ambiguous.end(), dos)) << dos;
    }
}

TEST(DosNames, AliasesStayWithinEightCharacters) {
    // The stem gives up letters as the number grows: six letters, tilde and one digit make eight,
    // and so do one letter, tilde and six digits. Seven digits leave no letter, and an eighth no
    // longer fits, so the text comes back empty.
    const hostdos::AliasStem stem = hostdos::alias_stem("verylongname.jpeg");
    EXPECT_EQ(hostdos::alias_text(stem, 9).view(), "VERYLO~9.JPE");
    EXPECT_EQ(hostdos::alias_text(stem, 10).view(), "VERYL~10.JPE");
    EXPECT_EQ(hostdos::alias_text(stem, 123456).view(), "V~123456.JPE");
    EXPECT_EQ(hostdos::alias_text(stem, 9999999).view(), "~9999999.JPE");
    EXPECT_TRUE(hostdos::alias_text(stem, 10000000).empty());
}

TEST(DosNames, FindPatternsMatchAs83Fields) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A star fills the rest of its field and what follows it there is ignored, so P*X matches PAB.
    // A question mark also matches the blank padding: PIC? takes PIC and PIC1 but not PIC12. A
    // star without a dot leaves the extension blank and so matches README but not PIC.PCX.
    const Case cases[] = {
        {"*.*", "PIC.PCX", true},     {"*.*", "README", true},      {"*", "README", true},
        {"*", "PIC.PCX", false},      {"*.PCX", "PIC.PCX", true},   {"*.PCX", "PIC.PC", false},
        {"PIC?.PCX", "PIC1.PCX", true}, {"PIC?.PCX", "PIC.PCX", true}, {"PIC?.PCX", "PIC12.PCX", false},
        {"P*X.PCX", "PAB.PCX", true}, {"PIC.P?", "PIC.PC", true},   {"PIC.P?", "PIC.PCX", false},
        {"pic.pcx", "PIC.PCX", true}, {"PIC.PCX", "PIC.PCY", false}, {"????????.???", "~1.HID", true},
    };
    for (const Case& c : cases) {
        Field83 p, n;
        // Only the pattern is parsed with wildcards allowed. Both parses are asserted, so that
        // dos_match does not compare fields that were never filled.
        ASSERT_EQ(hostdos::parse_component(c.pattern, true, &p), ComponentKind::NAME) << c.pattern;
        ASSERT_EQ(hostdos::parse_component(c.name, false, &n), ComponentKind::NAME) << c.name;
        EXPECT_EQ(hostdos::dos_match(p, n), c.match) << c.pattern << " " << c.name;
    }
}
