// What the run tells the platform about its decisions: the note for each way
// a run ends, and that a platform which stops the run at the conversion (a
// host's dry run) gets an untouched file.  The DOS console is the same with
// or without the notes: the other tests pin it byte for byte.
#include "sim_test.h"

namespace palette {
// Test names and failure messages show the tool, not a pointer.
void PrintTo(const ToolVariant* v, std::ostream* os) { *os << v->module_name; }
}  // namespace palette

namespace {

using namespace simtest;
using palette::ECUT;
using palette::EWIDENS;
using palette::ToolVariant;
using palette::VCUT;
using palette::VWIDEN;
using sim::machine;

struct NoteCase {
    const char* what;
    const ToolVariant* variant;
    const char* tail;
    Bytes file;  // put at C:\PIC.PCX; empty: no file
    std::vector<dos::RunNote> notes;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.what; }

Bytes with_byte(Bytes file, size_t offset, uint8_t value) {
    file[offset] = value;
    return file;
}

const Bytes WIDE_256 = pcx256(wide_palette(768));
const Bytes NARROW_256 = pcx256(narrow_palette(768));
const Bytes WIDE_16 = pcx16(wide_palette(48));

const NoteCase NOTE_CASES[] = {
    {"empty tail", &VCUT, "", {}, {dos::NOTE_NO_NAME}},
    {"missing name", &VCUT, "NOSUCH.PCX", {}, {dos::NOTE_NOT_FOUND}},
    {"missing directory", &VCUT, "NODIR\\PIC.PCX", {}, {dos::NOTE_NO_PATH}},
    {"too short", &VCUT, "PIC.PCX", Bytes(768, 200), {dos::NOTE_TOO_SHORT}},
    {"not version 5", &VCUT, "PIC.PCX", with_byte(WIDE_256, 1, 3), {dos::NOTE_NOT_VERSION_5}},
    {"16 colours to vcut", &VCUT, "PIC.PCX", pcx256(wide_palette(768), 40, 5, 1, 4), {dos::NOTE_16_COLOUR}},
    {"256 colours to ecut", &ECUT, "PIC.PCX", WIDE_256, {dos::NOTE_256_COLOUR}},
    {"24-bit to vwiden", &VWIDEN, "PIC.PCX", pcx256(narrow_palette(768), 40, 5, 8, 3), {dos::NOTE_OTHER_IMAGE}},
    {"no marker", &VCUT, "PIC.PCX", pcx256(wide_palette(768), 40, 5, 8, 1, 10), {dos::NOTE_NO_MARKER}},
    {"narrow palette to vcut", &VCUT, "PIC.PCX", NARROW_256, {dos::NOTE_IN_RANGE}},
    {"wide palette to vwiden", &VWIDEN, "PIC.PCX", WIDE_256, {dos::NOTE_OUT_OF_RANGE}},
    {"wide palette to ewidens", &EWIDENS, "PIC.PCX", WIDE_16, {dos::NOTE_OUT_OF_RANGE}},
    {"vcut converts", &VCUT, "PIC.PCX", WIDE_256, {dos::NOTE_CONVERTING, dos::NOTE_CONVERTED}},
    {"ecut converts", &ECUT, "PIC.PCX", WIDE_16, {dos::NOTE_CONVERTING, dos::NOTE_CONVERTED}},
    {"read-only file", &VCUT, "RO.PCX", WIDE_256, {dos::NOTE_CONVERTING, dos::NOTE_FAILED, dos::NOTE_REPORT}},
};

class RunNotes : public SimTestOfCase<NoteCase> {};

TEST_P(RunNotes, OneNoteForEachWayARunEnds) {
    const NoteCase& c = GetParam();
    if (!c.file.empty()) {
        const bool read_only = std::string(c.tail) == "RO.PCX";
        sim::add_file(read_only ? "C:\\RO.PCX" : "C:\\PIC.PCX", c.file, read_only ? dos::ATTRIBUTE_READ_ONLY : 0);
    }
    run_tool(*c.variant, c.tail);
    EXPECT_EQ(machine.notes, c.notes);
}

INSTANTIATE_TEST_SUITE_P(Tools, RunNotes, ::testing::ValuesIn(NOTE_CASES), case_name<NoteCase>);

class DryRun : public SimTestOfCase<const ToolVariant*> {};

// A platform that answers "stop" at the conversion gets the file as it was,
// nothing printed and a normal end: the decision without the change.
TEST_P(DryRun, StoppedAtTheConversionChangesNothing) {
    const ToolVariant& v = *GetParam();
    const bool is_256 = v.layout == palette::TRAILER_256;
    const Bytes before = is_256 ? (v.direction == palette::NARROW ? WIDE_256 : NARROW_256)
                                : (v.direction == palette::NARROW ? WIDE_16 : pcx16(narrow_palette(48)));
    sim::add_file("C:\\PIC.PCX", before);
    machine.stop_at_converting = true;
    EXPECT_EQ(run_tool(v, "PIC.PCX"), 0);
    EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
    EXPECT_EQ(sim::count_calls(sim::SVC_WRITE), 0);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(machine.notes, std::vector<dos::RunNote>{dos::NOTE_CONVERTING});
}

INSTANTIATE_TEST_SUITE_P(Tools, DryRun, ::testing::Values(&VCUT, &VWIDEN, &ECUT, &EWIDENS),
                         [](const ::testing::TestParamInfo<const ToolVariant*>& info) {
                             return std::string(info.param->module_name);
                         });

// A platform that answers "narrow it all the same" to the range test of a
// narrowing tool gets a dark palette narrowed exactly as a wide one is, the
// DOS console's completion report included.  Widening has no such answer.
class ForcedNarrowing : public SimTestOfCase<const ToolVariant*> {};

TEST_P(ForcedNarrowing, ADarkPaletteNarrowedLikeAnyOther) {
    const ToolVariant& v = *GetParam();
    // Narrowing gets a palette already in 0-63, widening one that is not.
    const bool narrow = v.direction == palette::NARROW;
    const Bytes before = v.layout == palette::TRAILER_256 ? (narrow ? NARROW_256 : WIDE_256)
                                                          : (narrow ? pcx16(narrow_palette(48)) : WIDE_16);
    sim::add_file("C:\\PIC.PCX", before);
    machine.force_narrowing = true;
    EXPECT_EQ(run_tool(v, "PIC.PCX"), 0);
    if (narrow) {
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), converted(before, v));
        EXPECT_EQ(machine.notes,
                  (std::vector<dos::RunNote>{dos::NOTE_IN_RANGE, dos::NOTE_CONVERTING, dos::NOTE_CONVERTED}));
        EXPECT_EQ(output(), "\r\nPIC.PCX demoted.\r\n");
    } else {
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), before);
        EXPECT_EQ(machine.notes, std::vector<dos::RunNote>{dos::NOTE_OUT_OF_RANGE});
        EXPECT_EQ(output(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ForcedNarrowing, ::testing::Values(&VCUT, &VWIDEN, &ECUT, &EWIDENS),
                         [](const ::testing::TestParamInfo<const ToolVariant*>& info) {
                             return std::string(info.param->module_name);
                         });

}  // namespace
