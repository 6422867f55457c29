// The conversion run: one invocation of a tool, from the command tail to the
// completion report.
#include "palette/probe.h"
#include "palette/tool_variant.h"
#include "platform/platform.h"
#include "runtime/critical.h"
#include "runtime/fatal_error.h"
#include "runtime/file_layer.h"
#include "runtime/process.h"

namespace palette {

const ToolVariant VCUT = {"vcut", "VCUT", TRAILER_256, NARROW, " demoted."};
const ToolVariant VWIDEN = {"vwiden", "VWIDEN", TRAILER_256, WIDEN, " promoted."};
const ToolVariant ECUT = {"ecut", "ECUT", HEADER_16, NARROW, " demoted."};
const ToolVariant EWIDENS = {"ewidens", "EWIDENS", HEADER_16, WIDEN, " promoted."};

// The integer nearest to x * M / D, computed exactly in integers: the
// quotient of 2xM + D by 2D is floor(xM/D + 1/2).  That would round a half
// up, but no x meets one: D (255 or 63) is odd, so xM/D never lies halfway
// between two integers.
uint8_t rescale(Direction direction, uint8_t x) {
    const uint16_t m = direction == NARROW ? 63 : 255;
    const uint16_t d = direction == NARROW ? 255 : 63;
    return uint8_t((2u * x * m + d) / (2u * d));
}

namespace {

constexpr uint16_t FILE_NUMBER = 1;
constexpr int32_t PALETTE_256_BYTES = 768;
constexpr int32_t PALETTE_16_BYTES = 48;
constexpr int32_t MINIMUM_256_LENGTH = 769;
constexpr uint8_t PALETTE_MARKER = 12;

char g_tail_buffer[128];

// The palette as it was, for putting it back if the rescale cannot finish.
struct PaletteBackup {
    int32_t first_position;  // the file layer's position of the palette's first byte
    // Bytes written with their new value: a write that failed left its byte
    // as it was (refused, short, or abandoned by the critical-error handling).
    int32_t written;
    uint8_t original[PALETTE_256_BYTES];
};
PaletteBackup g_backup;

void close_file() {
    const uint16_t file_numbers[] = {FILE_NUMBER};
    runtime::close_files(file_numbers, 1);
}

// The run counts bytes from offset 0, as the PCX layout does; the file layer
// takes 1-based positions.
constexpr int32_t position_of(int32_t offset) { return offset + 1; }

uint8_t read_at(int32_t offset) {
    uint8_t cell;
    runtime::get_byte(FILE_NUMBER, position_of(offset), &cell);
    return cell;
}

// The put-back goes by the file's 512-byte sectors: the bytes of one sector
// are written, then the file is closed, so that DOS writes that sector out
// (from its buffer, or the host its block) before the next one is begun, and
// a sector that cannot be written takes no other with it.
constexpr int32_t SECTOR_BYTES = 512;

// The bytes of one sector, as indexes into the saved original.
struct Piece {
    int32_t from;
    int32_t to;
};

enum PutBackStep : uint8_t { OPENING, TRANSFERRING, CLOSING };

// The put-back's progress, kept here and not in its frame: a failure it
// cannot go on from in place is raised like any other, the fatal error hook
// (set again) brings that raise back into put_palette_back, and the put-back
// goes on past what failed.
struct PutBack {
    bool started;
    Piece pieces[3];  // 768 bytes touch three sectors at most
    int count;
    int piece;     // the piece in hand
    int32_t next;  // its next byte
    PutBackStep step;
};
PutBack g_put_back;

// The pieces of the bytes the rescale wrote, in the order they are put back.
// Should the put-back be cut short after all (the process killed, a failure
// beyond its reach), the order leaves the fewest bytes converted: the
// largest pieces first, and last the sector the rescale stopped in, which is
// the one most likely to fail again.
void plan_put_back(PutBack* b) {
    const int32_t first_offset = g_backup.first_position - 1;
    b->count = 0;
    for (int32_t i = 0; i < g_backup.written;) {
        const int32_t sector_end = ((first_offset + i) & ~(SECTOR_BYTES - 1)) + SECTOR_BYTES - first_offset;
        const int32_t to = sector_end < g_backup.written ? sector_end : g_backup.written;
        b->pieces[b->count++] = Piece{i, to};
        i = to;
    }
    for (int k = 1; k < b->count; ++k) {
        for (int j = k; j > 0 && b->pieces[j].to - b->pieces[j].from > b->pieces[j - 1].to - b->pieces[j - 1].from; --j) {
            const Piece larger = b->pieces[j];
            b->pieces[j] = b->pieces[j - 1];
            b->pieces[j - 1] = larger;
        }
    }
    const int32_t stopped_sector = (first_offset + g_backup.written) & ~(SECTOR_BYTES - 1);
    for (int k = 0; k + 1 < b->count; ++k) {
        if (((first_offset + b->pieces[k].from) & ~(SECTOR_BYTES - 1)) != stopped_sector) continue;
        const Piece stopped = b->pieces[k];
        for (int j = k; j + 1 < b->count; ++j) b->pieces[j] = b->pieces[j + 1];
        b->pieces[b->count - 1] = stopped;
        break;
    }
    b->piece = 0;
    b->next = b->count > 0 ? b->pieces[0].from : 0;
}

void next_piece(PutBack* b) {
    ++b->piece;
    if (b->piece < b->count) b->next = b->pieces[b->piece].from;
}

// Opens the file again when it is not open (a short write, a refused close
// and every close between two pieces release it).  False: the file is gone,
// and there is no palette to put back.
bool reopened(PutBack* b) {
    if (runtime::file_is_open(FILE_NUMBER)) return true;
    b->step = OPENING;
    const bool found = runtime::open_existing_binary(command_tail(), FILE_NUMBER);
    b->step = TRANSFERRING;
    return found;
}

// Runs from the fatal error path when the rescale or the close after it
// failed: writes back the original of every byte the rescale wrote, sector
// by sector, and closes the file, so that the palette is on the file as it
// was before the report.  Every byte it can put back is put back: a transfer
// that fails is passed over and the next byte goes on; a failure raised
// (the file cannot be reopened or read, or its close is refused) comes back
// here through the hook and passes over the rest of its sector; a sector DOS
// cannot write is dropped from DOS's buffers and keeps what the disk holds.
// Each failure is noted, and the first one is the second report once the
// put-back is done.  Only bytes that read back changed are written: a
// write-protected disk took none of the new ones, and writing the originals
// there again would fail the same way.  A byte that cannot be read is
// written all the same.
void put_palette_back() {
    runtime::set_fatal_error_hook(&put_palette_back);
    PutBack& b = g_put_back;
    if (!b.started) {
        b.started = true;
        plan_put_back(&b);
        // What DOS holds of the rescale and cannot write would fail every
        // later call that meets it: dropped, its sectors keep the disk's bytes.
        runtime::drop_unwritable_buffers();
        runtime::set_unwritable_writes_dropped(true);
    } else if (b.step != CLOSING) {
        next_piece(&b);
    }
    b.step = CLOSING;
    close_file();
    while (b.piece < b.count) {
        const Piece& piece = b.pieces[b.piece];
        bool put = false;
        b.step = TRANSFERRING;
        for (; b.next < piece.to; ++b.next) {
            if (!reopened(&b)) {
                b.piece = b.count;
                break;
            }
            const int32_t position = g_backup.first_position + b.next;
            const uint8_t* original = &g_backup.original[b.next];
            uint8_t now = 0;
            if (runtime::try_get_byte(FILE_NUMBER, position, &now) == 0 && now == *original) continue;
            const uint16_t failure = runtime::try_put_byte(FILE_NUMBER, position, original);
            if (failure != 0) {
                runtime::note_hook_failure(failure, runtime::g_call_site);
            } else {
                put = true;
            }
        }
        next_piece(&b);
        if (put) {
            b.step = CLOSING;
            close_file();
        }
    }
    b.step = CLOSING;
    close_file();
    runtime::set_unwritable_writes_dropped(false);
}

// Every value's new value in one direction, worked out once for the
// process.
struct RescaleTable {
    bool made;
    Direction direction;
    uint8_t of[256];
};
RescaleTable g_rescaled;

const uint8_t* rescale_table(Direction direction) {
    RescaleTable& t = g_rescaled;
    if (!t.made || t.direction != direction) {
        for (int x = 0; x < 256; ++x) t.of[x] = rescale(direction, uint8_t(x));
        t.direction = direction;
        t.made = true;
    }
    return t.of;
}

// A palette's offset is never negative (a 256-colour palette is the last
// 768 bytes of a file of 769 or more): said again in the loops over it, so
// that the compiler drops each transfer's test of its position from them.
// A negative one would fail its first transfer the same way.
inline void check_palette_offset(int32_t first_offset) {
    if (first_offset < 0) runtime::raise_run_time_error(runtime::BAD_RECORD_NUMBER);
}

// Narrowing reads the whole palette even once a component above 63 is found:
// a palette that cannot be read to its end then fails before anything is
// written.  Widening stops at the first component above 63: the file needs
// nothing, and reading further could only turn that quiet end into a report.
// Both loops stay functions of their own, where the compiler keeps them
// tight (the transfers are inlined into them on the host).
__attribute__((noinline)) bool palette_needs_conversion(Direction direction, int32_t first_offset, int32_t count) {
    check_palette_offset(first_offset);
    const runtime::FileBytes file = runtime::file_bytes(FILE_NUMBER);
    const auto above_63 = [&file](int32_t offset) {
        uint8_t cell;
        runtime::get_byte(file, position_of(offset), &cell);
        return cell > 63;
    };
    if (direction == NARROW) {
        uint16_t above = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (above_63(first_offset + i)) ++above;
        }
        return above != 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (above_63(first_offset + i)) return false;
    }
    return true;
}

__attribute__((noinline)) void rescale_palette(Direction direction, int32_t first_offset, int32_t count) {
    g_backup.first_position = position_of(first_offset);
    g_backup.written = 0;
    g_put_back = PutBack{};
    runtime::set_fatal_error_hook(&put_palette_back);
    const uint8_t* const table = rescale_table(direction);
    check_palette_offset(first_offset);
    // Each byte is read into the backup and written from the table.
    const runtime::FileBytes file = runtime::file_bytes(FILE_NUMBER);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t position = position_of(first_offset + i);
        runtime::get_byte(file, position, &g_backup.original[i]);
        runtime::put_byte(file, position, &table[g_backup.original[i]]);
        g_backup.written = i + 1;
    }
}

bool note(dos::RunNote what, uint16_t detail = 0, const char* text = "") { return dos::note_run(what, detail, text); }

// Why an image whose bits per pixel and planes are not the tool's pair was
// left alone.
dos::RunNote other_layout(Layout layout, uint8_t bits_per_pixel, uint8_t planes) {
    if (layout == TRAILER_256 && bits_per_pixel == 1 && planes == 4) return dos::NOTE_16_COLOUR;
    if (layout == HEADER_16 && bits_per_pixel == 8 && planes == 1) return dos::NOTE_256_COLOUR;
    return dos::NOTE_OTHER_IMAGE;
}

void conversion_run(const ToolVariant& variant) {
    if (command_tail().length == 0) {
        note(dos::NOTE_NO_NAME);
        return;
    }
    uint16_t refusal = 0;
    const ProbeResult probe = probe_file(command_tail(), &refusal);
    if (probe != PROBE_EXISTS) {
        note(probe == PROBE_ABSENT ? dos::NOTE_NOT_FOUND
             : probe == PROBE_NO_PATH ? dos::NOTE_NO_PATH
                                      : dos::NOTE_NOT_REACHED,
             refusal);
        return;
    }
    // The probe saw the file; one deleted since then is not made again.
    if (!runtime::open_existing_binary(command_tail(), FILE_NUMBER)) {
        note(dos::NOTE_GONE);
        return;
    }

    int32_t length = 0;
    if (variant.layout == TRAILER_256) {
        length = runtime::file_length(FILE_NUMBER);
        if (length < MINIMUM_256_LENGTH) {
            note(dos::NOTE_TOO_SHORT);
            return;
        }
    }
    if (read_at(1) != 5) {
        note(dos::NOTE_NOT_VERSION_5);
        return;
    }
    const uint8_t bits_per_pixel = read_at(3);
    const uint8_t planes = read_at(65);
    const bool is_256 = variant.layout == TRAILER_256;
    if (bits_per_pixel != (is_256 ? 8 : 1) || planes != (is_256 ? 1 : 4)) {
        note(other_layout(variant.layout, bits_per_pixel, planes));
        return;
    }

    int32_t first_offset = 16;
    int32_t count = PALETTE_16_BYTES;
    if (is_256) {
        if (read_at(length - MINIMUM_256_LENGTH) != PALETTE_MARKER) {
            note(dos::NOTE_NO_MARKER);
            return;
        }
        first_offset = length - PALETTE_256_BYTES;
        count = PALETTE_256_BYTES;
    }
    if (!palette_needs_conversion(variant.direction, first_offset, count)) {
        // A palette with no component above 63 may still be a dark 0-255
        // one: a platform that is told so answers the narrowing's note with
        // false, and the palette is narrowed all the same.
        if (variant.direction == WIDEN) {
            note(dos::NOTE_OUT_OF_RANGE);
            return;
        }
        if (note(dos::NOTE_IN_RANGE)) return;
    }
    if (!note(dos::NOTE_CONVERTING, 0, variant.completion_word)) return;
    rescale_palette(variant.direction, first_offset, count);
    // The new palette reaches the disk when the file is closed (DOS writes
    // its buffers then, the host its one write-back), so the close comes
    // before the completion report and still under the restore: a close that
    // fails ends with the report of that failure alone.
    close_file();
    runtime::set_fatal_error_hook(nullptr);

    note(dos::NOTE_CONVERTED, 0, variant.completion_word);
    runtime::print_line(Text{"", 0});
    runtime::print_text(command_tail());
    runtime::print_line(text_of(variant.completion_word));
}

}  // namespace

Text command_tail() {
    char raw[128];
    dos::get_command_tail(raw);
    uint16_t i = 0;
    while (i < 127 && raw[i] == ' ') ++i;
    uint16_t n = 0;
    for (; i < 127 && raw[i] != '\r' && raw[i] != 0; ++i) {
        const char c = raw[i];
        g_tail_buffer[n++] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    g_tail_buffer[n] = 0;
    return Text{g_tail_buffer, n};
}

void run_tool(const ToolVariant& variant) {
    runtime::start_up(variant.module_name);
    conversion_run(variant);
    close_file();
    runtime::end_program();
}

}  // namespace palette
