// The functions of platform/platform.h on the simulated machine: each call
// logged, its planted fault or device condition taken at the gate, then its
// body.
#include <setjmp.h>
#include <string.h>

#include <algorithm>

#include "platform/core_entry.h"
#include "platform/sim/sim_internal.h"
#include "runtime/dos_name_rules.h"

// ---- platform.h ---------------------------------------------------------------------

namespace dos {

using namespace sim;
using namespace sim::detail;

DosVersion get_version() {
    const uint64_t n = begin(SVC_GET_VERSION);
    // Packed as DOS returns it in AX, major in the low byte and minor in the high one: version
    // 3.30 is logged as 1E03h.
    set_result(n, uint16_t(machine.version.major | machine.version.minor << 8));
    return machine.version;
}

DosError create_new_file(const char* name, uint16_t attribute, uint16_t* handle) {
    const uint64_t n = begin(SVC_CREATE_NEW, name, attribute);
    // DOS reads the directory first: an existing name is refused with 80
    // before anything would be written to a write-protected disk.
    const Gate g = gate(n, SVC_CREATE_NEW, drive_of_name(name), !names_an_entry(name), 2);
    if (g.failed) return fail(n, g.error, g.extended);
    return create_body(n, name, attribute, handle, true);
}

// Passes the gate as a disk write whether or not the name exists, unlike create_new_file; the
// false handed to create_body is the other difference between the two calls.
DosError create_file(const char* name, uint16_t attribute, uint16_t* handle) {
    const uint64_t n = begin(SVC_CREATE, name, attribute);
    const Gate g = gate(n, SVC_CREATE, drive_of_name(name), true, 2);
    if (g.failed) return fail(n, g.error, g.extended);
    return create_body(n, name, attribute, handle, false);
}

namespace {
DosError open_body(uint64_t n, const char* name, uint8_t access, uint16_t* handle) {
    // Only the low three bits hold the access mode. The test comes before the name is resolved, so
    // a bad mode is reported even for a name that does not exist.
    if ((access & 0x07) > ACCESS_READ_WRITE) return fail(n, ERROR_INVALID_ACCESS);
    if ((access & 0xF0) != 0) violation("3Dh with sharing bits other than compatibility mode");
    Resolved r;
    if (DosError e = resolve(name, false, &r)) return fail(n, e);
    if (r.device != Device::NONE) return open_device(n, r.device, access, handle);
    auto it = machine.nodes.find(r.path);
    // A name with no last part, such as a bare root, gets access denied. It is tested along with
    // the lookup so that it is not reported as a missing file.
    if (r.last.empty() || it == machine.nodes.end()) {
        return fail(n, r.last.empty() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    }
    const uint8_t attributes = it->second.attributes;
    if (attributes & dos::ATTRIBUTE_DIRECTORY) return fail(n, ERROR_ACCESS_DENIED);
    if ((attributes & dos::ATTRIBUTE_READ_ONLY) && (access & 0x07) != ACCESS_READ) return fail(n, ERROR_ACCESS_DENIED);
    // The caller sees plain access denied; the sharing violation travels separately as the
    // extended error.
    if (is_shared_elsewhere(r.path)) return fail(n, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION);
    // Only the mode bits are passed on, so sharing bits in the request never reach the opened
    // handle.
    return open_node(n, r, uint8_t(access & 0x07), handle);
}
}  // namespace

DosError open_file(const char* name, uint8_t access, uint16_t* handle) {
    const uint64_t n = begin(SVC_OPEN, name, access);
    const Gate g = gate(n, SVC_OPEN, drive_of_name(name), false, 2);
    if (g.failed) return fail(n, g.error, g.extended);
    return open_body(n, name, access, handle);
}

DosError close_handle(uint16_t handle) {
    const uint64_t n = begin(SVC_CLOSE, nullptr, handle);
    int drive = -1;
    // The drive stays -1 for a device, an invalid handle or a file that was not written through
    // this handle: such a close has nothing to put on a disk.
    if (Handle* h = handle_at(handle)) {
        if (h->device == Device::NONE && h->written) drive = h->drive;
    }
    const Gate g = gate(n, SVC_CLOSE, drive, true, 2);
    if (g.failed) return fail(n, g.error, g.extended);
    // Validity is judged only after the gate, so a planted fault is reported ahead of an invalid
    // handle. read_handle and write_handle keep the same order.
    Handle* h = handle_at(handle);
    if (h == nullptr) return fail(n, ERROR_INVALID_HANDLE);
    if (h->device == Device::NONE) {
        // DOS lets the handle go, then writes the file's buffers back: after
        // a write-back that fails, the handle is closed all the same.
        const auto held = machine.held.find(h->path);
        *h = Handle{};
        // The held bytes were looked up before the handle was cleared, because clearing it also
        // replaces h->path, the key to them.
        if (held != machine.held.end() && write_back(held) == NOT_ANSWERED) {
            return fail(n, ERROR_FAIL_ON_INT24, machine.extended_error);
        }
        return succeed(n);
    }
    *h = Handle{};
    return succeed(n);
}

DosError read_handle(uint16_t handle, void* buffer, uint16_t count, uint16_t* moved) {
    const uint64_t n = begin(SVC_READ, nullptr, handle, count);
    int drive = -1;
    if (Handle* h = handle_at(handle)) {
        if (h->device == Device::NONE) drive = h->drive;
    }
    const Gate g = gate(n, SVC_READ, drive, false, 3);
    if (g.failed) return fail(n, g.error, g.extended);
    // Bytes still held from earlier writes are tried again before any new transfer on a disk file.
    // If that fails the read ends here, with the buffer and pointer untouched.
    if (drive >= 0 && !retry_failed_buffers()) return fail(n, ERROR_FAIL_ON_INT24, machine.extended_error);
    Handle* h = handle_at(handle);
    if (h == nullptr) return fail(n, ERROR_INVALID_HANDLE);
    if (h->access == ACCESS_WRITE) return fail(n, ERROR_ACCESS_DENIED);
    if (h->device != Device::NONE) {
        *moved = 0;  // no input waits on the simulated devices
        return succeed(n, 0);
    }
    const std::vector<uint8_t>& data = *h->data;
    uint16_t got = 0;
    // A pointer at or past the end leaves got at 0, which is a success and not an error. In a
    // 10-byte file with the pointer at 8, a request for 5 gets min(5, 2) = 2 bytes.
    if (h->pointer < data.size()) got = uint16_t(std::min<size_t>(count, data.size() - h->pointer));
    // A planted short transfer loses one byte but still succeeds, so the caller can notice it only
    // by comparing *moved with count.
    if (g.short_transfer && got > 0) --got;
    if (got) memcpy(buffer, data.data() + h->pointer, got);
    const auto held = machine.held.find(h->path);
    // The file's data holds what is on the disk, while bytes waiting for write-back live in
    // machine.held. Laying them over the buffer lets a program read back what it wrote, even where
    // the disk did not take it.
    if (held != machine.held.end()) {
        for (const auto& [offset, value] : held->second.bytes) {
            if (offset >= h->pointer && offset < h->pointer + got) static_cast<uint8_t*>(buffer)[offset - h->pointer] = value;
        }
    }
    h->pointer += got;
    *moved = got;
    return succeed(n, got);
}

DosError write_handle(uint16_t handle, const void* buffer, uint16_t count, uint16_t* moved) {
    const uint64_t n = begin(SVC_WRITE, nullptr, handle, count);
    int drive = -1;
    if (Handle* h = handle_at(handle)) {
        if (h->device == Device::NONE) drive = h->drive;
    }
    const Gate g = gate(n, SVC_WRITE, drive, true, 3);
    if (g.failed) return fail(n, g.error, g.extended);
    if (drive >= 0 && !retry_failed_buffers()) return fail(n, ERROR_FAIL_ON_INT24, machine.extended_error);
    Handle* h = handle_at(handle);
    if (h == nullptr) return fail(n, ERROR_INVALID_HANDLE);
    if (h->access == ACCESS_READ) return fail(n, ERROR_ACCESS_DENIED);
    const Fault* spot = h->device == Device::NONE ? unwritable_spot(n, h->path, h->pointer, count) : nullptr;
    // A refused spot ends the call before anything changes, so neither data nor pointer moves. An
    // extended error of 0 falls back to the plain error code.
    if (spot != nullptr && spot->unwritable == Unwritable::REFUSED) {
        return fail(n, spot->error, spot->extended_error ? spot->extended_error : spot->error);
    }
    // Any answer other than NOT_ANSWERED lets the write go on; the spot's bytes are then put back
    // to their old values further down.
    if (spot != nullptr && spot->unwritable == Unwritable::CRITICAL &&
        deliver_critical(disk_ah(true, 3), spot->code, 0, spot->extended_error) == NOT_ANSWERED) {
        return fail(n, ERROR_FAIL_ON_INT24, machine.extended_error);
    }
    uint16_t take = count;
    if (g.short_transfer && take > 0) --take;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if (h->device != Device::NONE) {
        // Other devices swallow the bytes and still report them as written. Handle 2 shows its
        // output here only while standard output is not redirected, unless its device is CON.
        if (handle == 1 || (handle == 2 && !machine.stdout_redirected) || h->device == Device::CON) {
            for (uint16_t i = 0; i < take; ++i) {
                if (handle == 1) {
                    standard_output_byte(bytes[i]);
                } else {
                    teletype(bytes[i]);
                }
            }
        }
        *moved = take;
        return succeed(n, take);
    }
    // A reference, so everything below changes the file's contents in place. Devices have returned
    // by now and never get here.
    std::vector<uint8_t>& data = *h->data;
    // The bytes of an unwritable spot stay as they are on the disk: kept in
    // DOS's buffer, or (an ignored critical error) dropped.
    std::map<uint32_t, uint8_t> spot_before;
    if (spot != nullptr) {
        // Saves the overlap of the spot, the write and the present file. With a spot from 100 to
        // 110, the pointer at 95 and 10 bytes to write, offsets 100 to 104 are kept. Offsets past
        // the end of the file have no old value to save.
        for (uint32_t at = std::max(spot->from, h->pointer); at < spot->to && at < h->pointer + take && at < data.size(); ++at) {
            spot_before[at] = data[at];
        }
    }
    const size_t end = size_t(h->pointer) + take;
    Drive& d = machine.drives[h->drive];
    if (end > data.size()) {
        const uint64_t growth = end - std::max<size_t>(data.size(), h->pointer);
        // A full disk shortens the write instead of failing it. With 100 bytes in the file, the
        // pointer at 90 and 30 to write, growth is 20; with 5 bytes free, take becomes 30 - 15 =
        // 15 and the file ends at 105.
        if (growth > d.free_bytes) take = uint16_t(take - (growth - d.free_bytes));
    }
    // Tests count and not take: a write cut down to 0 bytes by a short transfer or a full disk
    // must not truncate the file. Such a write matches neither branch.
    if (count == 0) {
        data.resize(h->pointer);  // a write of 0 bytes sets the length to the pointer
    } else if (take > 0) {
        if (size_t(h->pointer) + take > data.size()) {
            const size_t grown = size_t(h->pointer) + take - data.size();
            // UINT64_MAX stands for a disk without a limit and is never counted down.
            if (d.free_bytes != UINT64_MAX) d.free_bytes -= grown;
            // Must come before the copy, which needs the room and the final address of the data.
            // If the pointer lay past the old end, the gap is filled with zeros.
            data.resize(size_t(h->pointer) + take);
        }
        memcpy(data.data() + h->pointer, bytes, take);
    }
    for (const auto& [offset, value] : spot_before) {
        // Order matters: data[offset] still has the new byte here, which goes into the held
        // buffer, and the next line puts the old disk byte back. For an ignored critical error
        // only that next line runs, so the new byte is lost.
        if (spot->unwritable == Unwritable::AT_WRITE_BACK) machine.held[h->path].bytes[offset] = data[offset];
        data[offset] = value;
    }
    h->pointer += take;
    // close_handle reads this flag to decide whether the close counts as a write to the drive. A
    // write of 0 bytes sets it too.
    h->written = true;
    *moved = take;
    return succeed(n, take);
}

DosError move_pointer(uint16_t handle, uint8_t method, int32_t offset, uint32_t* new_pointer) {
    const uint64_t n = begin(SVC_MOVE_POINTER, nullptr, handle, offset);
    const Gate g = gate(n, SVC_MOVE_POINTER, -1, false, 0);
    if (g.failed) return fail(n, g.error, g.extended);
    Handle* h = handle_at(handle);
    if (h == nullptr) return fail(n, ERROR_INVALID_HANDLE);
    if (method > SEEK_FROM_END) return fail(n, ERROR_INVALID_FUNCTION);
    // 64 bits wide, so that adding a signed offset to a pointer near 4 GB cannot overflow before
    // the result is cut to 32 bits.
    int64_t base = 0;
    if (method == SEEK_FROM_CURRENT) base = h->pointer;
    // A handle with no data behind it counts as having length 0.
    if (method == SEEK_FROM_END) base = h->data ? int64_t(h->data->size()) : 0;
    // DOS takes CX:DX as it comes: a negative result wraps around, no error.
    h->pointer = uint32_t(base + offset);
    *new_pointer = h->pointer;
    // The logged result is only the low word: for a pointer of 12345h it is 2345h. The full value
    // goes back through *new_pointer.
    return succeed(n, uint16_t(h->pointer));
}

DosError get_device_info(uint16_t handle, uint16_t* info) {
    const uint64_t n = begin(SVC_GET_DEVICE_INFO, nullptr, handle);
    const Gate g = gate(n, SVC_GET_DEVICE_INFO, -1, false, 0);
    if (g.failed) return fail(n, g.error, g.extended);
    Handle* h = handle_at(handle);
    if (h == nullptr) return fail(n, ERROR_INVALID_HANDLE);
    uint16_t value = h->device_info;
    // A redirected standard handle is a file on drive C:.
    if ((handle == 1 && machine.stdout_redirected) || (handle == 0 && machine.stdin_redirected)) {
        // The value is 2, the drive number of C: with the device bit clear, which makes the handle
        // look like a file. Only the reported word changes; h->device_info stays as it was.
        value = 'C' - 'A';
    }
    *info = value;
    return succeed(n, value);
}

DosError set_device_info(uint16_t handle, uint16_t info) {
    const uint64_t n = begin(SVC_SET_DEVICE_INFO, nullptr, handle, info);
    const Gate g = gate(n, SVC_SET_DEVICE_INFO, -1, false, 0);
    if (g.failed) return fail(n, g.error, g.extended);
    Handle* h = handle_at(handle);
    if (h == nullptr) return fail(n, ERROR_INVALID_HANDLE);
    if (h->device == Device::NONE) return fail(n, ERROR_INVALID_FUNCTION);  // not a device
    if (info & 0xFF00) return fail(n, ERROR_INVALID_DATA);  // DH must be 0
    // Replaces the low byte, keeps the high one and forces the device bit on, so a caller cannot
    // turn a device into a file. With 80D3h stored and 20h asked for, the result is 80A0h.
    h->device_info = uint16_t((h->device_info & 0xFF00) | (info & 0xFF) | DEVICE_INFO_IS_DEVICE);
    return succeed(n);
}

uint8_t get_current_drive() {
    const uint64_t n = begin(SVC_CURRENT_DRIVE);
    set_result(n, machine.current_drive);
    return machine.current_drive;
}

DosError get_current_directory(uint8_t drive, char directory[64]) {
    const uint64_t n = begin(SVC_CURRENT_DIRECTORY, nullptr, drive);
    const Gate g = gate(n, SVC_CURRENT_DIRECTORY, -1, false, 0);
    if (g.failed) return fail(n, g.error, g.extended);
    // Drive 0 means the current drive and 1 means A:, so 3 becomes index 2, drive C:.
    const int d = drive == 0 ? machine.current_drive : drive - 1;
    if (d < 0 || d >= 26 || !machine.drives[d].present) return fail(n, ERROR_INVALID_DRIVE);
    std::string text;
    // Parts are joined without a drive letter or a leading backslash, as DOS reports them; the
    // root directory gives an empty string.
    for (const std::string& c : machine.drives[d].current_directory) {
        if (!text.empty()) text += '\\';
        text += c;
    }
    // Leaves room for the terminating zero in the caller's 64 bytes.
    if (text.size() > 63) text.resize(63);
    memcpy(directory, text.c_str(), text.size() + 1);
    return succeed(n);
}

void set_transfer_address(FindRecord* record) {
    begin(SVC_SET_DTA);
    // Only the pointer is kept. The record must outlive every later find_first and find_next,
    // which write into it.
    machine.transfer_address = record;
}

namespace {

// A name in DOS's 11-character directory form, "*" spread into "?"s.
std::string fcb_form(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    std::string ext = name.find('.') == std::string::npos ? "" : name.substr(name.find('.') + 1);
    auto field = [](const std::string& s, size_t width) {
        std::string f;
        for (char c : s) {
            if (f.size() == width) break;
            if (c == '*') {
                while (f.size() < width) f += '?';
                break;
            }
            f += c;
        }
        while (f.size() < width) f += ' ';
        return f;
    };
    return field(base, 8) + field(ext, 3);
}

// Both strings must be in the 11-character form. Since "?" also matches a padding blank, "A?.TXT"
// finds "A.TXT".
bool fcb_match(const std::string& pattern, const std::string& name) {
    for (size_t i = 0; i < 11; ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    }
    return true;
}

void fill_find_record(FindRecord* record, uint32_t search_id, const std::string& path) {
    // The path must be that of an existing node, because operator[] would otherwise create one.
    // find_first_body takes its paths straight from the map, and find_next_body skips removed
    // entries first.
    const Node& node = machine.nodes[path];
    memset(record->bytes, 0, sizeof record->bytes);
    // find_next_body reads this number back to find its search, so the program must leave the
    // start of the record alone between the two calls.
    memcpy(record->bytes, &search_id, sizeof search_id);  // DOS keeps its search state here
    record->bytes[21] = node.attributes;
    const uint32_t size = node.data ? uint32_t(node.data->size()) : 0;
    memcpy(record->bytes + 26, &size, sizeof size);
    const std::string name = path.substr(path.rfind('\\') + 1);
    memcpy(record->bytes + FIND_NAME_OFFSET, name.c_str(), std::min<size_t>(name.size(), 12) + 1);
}

DosError find_first_body(uint64_t n, const char* pattern, uint16_t attribute) {
    if (machine.transfer_address == nullptr) violation("4Eh before any 1Ah");
    Resolved r;
    if (DosError e = resolve(pattern, true, &r)) return fail(n, e);
    if (r.last.empty()) return fail(n, ERROR_NO_MORE_FILES);
    const std::string want = fcb_form(r.last);
    Search search;
    // A path of three characters is a root such as "C:\" and already ends in a backslash; any
    // other directory needs one, so that "C:\DOS" does not also match "C:\DOSX".
    const std::string prefix = r.directory_path.size() == 3 ? r.directory_path : r.directory_path + "\\";
    for (const auto& [path, node] : machine.nodes) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = path.substr(prefix.size());
        // Keeps direct children only: a backslash in the remainder means the entry lies in a
        // subdirectory.
        if (rest.empty() || rest.find('\\') != std::string::npos) continue;
        // Hidden, system and directory entries only when asked for.
        const uint8_t special = dos::ATTRIBUTE_HIDDEN | dos::ATTRIBUTE_SYSTEM | dos::ATTRIBUTE_DIRECTORY;
        // Skips an entry that has a special bit the caller did not ask for. A hidden file (02h)
        // searched with 10h leaves 02h and is passed over. Read-only and archive bits are not in
        // the mask, so they never hide a file.
        if (node.attributes & special & ~attribute) continue;
        if (fcb_match(want, fcb_form(rest))) search.matches.push_back(path);
    }
    if (search.matches.empty()) return fail(n, ERROR_NO_MORE_FILES);
    const uint32_t id = machine.next_search_id++;
    // Match 0 is delivered by this call, so find_next starts at 1. The list is fixed here: entries
    // created later do not appear in this search.
    search.next = 1;
    machine.searches[id] = search;
    fill_find_record(machine.transfer_address, id, search.matches[0]);
    return succeed(n);
}

DosError find_next_body(uint64_t n) {
    if (machine.transfer_address == nullptr) return fail(n, ERROR_NO_MORE_FILES);
    uint32_t id = 0;
    memcpy(&id, machine.transfer_address->bytes, sizeof id);
    auto it = machine.searches.find(id);
    if (it == machine.searches.end()) return fail(n, ERROR_NO_MORE_FILES);
    Search& s = it->second;
    // Entries removed since the search began are passed over, as DOS passes
    // over deleted directory slots.
    while (s.next < s.matches.size() && !machine.nodes.count(s.matches[s.next])) ++s.next;
    if (s.next >= s.matches.size()) return fail(n, ERROR_NO_MORE_FILES);
    // s refers to the stored search, so the advance lasts until the next call. The id is written
    // again because filling the record clears it first.
    fill_find_record(machine.transfer_address, id, s.matches[s.next++]);
    return succeed(n);
}

DosError delete_body(uint64_t n, const char* name) {
    Resolved r;
    if (DosError e = resolve(name, false, &r)) return fail(n, e);
    // Neither a device nor a root directory can be deleted.
    if (r.device != Device::NONE || r.last.empty()) return fail(n, ERROR_ACCESS_DENIED);
    auto it = machine.nodes.find(r.path);
    if (it == machine.nodes.end()) return fail(n, ERROR_FILE_NOT_FOUND);
    // 41h looks for hidden and system files too; read-only ones it refuses.
    const uint8_t attributes = it->second.attributes;
    if (attributes & (dos::ATTRIBUTE_DIRECTORY | dos::ATTRIBUTE_READ_ONLY)) return fail(n, ERROR_ACCESS_DENIED);
    if (is_shared_elsewhere(r.path)) return fail(n, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION);
    machine.nodes.erase(it);
    return succeed(n);
}

}  // namespace

DosError find_first(const char* pattern, uint16_t attribute) {
    const uint64_t n = begin(SVC_FIND_FIRST, pattern, attribute);
    const Gate g = gate(n, SVC_FIND_FIRST, drive_of_name(pattern), false, 2);
    if (g.failed) return fail(n, g.error, g.extended);
    return find_first_body(n, pattern, attribute);
}

DosError find_next() {
    const uint64_t n = begin(SVC_FIND_NEXT);
    const Gate g = gate(n, SVC_FIND_NEXT, -1, false, 2);
    if (g.failed) return fail(n, g.error, g.extended);
    return find_next_body(n);
}

DosError delete_file(const char* name) {
    const uint64_t n = begin(SVC_DELETE, name);
    // Nothing to write when the name is not there: plain 2, even on a
    // write-protected disk.
    const Gate g = gate(n, SVC_DELETE, drive_of_name(name), names_an_entry(name), 2);
    if (g.failed) return fail(n, g.error, g.extended);
    return delete_body(n, name);
}

uint16_t get_extended_error() {
    const uint64_t n = begin(SVC_EXTENDED_ERROR);
    // Function 59h came with DOS 3.0, so an older version gets 0 whatever error was recorded.
    if (machine.version.major < 3) {
        violation("59h asked on DOS before 3.0");
        set_result(n, 0);
        return 0;
    }
    set_result(n, machine.extended_error);
    return machine.extended_error;
}

void disk_reset() {
    begin(SVC_DISK_RESET);
    // The iterator steps on before write_back gets the old one, so the loop survives the removal
    // of that entry. Failures are dropped because a disk reset has no way to report them.
    for (auto it = machine.held.begin(); it != machine.held.end();) (void)write_back(it++);
    if (machine.fail_disk_reset) {
        // The reset writes the dirty buffers back; on a write-protected disk
        // that is itself a critical error.
        (void)deliver_critical(disk_ah(true, 3), 0, 0, 0);
    }
}

void get_command_tail(char tail[128]) {
    begin(SVC_COMMAND_TAIL);
    // At most 126 characters, so the carriage return lands at index 126 at the furthest and stays
    // inside the 128 bytes.
    const size_t length = std::min<size_t>(machine.command_tail.size(), 126);
    // What follows the CR in the PSP is whatever was there before.
    memset(tail, 'Z', 128);
    memcpy(tail, machine.command_tail.data(), length);
    tail[length] = '\r';
}

bool note_run(RunNote note, uint16_t, const char*) {
    // Recorded before the answer is worked out, so a note that gets false is in the list as well.
    machine.notes.push_back(note);
    if (note == NOTE_IN_RANGE && machine.force_narrowing) return false;
    return !(note == NOTE_CONVERTING && machine.stop_at_converting);
}

void terminate_process(uint8_t status) {
    const uint64_t n = begin(SVC_TERMINATE, nullptr, status);
    set_result(n, status);
    machine.exit.terminated = true;
    machine.exit.requested_status = status;
    // DOS 1 has no exit codes, so its status is 0; the requested one is kept beside it.
    machine.exit.status = machine.version.major < 2 ? 0 : status;
    // Counted before the loop below clears the handles, or files the program left open would no
    // longer show.
    machine.exit.open_file_handles = open_file_handles();
    // DOS closes the process's handles and restores 22h-24h from the PSP.
    for (size_t h = STANDARD_HANDLES; h < machine.handles.size(); ++h) machine.handles[h] = Handle{};
    // The jump needs the setjmp frame of a running sim::run. Control never returns to the caller,
    // so everything about the exit must be recorded before this point.
    if (!g_running) {
        fprintf(stderr, "sim: terminate_process outside sim::run\n");
        abort();
    }
    longjmp(g_run_exit, 1);
}

uint8_t get_break_checking() {
    const uint64_t n = begin(SVC_GET_BREAK);
    set_result(n, machine.break_checking);
    return machine.break_checking;
}

void set_break_checking(uint8_t on) {
    begin(SVC_SET_BREAK, nullptr, on);
    // Any nonzero value is stored as 1, which is what get_break_checking then returns.
    machine.break_checking = on ? 1 : 0;
}

InterruptVector get_interrupt_vector(uint8_t number) {
    const uint64_t n = begin(SVC_GET_VECTOR, nullptr, number);
    // The log keeps only the low 16 bits; the caller gets the whole vector.
    set_result(n, uint16_t(machine.vectors[number]));
    return machine.vectors[number];
}

void set_interrupt_vector(uint8_t number, InterruptVector vector) {
    begin(SVC_SET_VECTOR, nullptr, number, vector);
    machine.vectors[number] = vector;
}

InterruptVector critical_error_entry() {
    begin(SVC_CRITICAL_ENTRY);
    return SIM_INT24_ENTRY;
}

ProgramMemory get_program_memory() {
    begin(SVC_PROGRAM_MEMORY);
    return machine.memory;
}

DosError resize_program_block(uint16_t paragraphs, uint16_t* largest) {
    const uint64_t n = begin(SVC_RESIZE, nullptr, paragraphs);
    const Gate g = gate(n, SVC_RESIZE, -1, false, 0);
    if (g.failed) {
        // A planted memory shortage fills *largest just as a real one does below. On other errors,
        // and on success, *largest is left untouched.
        if (g.error == ERROR_NOT_ENOUGH_MEMORY) *largest = machine.available_paragraphs;
        return fail(n, g.error, g.extended);
    }
    if (paragraphs > machine.available_paragraphs) {
        *largest = machine.available_paragraphs;
        return fail(n, ERROR_NOT_ENOUGH_MEMORY);
    }
    machine.block_paragraphs = paragraphs;
    return succeed(n);
}

void direct_console_output(uint8_t character) {
    begin(SVC_DIRECT_CONSOLE, nullptr, character);
    if (character == 0xFF) violation("06h with DL = FFh reads the keyboard instead");
    standard_output_byte(character);
}

uint8_t flush_and_read_key() {
    const uint64_t n = begin(SVC_FLUSH_READ_KEY);
    // Drops typeahead only. machine.keys holds the presses that answer the call after the flush
    // and must survive it.
    machine.typeahead.clear();
    ++machine.keys_read;
    if (machine.keys.empty()) {
        // With no key queued, a real machine would wait forever; here the call records the
        // violation and answers with Enter, so the run can go on.
        violation("the program waited for a key that nobody pressed");
        set_result(n, 0x0D);
        return 0x0D;
    }
    const uint8_t key = machine.keys.front();
    machine.keys.pop_front();
    set_result(n, key);
    return key;
}

VideoMode video_get_mode() {
    const uint64_t n = begin(SVC_VIDEO_GET_MODE);
    // Columns go in the high byte and the mode in the low one, as in AX: 80 columns in mode 3 is
    // logged as 5003h.
    set_result(n, uint16_t(machine.columns << 8 | machine.video_mode));
    return VideoMode{machine.video_mode, machine.columns};
}

uint8_t video_get_rows_minus_one() {
    const uint64_t n = begin(SVC_VIDEO_GET_ROWS);
    // An adapter that does not answer gives 0, which callers must not take for a one-row screen. A
    // 25-row screen gives 24.
    const uint8_t rows = machine.adapter_answers_rows ? uint8_t(machine.rows - 1) : 0;
    set_result(n, rows);
    return rows;
}

CursorState video_get_cursor() {
    begin(SVC_VIDEO_GET_CURSOR);
    return CursorState{machine.cursor_row, machine.cursor_column, machine.cursor_shape};
}

void video_set_cursor_shape(uint16_t shape) {
    begin(SVC_VIDEO_CURSOR_SHAPE, nullptr, shape);
    machine.cursor_shape = shape;
}

void video_set_cursor_position(uint8_t row, uint8_t column) {
    begin(SVC_VIDEO_CURSOR_POSITION, nullptr, row, column);
    // Stored without a range check; video_write_char checks the position when it is used.
    machine.cursor_row = row;
    machine.cursor_column = column;
}

void video_scroll_up(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attribute) {
    begin(SVC_VIDEO_SCROLL_UP, nullptr, top << 8 | bottom, left << 8 | right);
    // The corners are inclusive, so the last valid ones are rows - 1 and columns - 1. A bad window
    // leaves the screen unchanged.
    if (top > bottom || left > right || bottom >= machine.rows || right >= machine.columns) {
        violation("10/06h with a window outside the screen");
        return;
    }
    scroll_cells(top, left, bottom, right, attribute);
}

void video_write_char(uint8_t character, uint8_t attribute) {
    begin(SVC_VIDEO_WRITE_CHAR, nullptr, character, attribute);
    if (machine.cursor_row >= machine.rows || machine.cursor_column >= machine.columns) {
        violation("10/09h with the cursor outside the screen");
        return;
    }
    // Writes at the cursor without advancing it here; the caller moves it with
    // video_set_cursor_position.
    put_cell(machine.cursor_row, machine.cursor_column, character, attribute);
}

void screen_store(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
    begin(SVC_SCREEN_STORE, nullptr, segment << 16 | offset, character);
    if (graphics_mode()) {
        violation("text screen memory written in a graphics mode");
        return;
    }
    // Monochrome text, mode 7, has its memory at B000h, the colour text modes at B800h.
    const uint16_t expected = machine.video_mode == 7 ? 0xB000 : 0xB800;
    // Each cell takes two bytes, character then attribute, so an offset must be even and below
    // twice the number of cells: 3998 is the last one on an 80 by 25 screen.
    if (segment != expected || (offset & 1) || offset >= machine.cells.size() * 2) {
        violation("screen memory written outside the text page");
        return;
    }
    // Turns the byte offset into row and column: on 80 columns, 162 is cell 81, which is row 1,
    // column 1.
    put_cell(offset / 2 / machine.columns, offset / 2 % machine.columns, character, attribute);
}

CodeAddress code_address(const void* return_address) {
    begin(SVC_CODE_ADDRESS);
    const uintptr_t a = reinterpret_cast<uintptr_t>(return_address);
    // Cuts the low 32 bits of the host address in two: 00123456h gives 0012h and 3456h. These are
    // plain halves, not a real-mode segment and offset, and higher bits of a 64-bit address are
    // dropped.
    return CodeAddress{uint16_t(a >> 16), uint16_t(a)};
}

}  // namespace dos
