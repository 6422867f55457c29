// The shown form of a name (platform/hosted/quoting.h).  The expected forms
// are what GNU ls --quoting-style=shell-escape writes for the same bytes in a
// UTF-8 locale (coreutils 9.1).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hosted/quoting.h"

namespace {

using hosted::QuotedName;
using hosted::Quoting;

std::string shown(const std::string& name, Quoting quoting = Quoting::WHEN_NEEDED, size_t room = 4096) {
    QuotedName q(name.data(), name.size(), quoting);
    std::string out;
    std::vector<char> buffer(room);
    while (size_t n = q.next(buffer.data(), room)) out.append(buffer.data(), n);
    EXPECT_TRUE(q.done());
    return out;
}

struct Case {
    const char* what;
    std::string name;
    std::string expected;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.what; }

class Shown : public ::testing::TestWithParam<Case> {};

TEST_P(Shown, AsGnuWritesIt) {
    const Case& c = GetParam();
    EXPECT_EQ(shown(c.name), c.expected);
    EXPECT_EQ(hosted::is_plain_name(c.name.data(), c.name.size()), c.name == c.expected);
    // The same form however small the caller's buffer.
    EXPECT_EQ(shown(c.name, Quoting::WHEN_NEEDED, QuotedName::MIN_ROOM), c.expected);
}

const Case CASES[] = {
    // Plain: as given, blanks, dashes, backslashes and any character included.
    {"letters", "pic.pcx", "pic.pcx"},
    {"path", "sub/art/My Pic-1_2+3.pcx", "sub/art/My Pic-1_2+3.pcx"},
    {"backslash", "C:\\ART\\PIC.PCX", "C:\\ART\\PIC.PCX"},
    {"dollar and double quote", "$HOME \"x\" `y` !z", "$HOME \"x\" `y` !z"},
    {"empty", "", ""},
    {"blank at the end", "pic.pcx ", "pic.pcx "},
    {"latin", "caf\xc3\xa9.pcx", "caf\xc3\xa9.pcx"},
    {"nbsp", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
    {"four bytes", "\xf0\x9f\x8e\xa8.pcx", "\xf0\x9f\x8e\xa8.pcx"},
    {"last character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    // Controls.
    {"newline", "a\nb.pcx", "'a'$'\\n''b.pcx'"},
    {"completion line", "x.pcx demoted.\ny.pcx", "'x.pcx demoted.'$'\\n''y.pcx'"},
    {"every letter escape", "a\x07\x08\t\n\x0b\x0c\r" "b", "'a'$'\\a\\b\\t\\n\\v\\f\\r''b'"},
    {"octal escapes", "\x01\x02\x1f", "''$'\\001\\002\\037'"},
    {"escape first", "\x1b[2Jb", "''$'\\033''[2Jb'"},
    {"title", "\x1b]0;t\x07", "''$'\\033'']0;t'$'\\a'"},
    {"clipboard", "\x1b]52;c;aGk=\x07", "''$'\\033'']52;c;aGk='$'\\a'"},
    {"delete", "a\x7f" "b", "'a'$'\\177''b'"},
    {"csi", "a\xc2\x9b" "b", "'a'$'\\302\\233''b'"},
    {"first and last c1", "\xc2\x80\xc2\x9f", "''$'\\302\\200\\302\\237'"},
    {"escape then digit", "\x01" "7", "''$'\\001''7'"},
    // Bytes of no character.
    {"stray byte", "a\xff" "b", "'a'$'\\377''b'"},
    {"continuation", "\x80", "''$'\\200'"},
    {"overlong", "\xc0\xaf", "''$'\\300\\257'"},
    {"overlong three", "\xe0\x80\xaf", "''$'\\340\\200\\257'"},
    {"surrogate", "\xed\xa0\x80x", "''$'\\355\\240\\200''x'"},
    {"beyond 10ffff", "\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
    {"cut at the end", "\xe2\x80", "''$'\\342\\200'"},
    {"cut before a character", "\xe2\x80\xe2\x82\xac", "''$'\\342\\200''\xe2\x82\xac'"},
    {"cut before ascii", "\xe2\x80" "A", "''$'\\342\\200''A'"},
    // Quotes: double quotes where GNU chooses them, else '\''.
    {"quote", "it's.pcx", "\"it's.pcx\""},
    {"only a quote", "'", "\"'\""},
    {"quote and safe marks", "~a b'%+,-./:@]_", "\"~a b'%+,-./:@]_\""},
    {"quote and tilde not first", "#a'~", "'#a'\\''~'"},
    {"quote and latin", "\xc3\xa9'", "\"\xc3\xa9'\""},
    {"quote and hash not first", "a'#", "'a'\\''#'"},
    {"quote and dollar", "a$b'c", "'a$b'\\''c'"},
    {"quote and backslash", "a'b\\c", "'a'\\''b\\c'"},
    {"quote and double quote", "a\"b'c", "'a\"b'\\''c'"},
    {"quote and brace", "a'{", "'a'\\''{'"},
    {"quote then newline", "a'b\nc", "'a'\\''b'$'\\n''c'"},
    {"two quotes then newline", "''\n", "''\\'''\\'''$'\\n'"},
    {"newline then quote", "\n'", "''$'\\n'\\'''"},
    // GNU's rescan of a name with a quote that ends in an escape writes
    // '\001'\'''$'\001' here, which a shell reads as a backslash and digits;
    // the form here is the one GNU writes without the rescan.
    {"control quote control", "\x01'\x01", "''$'\\001'\\'''$'\\001'"},
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.what; *p != 0; ++p) {
        if (isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Names, Shown, ::testing::ValuesIn(CASES), case_name);

TEST(ShownAlways, PlainNamesBetweenSingleQuotes) {
    EXPECT_EQ(shown("--frob", Quoting::ALWAYS), "'--frob'");
    EXPECT_EQ(shown("-x y", Quoting::ALWAYS), "'-x y'");
    EXPECT_EQ(shown("", Quoting::ALWAYS), "''");
    // A name that is not plain has one form either way.
    EXPECT_EQ(shown("--x\x1b", Quoting::ALWAYS), "'--x'$'\\033'");
    EXPECT_EQ(shown("-'", Quoting::ALWAYS), "\"-'\"");
}

// A caller writes each part as it comes (the Windows programs turn each
// write into UTF-16 on its own): no part ends inside a character, and a long
// name goes through a small buffer whole.
TEST(ShownInParts, NoPartSplitsACharacter) {
    std::string name;
    for (int i = 0; i < 3000; ++i) name += i % 3 == 0 ? "\xf0\x9f\x8e\xa8" : i % 3 == 1 ? "\x01" : "\xc3\xa9";
    std::string whole;
    QuotedName q(name.data(), name.size(), Quoting::WHEN_NEEDED);
    char buffer[QuotedName::MIN_ROOM + 3];
    while (size_t n = q.next(buffer, sizeof buffer)) {
        const auto lead = static_cast<unsigned char>(buffer[0]);
        EXPECT_NE(lead & 0xc0, 0x80u) << "a part starts inside a character";
        whole.append(buffer, n);
    }
    EXPECT_EQ(whole, shown(name));
    EXPECT_EQ(whole.size(), 1 + 1000 * (2 + 4 + 3 + 4) + 1000 * 2 + 1);
}

TEST(ShownInParts, ThePlainFormAsGiven) {
    const std::string name(100000, 'x');
    EXPECT_EQ(shown(name, Quoting::WHEN_NEEDED, QuotedName::MIN_ROOM), name);
    EXPECT_EQ(shown(name, Quoting::ALWAYS, 100), "'" + name + "'");
}

}  // namespace
