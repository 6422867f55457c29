// The conversion run up to the last byte: the close that hands the new
// palette to the disk comes before the completion report, a failure there
// puts the palette back and is the one report, a restore that fails as well
// shows as a second report, and a file that vanished after the probe is not
// made again.
#include <string>

#include "platform/core_entry.h"
#include "sim_test.h"

namespace {

using namespace simtest;
using sim::machine;

struct Tool {
    const palette::ToolVariant* variant;
    Bytes before;
};

std::vector<Tool> tools() {
    return {{&palette::VCUT, pcx256(wide_palette(768))},
            {&palette::VWIDEN, pcx256(narrow_palette(768))},
            {&palette::ECUT, pcx16(wide_palette(48))},
            {&palette::EWIDENS, pcx16(narrow_palette(48))}};
}

std::string completion_of(const palette::ToolVariant& v) {
    return std::string("PIC.PCX") + v.completion_word;
}

class AllOrNothing : public SimTest {
protected:
    uint8_t run_on(const Tool& t, std::initializer_list<sim::Fault> faults) {
        SetUp();
        sim::add_file("C:\\PIC.PCX", t.before);
        for (const sim::Fault& f : faults) sim::inject(f);
        return run_tool(*t.variant, "PIC.PCX");
    }
    // The reports in the output, in order, as error numbers.
    std::vector<int> reports(const palette::ToolVariant& v) const {
        std::vector<int> found;
        std::string rest = output();
        while (!rest.empty()) {
            const size_t end = rest.find("\r\n", 2);
            if (rest.compare(0, 2, "\r\n") != 0 || end == std::string::npos) break;
            found.push_back(reported_error(rest.substr(0, end + 2), v.module_name));
            rest = rest.substr(end + 2);
        }
        if (!rest.empty()) found.push_back(-1);
        return found;
    }
};

// The close of file 1 fails, once: the report of that failure alone, no
// completion line, the palette as it was, status 1.
TEST_F(AllOrNothing, AFailingCloseIsTheOneReportAndThePaletteIsPutBack) {
    const struct {
        const char* what;
        sim::Fault fault;
        int expected;
    } cases[] = {
        {"invalid handle", sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_INVALID_HANDLE), runtime::PATH_FILE_ACCESS_ERROR},
        {"no room for the write-back", sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_HANDLE_DISK_FULL), runtime::DISK_FULL},
        {"sharing violation", sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_ACCESS_DENIED, dos::ERROR_SHARING_VIOLATION), runtime::PERMISSION_DENIED},
        {"write fault", sim::critical_on(sim::SVC_CLOSE, dos::CRITICAL_WRITE_FAULT, AH_DISK_WRITE), runtime::DEVICE_FAULT},
        {"write-protected", sim::critical_on(sim::SVC_CLOSE, dos::CRITICAL_WRITE_PROTECTED, AH_DISK_WRITE), runtime::PERMISSION_DENIED},
    };
    for (const Tool& t : tools()) {
        for (const auto& c : cases) {
            const std::string where = std::string(t.variant->module_name) + ": " + c.what;
            EXPECT_EQ(run_on(t, {c.fault}), 1) << where;
            EXPECT_EQ(machine.faults_fired, 1) << where;
            EXPECT_EQ(error_of(t.variant->module_name), c.expected) << where << ": " << output();
            EXPECT_EQ(output().find(completion_of(*t.variant)), std::string::npos) << where;
            EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), t.before) << where;
            EXPECT_EQ(machine.exit.open_file_handles, 0) << where;
        }
    }
}

// A clean run: the completion report comes after the last close of the file.
TEST_F(AllOrNothing, TheCompletionReportFollowsTheClose) {
    for (const Tool& t : tools()) {
        EXPECT_EQ(run_on(t, {}), 0);
        EXPECT_EQ(output(), "\r\n" + completion_of(*t.variant) + "\r\n");
        size_t last_close = 0, first_output = 0;
        for (size_t i = 0; i < machine.log.size(); ++i) {
            const sim::Call& c = machine.log[i];
            if (c.service == sim::SVC_CLOSE) last_close = i;
            if (c.service == sim::SVC_WRITE && c.a == 1 && first_output == 0) first_output = i;
        }
        EXPECT_GT(last_close, 0u) << t.variant->module_name;
        EXPECT_LT(last_close, first_output) << t.variant->module_name;
    }
}

// A palette write refused for lack of room is "Disk full" like a short one,
// and the palette is left as it was.
TEST_F(AllOrNothing, AWriteRefusedForLackOfRoomIsDiskFull) {
    for (const Tool& t : tools()) {
        for (int k : {1, 2, 40}) {
            EXPECT_EQ(run_on(t, {sim::dos_error_on(sim::SVC_WRITE, dos::ERROR_HANDLE_DISK_FULL, 0, k)}), 1);
            EXPECT_EQ(error_of(t.variant->module_name), runtime::DISK_FULL) << output();
            EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), t.before) << t.variant->module_name << " write " << k;
        }
    }
}

// When putting the palette back fails too, the file may be left partly
// converted: two reports say so, the failure that stopped the conversion
// first, then the one that stopped the restore.  Never one report that
// reads as if the palette were as it was.
TEST_F(AllOrNothing, ARestoreThatFailsIsASecondReport) {
    for (const Tool& t : tools()) {
        const int count = t.variant->layout == palette::TRAILER_256 ? 768 : 48;
        const struct {
            const char* what;
            std::vector<sim::Fault> faults;
            std::vector<int> expected;
        } cases[] = {
            {"close, then the restore's close",
             // The second close is the one more close of the refused handle.
             {sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_HANDLE_DISK_FULL, 0, 1),
              sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_HANDLE_DISK_FULL, 0, 3)},
             {runtime::DISK_FULL, runtime::DISK_FULL}},
            {"close, then the restore's first write",
             {sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_INVALID_HANDLE), sim::short_write_on(count + 1)},
             {runtime::PATH_FILE_ACCESS_ERROR, runtime::DISK_FULL}},
            {"a palette write, then the restore's reopen",
             {sim::short_write_on(3), sim::dos_error_on(sim::SVC_OPEN, dos::ERROR_ACCESS_DENIED, dos::ERROR_SHARING_VIOLATION, 2)},
             {runtime::DISK_FULL, runtime::PERMISSION_DENIED}},
        };
        for (const auto& c : cases) {
            const std::string where = std::string(t.variant->module_name) + ": " + c.what;
            SetUp();
            sim::add_file("C:\\PIC.PCX", t.before);
            for (const sim::Fault& f : c.faults) sim::inject(f);
            EXPECT_EQ(run_tool(*t.variant, "PIC.PCX"), 1) << where;
            EXPECT_EQ(machine.faults_fired, int(c.faults.size())) << where;
            EXPECT_EQ(reports(*t.variant), c.expected) << where << ": " << output();
            EXPECT_EQ(output().find(completion_of(*t.variant)), std::string::npos) << where;
            EXPECT_EQ(machine.exit.open_file_handles, 0) << where;
        }
    }
}

// A spot of the disk under the palette that cannot be written, for good.
// From the start, the rescale meets it (at the write, or at the close that
// writes DOS's buffer back, whose failure FreeDOS keeps for the next call):
// the put-back leaves the whole file as it was, the spot never written, with
// the one report.  When the spot goes bad once the rescale has written the
// palette and the close then fails, the put-back goes on past each byte and
// sector it cannot write: every byte outside the spot as it was, the spot
// converted, and a second report says so.
struct SpotCase {
    std::string what;
    const palette::ToolVariant* variant;
    uint32_t from, to;  // the file's offsets that cannot be written
    sim::Unwritable how;
    bool after_the_rescale;
};
void PrintTo(const SpotCase& c, std::ostream* os) { *os << c.what; }

std::vector<SpotCase> spot_cases() {
    // The 256-colour palette lies at offsets 169-936: 343 bytes in the
    // file's first sector, 425 in its second; the 16-colour one at 16-63.
    const struct {
        const palette::ToolVariant* variant;
        const char* where;
        uint32_t from, to;
    } spots[] = {
        {&palette::VCUT, "first sector", 0, 512},
        {&palette::VCUT, "last sector", 512, 1024},
        {&palette::VCUT, "both sectors", 0, 1024},
        {&palette::VCUT, "a range across the sector boundary", 480, 560},
        {&palette::ECUT, "its sector", 0, 512},
        {&palette::ECUT, "a range inside the palette", 30, 40},
    };
    const struct {
        sim::Unwritable how;
        const char* name;
    } ways[] = {
        {sim::Unwritable::REFUSED, "refused"},
        {sim::Unwritable::CRITICAL, "critical"},
        {sim::Unwritable::AT_WRITE_BACK, "at the write-back"},
    };
    std::vector<SpotCase> cases;
    for (bool after : {false, true}) {
        for (const auto& spot : spots) {
            for (const auto& way : ways) {
                cases.push_back({std::string(spot.variant->module_name) + " " + spot.where + " " + way.name +
                                     (after ? " after the rescale" : " from the start"),
                                 spot.variant, spot.from, spot.to, way.how, after});
            }
        }
    }
    return cases;
}

class UnwritableSpot : public SimTestOfCase<SpotCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, UnwritableSpot, ::testing::ValuesIn(spot_cases()), case_name<SpotCase>);

TEST_P(UnwritableSpot, EveryOtherBytePutBack) {
    const SpotCase& c = GetParam();
    const bool is_256 = c.variant->layout == palette::TRAILER_256;
    const Bytes before = is_256 ? pcx256(wide_palette(768)) : pcx16(wide_palette(48));
    ASSERT_EQ(before.size() - 768, is_256 ? 169u : before.size() - 768);
    const char* const path = "C:\\PIC.PCX";
    sim::add_file(path, before);
    uint64_t from_call = 0;
    if (c.after_the_rescale) {
        // The spot goes bad at the close, the call after the rescale's last
        // write; the close itself fails and starts the put-back.
        EXPECT_EQ(run_tool(*c.variant, "PIC.PCX"), 0);
        from_call = sim::calls_of(sim::SVC_CLOSE).at(0).number;
        SetUp();
        sim::add_file(path, before);
        sim::inject(sim::dos_error_on(sim::SVC_CLOSE, dos::ERROR_INVALID_HANDLE));
    }
    sim::inject(sim::unwritable(path, c.from, c.to, c.how, from_call));
    EXPECT_EQ(run_tool(*c.variant, "PIC.PCX"), 1);

    const int spot_error = c.how == sim::Unwritable::REFUSED ? runtime::PATH_FILE_ACCESS_ERROR : runtime::DEVICE_FAULT;
    Bytes expected = before;
    if (c.after_the_rescale) {
        const Bytes after = converted(before, *c.variant);
        for (uint32_t at = c.from; at < c.to && at < before.size(); ++at) expected[at] = after[at];
    }
    const Bytes now = sim::file_bytes(path);
    ASSERT_EQ(now.size(), before.size());
    for (size_t at = 0; at < now.size(); ++at) {
        ASSERT_EQ(int(now[at]), int(expected[at])) << "offset " << at;
    }
    std::string field = c.variant->module_name;
    const std::vector<int> reports = [&] {
        std::vector<int> found;
        std::string rest = output();
        while (rest.size() > 2) {
            const size_t end = rest.find("\r\n", 2);
            if (end == std::string::npos) break;
            found.push_back(reported_error(rest.substr(0, end + 2), c.variant->module_name));
            rest = rest.substr(end + 2);
        }
        return found;
    }();
    if (c.after_the_rescale) {
        EXPECT_EQ(reports, (std::vector<int>{runtime::PATH_FILE_ACCESS_ERROR, spot_error})) << output();
    } else {
        EXPECT_EQ(reports, std::vector<int>{spot_error}) << output();
    }
    EXPECT_TRUE(machine.held.empty()) << "a buffer of the spot left dirty";
}

// The probe found the file; by the open it is gone (another program deleted
// it).  The run ends quietly and makes nothing.
TEST_F(AllOrNothing, AFileThatVanishedAfterTheProbeIsNotMadeAgain) {
    for (const Tool& t : tools()) {
        EXPECT_EQ(run_on(t, {sim::dos_error_on(sim::SVC_OPEN, dos::ERROR_FILE_NOT_FOUND)}), 0);
        EXPECT_EQ(output(), "");
        EXPECT_EQ(sim::count_calls(sim::SVC_CREATE_NEW), 1) << "the probe's create only";
        EXPECT_EQ(sim::count_calls(sim::SVC_CREATE), 0);
        EXPECT_EQ(sim::files_on_drive('C'), std::vector<std::string>{"C:\\PIC.PCX"});
        EXPECT_EQ(sim::file_bytes("C:\\PIC.PCX"), t.before);
    }
}

}  // namespace
