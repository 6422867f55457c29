// The simulated machine's drives as DOS sees them: names resolved as DOS
// resolves them, the handle table, and console output through DOS.
#include <setjmp.h>

#include <algorithm>

#include "platform/sim/sim_internal.h"
#include "runtime/dos_name_rules.h"

namespace sim::detail {

// ---- names --------------------------------------------------------------------

const char* const DEVICE_NAMES[] = {"",     "CON",  "NUL",  "PRN",  "AUX", "COM1",
                                    "COM2", "LPT1", "LPT2", "LPT3", "CLOCK$"};

// The part from the first dot on is ignored, so NUL.TXT is the null device just as NUL is. The
// comparison is exact, so the component has to be in upper case already, as dos_component leaves
// it. The position in DEVICE_NAMES becomes the Device value, so table and enumeration must keep
// the same order.
Device device_named(const std::string& component) {
    const std::string base = component.substr(0, component.find('.'));
    for (int i = 1; i <= 10; ++i) {
        if (base == DEVICE_NAMES[i]) return Device(i);
    }
    return Device::NONE;
}

uint16_t device_info_of(Device d) {
    switch (d) {
        case Device::CON: return CON_INFO;
        case Device::NUL: return NUL_INFO;
        default: return CHAR_DEVICE_INFO;
    }
}

bool invalid_name_char(unsigned char c) { return dosname::is_forbidden(c); }

// One component as DOS stores it: upper case, base cut to 8, extension to 3
// (dosname::NinthCharacter::CUT_OFF), trailing blanks of each dropped.  False
// for a name DOS refuses.
bool dos_component(const std::string& raw, bool allow_wildcards, std::string* out, bool* wildcard) {
    std::string base, ext;
    bool in_ext = false;
    for (unsigned char c : raw) {
        if (c == '.') {
            // One dot at most: A.B.C is refused here. The names "." and ".." never come this far,
            // since resolve takes them out first.
            if (in_ext) return false;
            in_ext = true;
            continue;
        }
        if (invalid_name_char(c)) return false;
        if (dosname::is_wildcard(char(c))) {
            if (!allow_wildcards) return false;
            *wildcard = true;
        }
        (in_ext ? ext : base) += dosname::upper(char(c));
    }
    // The lengths are tested before trailing blanks go, so blanks count towards them. With
    // truncation on, LONGFILENAME.TEXT becomes LONGFILE.TEX; with it off the name is refused.
    if (!machine.truncate_long_components &&
        (base.size() > dosname::BASE_LENGTH || ext.size() > dosname::EXTENSION_LENGTH))
        return false;
    if (base.size() > dosname::BASE_LENGTH) base.resize(dosname::BASE_LENGTH);
    if (ext.size() > dosname::EXTENSION_LENGTH) ext.resize(dosname::EXTENSION_LENGTH);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    // A name that is all extension, such as .TXT, has no base and is refused, with *out left as it
    // was.
    if (base.empty()) return false;
    *out = ext.empty() ? base : base + "." + ext;
    return true;
}

// Builds the key under which machine.nodes holds an entry: drive 2 with A and B gives C:\A\B. No
// components gives the root, the one path that ends in a separator.
std::string join_path(int drive, const std::vector<std::string>& components) {
    std::string p(1, char('A' + drive));
    p += ":\\";
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) p += "\\";
        p += components[i];
    }
    return p;
}

bool is_directory(const std::string& path) {
    // The root is recognised by its length, without a lookup in the nodes; any other path has at
    // least four characters.
    if (path.size() == 3) return true;  // "C:\"
    auto it = machine.nodes.find(path);
    return it != machine.nodes.end() && (it->second.attributes & dos::ATTRIBUTE_DIRECTORY);
}

// DOS's own parse of a name: 3 for an unknown drive, a missing directory or a
// name it refuses.
dos::DosError resolve(const char* name, bool allow_wildcards, Resolved* r) {
    // The caller passes a fresh Resolved: last, wildcard and device are set on some paths through
    // here and never cleared.
    const char* p = name;
    r->drive = machine.current_drive;
    if (p[0] != 0 && p[1] == ':') {
        r->drive = drive_of_name(name);
        p += 2;
    }
    if (r->drive < 0 || !machine.drives[r->drive].present) return dos::ERROR_PATH_NOT_FOUND;
    std::vector<std::string> components;
    if (*p == '\\' || *p == '/') {
        ++p;
    } else {
        // A relative name starts from the current directory of the drive it names, so D:FILE looks
        // in the one of D:, whatever the current drive is.
        components = machine.drives[r->drive].current_directory;
    }
    std::vector<std::string> raw;
    std::string current;
    for (; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            raw.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    // The piece after the last separator is kept even when empty, so raw has at least one element
    // and the last one can be told from the directories before it.
    raw.push_back(current);
    for (size_t i = 0; i < raw.size(); ++i) {
        const bool last = i + 1 == raw.size();
        const std::string& c = raw[i];
        // A doubled separator: DOS reads it as one.
        if (c.empty()) {
            if (last) break;
            continue;
        }
        if (c == ".") continue;
        if (c == "..") {
            // Going above the root is refused, not ignored.
            if (components.empty()) return dos::ERROR_PATH_NOT_FOUND;
            components.pop_back();
            continue;
        }
        std::string dos_name;
        if (!dos_component(c, allow_wildcards && last, &dos_name, &r->wildcard)) {
            return dos::ERROR_PATH_NOT_FOUND;
        }
        if (last) {
            r->last = dos_name;
        } else {
            components.push_back(dos_name);
            // Each directory is checked as it is added, so a missing one ends the parse before any
            // later piece is looked at.
            if (!is_directory(join_path(r->drive, components))) return dos::ERROR_PATH_NOT_FOUND;
        }
    }
    // A trailing "." or ".." leaves the directory itself as the named entry.
    if (r->last.empty() && !components.empty()) {
        r->last = components.back();
        components.pop_back();
    }
    r->directory = components;
    r->directory_path = join_path(r->drive, components);
    // The loop checks the directories the name spells out; this also covers a current directory
    // that the name merely starts from.
    if (!is_directory(r->directory_path)) return dos::ERROR_PATH_NOT_FOUND;
    if (r->last.empty()) {
        r->path = r->directory_path;
    } else {
        std::vector<std::string> full = components;
        full.push_back(r->last);
        r->path = join_path(r->drive, full);
        // A device name counts in any existing directory, so C:\DIR\CON is the console. A pattern
        // is left out, because CON.* would otherwise match by its base.
        if (!r->wildcard) r->device = device_named(r->last);
    }
    return dos::DOS_OK;
}

// Whether the name reaches an existing entry; false too when the drive has no
// disk (the gate then raises "not ready" on its own).
bool names_an_entry(const char* name) {
    const int drive = drive_of_name(name);
    if (drive < 0 || !machine.drives[drive].present || !machine.drives[drive].has_disk) return false;
    Resolved r;
    if (resolve(name, false, &r) != dos::DOS_OK) return false;
    // The directory test is what lets the root count as an entry without a node of its own.
    return r.device != Device::NONE || machine.nodes.count(r.path) != 0 || is_directory(r.path);
}

// ---- handles ------------------------------------------------------------------

int free_handle() {
    // The lowest free slot is taken, so a closed handle's number is the next to be given out
    // again.
    for (size_t i = 0; i < machine.handles.size(); ++i) {
        if (!machine.handles[i].open) return int(i);
    }
    return -1;
}

Handle* handle_at(uint16_t h) {
    if (h >= machine.handles.size() || !machine.handles[h].open) return nullptr;
    return &machine.handles[h];
}

bool is_shared_elsewhere(const std::string& path) {
    return std::find(machine.shared_elsewhere.begin(), machine.shared_elsewhere.end(), path) !=
           machine.shared_elsewhere.end();
}

dos::DosError open_device(uint64_t n, Device d, uint8_t access, uint16_t* handle) {
    const int h = free_handle();
    if (h < 0) return fail(n, dos::ERROR_TOO_MANY_OPEN_FILES);
    Handle& slot = machine.handles[h];
    // Clears what the slot's previous user left, such as the path and data of a disk file.
    slot = Handle{};
    slot.open = true;
    slot.device = d;
    slot.access = access;
    slot.device_info = device_info_of(d);
    *handle = uint16_t(h);
    return succeed(n, uint16_t(h));
}

dos::DosError open_node(uint64_t n, const Resolved& r, uint8_t access, uint16_t* handle) {
    const int h = free_handle();
    if (h < 0) return fail(n, dos::ERROR_TOO_MANY_OPEN_FILES);
    // Indexing the map would insert an empty node for an unknown path, so the caller makes sure
    // the entry exists.
    Node& node = machine.nodes[r.path];
    Handle& slot = machine.handles[h];
    slot = Handle{};
    slot.open = true;
    slot.path = r.path;
    // The handle refers to the node's own byte vector, so what is written through one handle is
    // seen by others open on the same file.
    slot.data = node.data;
    slot.access = access;
    slot.drive = r.drive;
    // The low bits carry the drive number and bit 7 stays clear for a disk file: a fresh handle on
    // C: (drive 2) has 0042h.
    slot.device_info = uint16_t(dos::DEVICE_INFO_NOT_WRITTEN | r.drive);
    *handle = uint16_t(h);
    return succeed(n, uint16_t(h));
}

dos::DosError create_body(uint64_t n, const char* name, uint16_t attribute, uint16_t* handle,
                          bool must_be_new) {
    Resolved r;
    if (dos::DosError e = resolve(name, false, &r)) return fail(n, e);
    // A device name opens the device even when must_be_new is set; it never gives "file exists".
    if (r.device != Device::NONE) return open_device(n, r.device, dos::ACCESS_READ_WRITE, handle);
    // An empty last component here means the root itself.
    if (r.last.empty()) return fail(n, dos::ERROR_ACCESS_DENIED);
    auto it = machine.nodes.find(r.path);
    if (it != machine.nodes.end()) {
        // A directory of that name: access denied, for 5Bh as for 3Ch.
        if (it->second.attributes & dos::ATTRIBUTE_DIRECTORY) return fail(n, dos::ERROR_ACCESS_DENIED);
        if (must_be_new) return fail(n, dos::ERROR_FILE_EXISTS);
        // 3Ch does not truncate a read-only, hidden or system file.
        if (it->second.attributes & (dos::ATTRIBUTE_READ_ONLY | dos::ATTRIBUTE_HIDDEN | dos::ATTRIBUTE_SYSTEM)) {
            return fail(n, dos::ERROR_ACCESS_DENIED);
        }
        if (is_shared_elsewhere(r.path)) return fail(n, dos::ERROR_ACCESS_DENIED, dos::ERROR_SHARING_VIOLATION);
        // The vector is emptied in place, not replaced, so handles already open on the file see it
        // at length zero.
        it->second.data->clear();
        it->second.attributes = uint8_t(attribute & FILE_ATTRIBUTES);
    } else {
        // Tested before the node is inserted, so that a create refused for want of a handle leaves
        // no empty file behind.
        if (free_handle() < 0) return fail(n, dos::ERROR_TOO_MANY_OPEN_FILES);
        Node node;
        node.attributes = uint8_t(attribute & FILE_ATTRIBUTES);
        node.data = std::make_shared<std::vector<uint8_t>>();
        machine.nodes[r.path] = node;
    }
    return open_node(n, r, dos::ACCESS_READ_WRITE, handle);
}

// ---- console output through DOS ----------------------------------------------

bool graphics_mode() { return !(machine.video_mode <= 3 || machine.video_mode == 7); }

void put_cell(int row, int column, uint8_t character, uint8_t attribute) {
    if (row < 0 || row >= machine.rows || column < 0 || column >= machine.columns) return;
    // Attribute in the high byte, character in the low one: 'A' with attribute 07h is stored as
    // 0741h.
    machine.cells[size_t(row) * machine.columns + size_t(column)] = uint16_t(attribute << 8 | character);
}

void scroll_cells(int top, int left, int bottom, int right, uint8_t attribute) {
    // Rows go from the top down, so each is copied from the row below before that one is
    // overwritten. The bounds are not checked here; the caller keeps the window inside the screen.
    for (int row = top; row <= bottom; ++row) {
        for (int column = left; column <= right; ++column) {
            const uint16_t below =
                row < bottom ? machine.cells[size_t(row + 1) * machine.columns + size_t(column)]
                             : uint16_t(attribute << 8 | ' ');
            machine.cells[size_t(row) * machine.columns + size_t(column)] = below;
        }
    }
}

// DOS's console output: the BIOS teletype, which wraps at the right edge and
// scrolls the whole screen at the bottom; the cells keep their attribute.
void teletype(uint8_t c) {
    auto line_feed = [] {
        // The column is left alone: a line feed without a carriage return goes on at the same
        // column. On the bottom row the cursor stays and the text moves.
        if (machine.cursor_row + 1 >= machine.rows) {
            scroll_cells(0, 0, machine.rows - 1, machine.columns - 1, BLANK_ATTRIBUTE);
        } else {
            ++machine.cursor_row;
        }
    };
    switch (c) {
        case '\r': machine.cursor_column = 0; return;
        case '\n': line_feed(); return;
        case 7: return;
        case 8:
            // A backspace moves the cursor without erasing the cell, and does not go back to the
            // row above.
            if (machine.cursor_column > 0) --machine.cursor_column;
            return;
        default: break;
    }
    const size_t at = size_t(machine.cursor_row) * machine.columns + machine.cursor_column;
    if (at < machine.cells.size()) machine.cells[at] = uint16_t((machine.cells[at] & 0xFF00) | c);
    // The wrap comes right after the last column is filled, not at the next character. With 80
    // columns, a character in column 79 puts the cursor at the start of the next row, and in the
    // bottom row it scrolls the screen.
    if (++machine.cursor_column >= machine.columns) {
        machine.cursor_column = 0;
        line_feed();
    }
}

void standard_output_byte(uint8_t c) {
    if (machine.stdout_redirected) {
        // Redirected bytes are kept as they are, control characters included, and neither the
        // cells nor the cursor change.
        machine.redirected_output += char(c);
    } else {
        teletype(c);
    }
}

void end_runaway() {
    violation("the program went on past the call limit (a loop?)");
    machine.exit.terminated = true;
    machine.exit.status = 255;
    machine.exit.requested_status = 255;
    // Counted before the loop below empties the slots, or the files the program left open would
    // not show in the result.
    machine.exit.open_file_handles = open_file_handles();
    for (size_t h = STANDARD_HANDLES; h < machine.handles.size(); ++h) machine.handles[h] = Handle{};
    // Control goes back to where g_run_exit was set, so this never returns to its caller and the
    // exit record must be complete by now.
    longjmp(g_run_exit, 1);
}

}  // namespace sim::detail
