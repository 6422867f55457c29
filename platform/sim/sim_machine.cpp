// The simulated DOS machine behind platform/platform.h.  See sim_machine.h.
//
// Frames that can be left by longjmp (a critical error abandoned by the
// program, terminate_process) never hold objects with destructors: each
// service first takes its planted fault and the device conditions, which may
// enter the program's int 24h handler, and only then runs its body, which may
// build strings but calls nothing of the program.
#include "platform/sim/sim_machine.h"

#include "platform/core_entry.h"
#include "runtime/dos_name_rules.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace sim {

Machine machine;

namespace {

constexpr dos::InterruptVector COMMAND_COM_INT24 = 0x0F9D0124;  // "Abort, Retry, Ignore?"
constexpr dos::InterruptVector SIM_INT24_ENTRY = 0x5349D024;
constexpr int STANDARD_HANDLES = 5;  // CON, CON, CON, AUX, PRN
// Device information words as DOS answers them for its devices.
constexpr uint16_t CON_INFO = 0x80D3;
constexpr uint16_t NUL_INFO = 0x8084;
constexpr uint16_t CHAR_DEVICE_INFO = 0x80C0;
constexpr uint8_t BLANK_ATTRIBUTE = 0x07;
// The attributes a create gives a file.
constexpr uint8_t FILE_ATTRIBUTES =
    dos::ATTRIBUTE_READ_ONLY | dos::ATTRIBUTE_HIDDEN | dos::ATTRIBUTE_SYSTEM | dos::ATTRIBUTE_ARCHIVE;

jmp_buf g_run_exit;
bool g_running = false;

void violation(const std::string& what) { machine.violations.push_back(what); }

// ---- the call log ---------------------------------------------------------------

// Services DOS accepts while an int 24h handler runs: 01h-0Ch, 30h, 59h (the
// handler's own disk reset is allowed by the design).
bool allowed_in_handler(uint16_t s) {
    return (s >= 0x01 && s <= 0x0D) || s == SVC_GET_VERSION || s == SVC_EXTENDED_ERROR ||
           s == SVC_CODE_ADDRESS || s == SVC_FLUSH_READ_KEY;
}

bool exists_on_dos_1(uint16_t s) {
    // DOS 1.x knows none of the handle services; a program started there may
    // only ask the version and leave.
    return s == SVC_GET_VERSION || s == SVC_TERMINATE || s == SVC_CODE_ADDRESS ||
           s == SVC_CRITICAL_ENTRY || s == SVC_COMMAND_TAIL;
}

[[noreturn]] void end_runaway();

uint64_t begin(uint16_t service, const char* name = nullptr, int64_t a = 0, int64_t b = 0) {
    const uint64_t n = ++machine.calls;
    if (n > machine.call_limit && g_running) end_runaway();
    if (machine.in_critical_handler > 0 && !allowed_in_handler(service)) {
        violation(std::string("service ") + service_name(service) + " called inside int 24h");
    }
    if (machine.version.major < 2 && !exists_on_dos_1(service)) {
        violation(std::string("service ") + service_name(service) + " called on DOS 1.x");
    }
    if (machine.logging) {
        machine.log.push_back(Call{n, service, name ? std::string(name) : std::string(), a, b, 0, false});
    }
    return n;
}

void set_result(uint64_t n, uint16_t result) {
    if (machine.logging && !machine.log.empty() && machine.log.back().number == n) {
        machine.log.back().result = result;
        return;
    }
    if (!machine.logging) return;
    for (auto it = machine.log.rbegin(); it != machine.log.rend(); ++it) {
        if (it->number == n) {
            it->result = result;
            return;
        }
    }
}

void mark_faulted(uint64_t n) {
    if (!machine.logging) return;
    for (auto it = machine.log.rbegin(); it != machine.log.rend(); ++it) {
        if (it->number == n) {
            it->faulted = true;
            return;
        }
    }
}

dos::DosError fail(uint64_t n, dos::DosError error, uint16_t extended = 0) {
    machine.extended_error = extended ? extended : error;
    set_result(n, error);
    return error;
}

dos::DosError succeed(uint64_t n, uint16_t value = 0) {
    set_result(n, value);
    return dos::DOS_OK;
}

// ---- planted faults and critical errors ----------------------------------------

const Fault* planted(uint64_t n, uint16_t service) {
    // Every service-counted fault sees the call, whichever of them fires.
    const Fault* firing = nullptr;
    for (Fault& f : machine.faults) {
        if (!eligible(service, f.kind)) continue;
        bool fires = false;
        if (f.service != 0) {
            if (f.service == service) {
                ++f.seen;
                fires = f.seen == f.occurrence || (f.persistent && f.seen > f.occurrence);
            }
        } else {
            fires = n == f.call || (f.persistent && n > f.call);
        }
        if (fires && firing == nullptr) firing = &f;
    }
    if (firing != nullptr) {
        ++machine.faults_fired;
        mark_faulted(n);
    }
    return firing;
}

enum Delivery { GO_ON, NOT_ANSWERED };

// DOS's int 24h call from inside a service.  Returns GO_ON when the program
// answered "ignore"; when nobody installed a handler, DOS would have asked the
// user "Abort, Retry, Ignore, Fail?": recorded as a violation, and the service
// fails as if the user had chosen Fail.
Delivery deliver_critical(uint8_t ah, uint8_t code, uint16_t device_attribute, uint16_t extended) {
    ++machine.critical_errors_delivered;
    machine.extended_error = extended ? extended : uint16_t(dos::ERROR_WRITE_PROTECT + code);
    if (machine.vectors[0x24] != SIM_INT24_ENTRY) {
        violation("a critical error would have asked the user (int 24h not installed)");
        return NOT_ANSWERED;
    }
    const dos::CriticalError error{ah, uint16_t(0x2700 | code), device_attribute};
    ++machine.in_critical_handler;
    const dos::CriticalAction action = dos::critical_error_handler(error);
    --machine.in_critical_handler;
    if (action == dos::CRITICAL_ABANDON) {
        ++machine.calls_abandoned;
        dos::critical_call_abandoned();
    }
    if (action != dos::CRITICAL_IGNORE) violation("int 24h answered with an unknown action");
    return GO_ON;
}

// AH as DOS builds it for a disk error: bit 0 write, bits 1-2 the area
// (1 FAT, 2 directory, 3 data), bits 3-5 the answers allowed (fail, retry,
// ignore).
uint8_t disk_ah(bool write, uint8_t area) { return uint8_t((write ? 1 : 0) | (area << 1) | 0x38); }

// Planted fault or device condition, before the body.  Returns 0 to go on with
// the body, or the DOS error the service fails with.
struct Gate {
    bool failed;
    dos::DosError error;
    uint16_t extended;  // what 59h answers after the failure
    bool short_transfer;  // 3Fh or 40h moves one byte fewer
    bool ignored;  // a critical error answered with ignore
};

Gate gate(uint64_t n, uint16_t service, int drive, bool write, uint8_t area) {
    const Fault* f = planted(n, service);
    if (f != nullptr) {
        if (f->kind == FAULT_DOS_ERROR) {
            return Gate{true, f->error, f->extended_error ? f->extended_error : f->error, false, false};
        }
        if (f->kind == FAULT_SHORT_WRITE || f->kind == FAULT_SHORT_READ) return Gate{false, 0, 0, true, false};
        const Fault copy = *f;
        if (deliver_critical(copy.ah, copy.code, copy.device_attribute, copy.extended_error) ==
            NOT_ANSWERED) {
            return Gate{true, dos::ERROR_FAIL_ON_INT24, machine.extended_error, false, false};
        }
        return Gate{false, 0, 0, false, true};
    }
    if (drive >= 0 && drive < 26 && machine.drives[drive].present) {
        const Drive& d = machine.drives[drive];
        if (!d.has_disk) {
            if (deliver_critical(disk_ah(write, area), dos::CRITICAL_NOT_READY, 0, 0) == NOT_ANSWERED) {
                return Gate{true, dos::ERROR_FAIL_ON_INT24, machine.extended_error, false, false};
            }
            // Ignored, but there is still no disk: DOS reports the drive.
            return Gate{true, dos::ERROR_NOT_READY, machine.extended_error, false, false};
        }
        if (write && d.write_protected) {
            if (deliver_critical(disk_ah(true, area), dos::CRITICAL_WRITE_PROTECTED, 0, 0) == NOT_ANSWERED) {
                return Gate{true, dos::ERROR_FAIL_ON_INT24, machine.extended_error, false, false};
            }
            return Gate{true, dos::ERROR_WRITE_PROTECT, machine.extended_error, false, false};
        }
    }
    return Gate{false, 0, 0, false, false};
}

int drive_of_name(const char* name) {
    if (name[0] != 0 && name[1] == ':') {
        char c = name[0];
        if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (c < 'A' || c > 'Z') return -1;
        return c - 'A';
    }
    return machine.current_drive;
}

// ---- unwritable spots and DOS's buffers for them --------------------------------

// The unwritable spot of the file at path that a transfer of count bytes at
// offset pointer reaches on call n, or nullptr.
const Fault* unwritable_spot(uint64_t n, const std::string& path, uint32_t pointer, uint32_t count) {
    for (const Fault& f : machine.faults) {
        if (f.kind != FAULT_UNWRITABLE || f.path == nullptr || n < f.call || path != f.path) continue;
        if (pointer < f.to && uint64_t(pointer) + count > f.from) return &f;
    }
    return nullptr;
}

uint8_t write_back_code(const std::string& path) {
    for (const Fault& f : machine.faults) {
        if (f.kind == FAULT_UNWRITABLE && f.path != nullptr && path == f.path) return f.code;
    }
    return dos::CRITICAL_WRITE_FAULT;
}

using HeldBuffers = std::map<std::string, Machine::HeldBuffer>;

// DOS writes back its buffer of an unwritable spot and meets the failure.
// Ignored, the buffer is dropped; abandoned, it stays dirty (the program
// never returns here).
Delivery write_back(HeldBuffers::iterator held) {
    held->second.failed = true;
    const Delivery delivery = deliver_critical(disk_ah(true, 3), write_back_code(held->first), 0, 0);
    if (delivery == GO_ON) {
        machine.held.erase(held);
        ++machine.buffers_dropped;
    }
    return delivery;
}

// Before a disk transfer DOS may need one of its buffers, and writes back
// the ones whose write-back failed before.  False: nobody answered.
bool retry_failed_buffers() {
    for (auto it = machine.held.begin(); it != machine.held.end();) {
        const auto here = it++;
        if (here->second.failed && write_back(here) == NOT_ANSWERED) return false;
    }
    return true;
}

// ---- names --------------------------------------------------------------------

const char* const DEVICE_NAMES[] = {"",     "CON",  "NUL",  "PRN",  "AUX", "COM1",
                                    "COM2", "LPT1", "LPT2", "LPT3", "CLOCK$"};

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
    if (!machine.truncate_long_components &&
        (base.size() > dosname::BASE_LENGTH || ext.size() > dosname::EXTENSION_LENGTH))
        return false;
    if (base.size() > dosname::BASE_LENGTH) base.resize(dosname::BASE_LENGTH);
    if (ext.size() > dosname::EXTENSION_LENGTH) ext.resize(dosname::EXTENSION_LENGTH);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (base.empty()) return false;
    *out = ext.empty() ? base : base + "." + ext;
    return true;
}

std::string join_path(int drive, const std::vector<std::string>& components) {
    std::string p(1, char('A' + drive));
    p += ":\\";
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) p += "\\";
        p += components[i];
    }
    return p;
}

struct Resolved {
    int drive = 0;
    std::vector<std::string> directory;  // components of the containing directory
    std::string last;                    // may be empty: the name ended in a separator
    std::string path;                    // full path of the named entry
    std::string directory_path;
    Device device = Device::NONE;
    bool wildcard = false;
};

bool is_directory(const std::string& path) {
    if (path.size() == 3) return true;  // "C:\"
    auto it = machine.nodes.find(path);
    return it != machine.nodes.end() && (it->second.attributes & dos::ATTRIBUTE_DIRECTORY);
}

// DOS's own parse of a name: 3 for an unknown drive, a missing directory or a
// name it refuses.
dos::DosError resolve(const char* name, bool allow_wildcards, Resolved* r) {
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
    if (!is_directory(r->directory_path)) return dos::ERROR_PATH_NOT_FOUND;
    if (r->last.empty()) {
        r->path = r->directory_path;
    } else {
        std::vector<std::string> full = components;
        full.push_back(r->last);
        r->path = join_path(r->drive, full);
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
    return r.device != Device::NONE || machine.nodes.count(r.path) != 0 || is_directory(r.path);
}

// ---- handles ------------------------------------------------------------------

int free_handle() {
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
    Node& node = machine.nodes[r.path];
    Handle& slot = machine.handles[h];
    slot = Handle{};
    slot.open = true;
    slot.path = r.path;
    slot.data = node.data;
    slot.access = access;
    slot.drive = r.drive;
    slot.device_info = uint16_t(dos::DEVICE_INFO_NOT_WRITTEN | r.drive);
    *handle = uint16_t(h);
    return succeed(n, uint16_t(h));
}

dos::DosError create_body(uint64_t n, const char* name, uint16_t attribute, uint16_t* handle,
                          bool must_be_new) {
    Resolved r;
    if (dos::DosError e = resolve(name, false, &r)) return fail(n, e);
    if (r.device != Device::NONE) return open_device(n, r.device, dos::ACCESS_READ_WRITE, handle);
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
        it->second.data->clear();
        it->second.attributes = uint8_t(attribute & FILE_ATTRIBUTES);
    } else {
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
    machine.cells[size_t(row) * machine.columns + size_t(column)] = uint16_t(attribute << 8 | character);
}

void scroll_cells(int top, int left, int bottom, int right, uint8_t attribute) {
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
            if (machine.cursor_column > 0) --machine.cursor_column;
            return;
        default: break;
    }
    const size_t at = size_t(machine.cursor_row) * machine.columns + machine.cursor_column;
    if (at < machine.cells.size()) machine.cells[at] = uint16_t((machine.cells[at] & 0xFF00) | c);
    if (++machine.cursor_column >= machine.columns) {
        machine.cursor_column = 0;
        line_feed();
    }
}

void standard_output_byte(uint8_t c) {
    if (machine.stdout_redirected) {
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
    machine.exit.open_file_handles = open_file_handles();
    for (size_t h = STANDARD_HANDLES; h < machine.handles.size(); ++h) machine.handles[h] = Handle{};
    longjmp(g_run_exit, 1);
}

}  // namespace

// ---- the set-up interface --------------------------------------------------------

const char* service_name(uint16_t s) {
    static char buffer[8];
    switch (s) {
        case SVC_COMMAND_TAIL: return "PSP:81h";
        case SVC_PROGRAM_MEMORY: return "memory";
        case SVC_SCREEN_STORE: return "screen";
        case SVC_CODE_ADDRESS: return "address";
        case SVC_CRITICAL_ENTRY: return "int24entry";
        default: break;
    }
    if (s >= 0x1000 && s < 0x1100) {
        snprintf(buffer, sizeof buffer, "10/%02Xh", s & 0xFF);
    } else if (s > 0xFF) {
        snprintf(buffer, sizeof buffer, "%04Xh", s);
    } else {
        snprintf(buffer, sizeof buffer, "%02Xh", s);
    }
    return buffer;
}

bool eligible(uint16_t s, FaultKind kind) {
    switch (kind) {
        case FAULT_SHORT_WRITE: return s == SVC_WRITE;
        case FAULT_SHORT_READ: return s == SVC_READ;
        case FAULT_CRITICAL:
            return s == SVC_CREATE_NEW || s == SVC_CREATE || s == SVC_OPEN || s == SVC_CLOSE ||
                   s == SVC_READ || s == SVC_WRITE || s == SVC_DELETE || s == SVC_FIND_FIRST ||
                   s == SVC_FIND_NEXT;
        case FAULT_DOS_ERROR:
            return s == SVC_CREATE_NEW || s == SVC_CREATE || s == SVC_OPEN || s == SVC_CLOSE ||
                   s == SVC_READ || s == SVC_WRITE || s == SVC_DELETE || s == SVC_FIND_FIRST ||
                   s == SVC_FIND_NEXT || s == SVC_MOVE_POINTER || s == SVC_GET_DEVICE_INFO ||
                   s == SVC_SET_DEVICE_INFO || s == SVC_CURRENT_DIRECTORY || s == SVC_RESIZE;
    }
    return false;
}

void reset() {
    machine = Machine{};
    machine.drives[0].present = true;
    machine.drives[0].has_disk = false;
    machine.drives[2].present = true;
    machine.drives[3].present = true;
    machine.drives[3].write_protected = true;
    machine.handles.assign(20, Handle{});
    for (int h = 0; h < STANDARD_HANDLES; ++h) {
        machine.handles[h].open = true;
        machine.handles[h].access = dos::ACCESS_READ_WRITE;
        machine.handles[h].device = h < 3 ? Device::CON : (h == 3 ? Device::AUX : Device::PRN);
        machine.handles[h].device_info = device_info_of(machine.handles[h].device);
    }
    machine.vectors[0x24] = COMMAND_COM_INT24;
    machine.vectors[0x23] = 0x0F9D0123;
    set_video_mode(3, 25);
}

void set_version(uint8_t major, uint8_t minor) { machine.version = dos::DosVersion{major, minor}; }

void add_directory(const std::string& path) {
    Node node;
    node.attributes = dos::ATTRIBUTE_DIRECTORY;
    machine.nodes[path] = node;
}

void add_file(const std::string& path, const std::vector<uint8_t>& bytes, uint8_t attributes) {
    Node node;
    node.attributes = attributes;
    node.data = std::make_shared<std::vector<uint8_t>>(bytes);
    machine.nodes[path] = node;
}

void set_video_mode(uint8_t mode, uint8_t rows) {
    machine.video_mode = mode;
    machine.columns = (mode == 0 || mode == 1) ? 40 : 80;
    machine.rows = mode == 0x12 ? 30 : rows;
    machine.cells.assign(size_t(machine.columns) * machine.rows, uint16_t(BLANK_ATTRIBUTE << 8 | ' '));
    machine.cursor_row = 0;
    machine.cursor_column = 0;
}

void set_cursor(uint8_t row, uint8_t column) {
    machine.cursor_row = row;
    machine.cursor_column = column;
}

void set_command_tail(const std::string& tail) { machine.command_tail = tail; }

void inject(const Fault& fault) { machine.faults.push_back(fault); }

namespace {
// A fault on the occurrence-th call of a service.
Fault counted(FaultKind kind, uint16_t service, int occurrence) {
    Fault f;
    f.kind = kind;
    f.service = service;
    f.occurrence = occurrence;
    return f;
}
}  // namespace

Fault dos_error_on(uint16_t service, dos::DosError error, uint16_t extended, int occurrence) {
    Fault f = counted(FAULT_DOS_ERROR, service, occurrence);
    f.error = error;
    f.extended_error = extended;
    return f;
}

Fault critical_on(uint16_t service, uint8_t code, uint8_t ah, uint16_t device_attribute, uint16_t extended,
                  int occurrence) {
    Fault f = counted(FAULT_CRITICAL, service, occurrence);
    f.code = code;
    f.ah = ah;
    f.device_attribute = device_attribute;
    f.extended_error = extended;
    return f;
}

Fault short_write_on(int occurrence) { return counted(FAULT_SHORT_WRITE, SVC_WRITE, occurrence); }

Fault unwritable(const char* path, uint32_t from, uint32_t to, Unwritable how, uint64_t from_call) {
    Fault f;
    f.kind = FAULT_UNWRITABLE;
    f.path = path;
    f.from = from;
    f.to = to;
    f.unwritable = how;
    f.call = from_call;
    f.code = dos::CRITICAL_WRITE_FAULT;
    return f;
}
Fault short_read_on(int occurrence) { return counted(FAULT_SHORT_READ, SVC_READ, occurrence); }

uint8_t run(void (*entry)()) {
    machine.exit = Exit{};
    g_running = true;
    if (setjmp(g_run_exit) == 0) {
        entry();
        violation("the program returned instead of ending through 4Ch");
    }
    g_running = false;
    return machine.exit.status;
}

bool exists(const std::string& path) { return machine.nodes.count(path) != 0; }

std::vector<uint8_t> file_bytes(const std::string& path) {
    auto it = machine.nodes.find(path);
    if (it == machine.nodes.end() || !it->second.data) return {};
    return *it->second.data;
}

std::vector<std::string> files_on_drive(char drive) {
    std::vector<std::string> files;
    for (const auto& [path, node] : machine.nodes) {
        if (path[0] == drive && !(node.attributes & dos::ATTRIBUTE_DIRECTORY)) files.push_back(path);
    }
    return files;
}

int open_file_handles() {
    int count = 0;
    for (size_t h = STANDARD_HANDLES; h < machine.handles.size(); ++h) count += machine.handles[h].open;
    return count;
}

std::string screen_row(int row) {
    std::string text;
    for (int column = 0; column < machine.columns; ++column) {
        text += char(machine.cells[size_t(row) * machine.columns + size_t(column)] & 0xFF);
    }
    return text;
}

std::string screen_text() {
    std::string text;
    for (int row = 0; row < machine.rows; ++row) {
        std::string line = screen_row(row);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (row) text += '\n';
        text += line;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

uint8_t screen_attribute(int row, int column) {
    return uint8_t(machine.cells[size_t(row) * machine.columns + size_t(column)] >> 8);
}

int count_calls(uint16_t service) {
    int n = 0;
    for (const Call& c : machine.log) n += c.service == service;
    return n;
}

std::vector<Call> calls_of(uint16_t service) {
    std::vector<Call> found;
    for (const Call& c : machine.log) {
        if (c.service == service) found.push_back(c);
    }
    return found;
}

std::string format_log() {
    std::string out;
    char line[160];
    for (const Call& c : machine.log) {
        snprintf(line, sizeof line, "%6llu %-10s %-20s %6lld %6lld -> %u%s\n", (unsigned long long)c.number,
                 service_name(c.service), c.name.c_str(), (long long)c.a, (long long)c.b, c.result,
                 c.faulted ? "  FAULT" : "");
        out += line;
    }
    return out;
}

}  // namespace sim

// ---- platform.h ---------------------------------------------------------------------

namespace dos {

using namespace sim;

DosVersion get_version() {
    const uint64_t n = begin(SVC_GET_VERSION);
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

DosError create_file(const char* name, uint16_t attribute, uint16_t* handle) {
    const uint64_t n = begin(SVC_CREATE, name, attribute);
    const Gate g = gate(n, SVC_CREATE, drive_of_name(name), true, 2);
    if (g.failed) return fail(n, g.error, g.extended);
    return create_body(n, name, attribute, handle, false);
}

namespace {
DosError open_body(uint64_t n, const char* name, uint8_t access, uint16_t* handle) {
    if ((access & 0x07) > ACCESS_READ_WRITE) return fail(n, ERROR_INVALID_ACCESS);
    if ((access & 0xF0) != 0) violation("3Dh with sharing bits other than compatibility mode");
    Resolved r;
    if (DosError e = resolve(name, false, &r)) return fail(n, e);
    if (r.device != Device::NONE) return open_device(n, r.device, access, handle);
    auto it = machine.nodes.find(r.path);
    if (r.last.empty() || it == machine.nodes.end()) {
        return fail(n, r.last.empty() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    }
    const uint8_t attributes = it->second.attributes;
    if (attributes & dos::ATTRIBUTE_DIRECTORY) return fail(n, ERROR_ACCESS_DENIED);
    if ((attributes & dos::ATTRIBUTE_READ_ONLY) && (access & 0x07) != ACCESS_READ) return fail(n, ERROR_ACCESS_DENIED);
    if (is_shared_elsewhere(r.path)) return fail(n, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION);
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
    if (Handle* h = handle_at(handle)) {
        if (h->device == Device::NONE && h->written) drive = h->drive;
    }
    const Gate g = gate(n, SVC_CLOSE, drive, true, 2);
    if (g.failed) return fail(n, g.error, g.extended);
    Handle* h = handle_at(handle);
    if (h == nullptr) return fail(n, ERROR_INVALID_HANDLE);
    if (h->device == Device::NONE) {
        // DOS lets the handle go, then writes the file's buffers back: after
        // a write-back that fails, the handle is closed all the same.
        const auto held = machine.held.find(h->path);
        *h = Handle{};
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
    if (h->pointer < data.size()) got = uint16_t(std::min<size_t>(count, data.size() - h->pointer));
    if (g.short_transfer && got > 0) --got;
    if (got) memcpy(buffer, data.data() + h->pointer, got);
    const auto held = machine.held.find(h->path);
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
    if (spot != nullptr && spot->unwritable == Unwritable::REFUSED) {
        return fail(n, spot->error, spot->extended_error ? spot->extended_error : spot->error);
    }
    if (spot != nullptr && spot->unwritable == Unwritable::CRITICAL &&
        deliver_critical(disk_ah(true, 3), spot->code, 0, spot->extended_error) == NOT_ANSWERED) {
        return fail(n, ERROR_FAIL_ON_INT24, machine.extended_error);
    }
    uint16_t take = count;
    if (g.short_transfer && take > 0) --take;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if (h->device != Device::NONE) {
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
    std::vector<uint8_t>& data = *h->data;
    // The bytes of an unwritable spot stay as they are on the disk: kept in
    // DOS's buffer, or (an ignored critical error) dropped.
    std::map<uint32_t, uint8_t> spot_before;
    if (spot != nullptr) {
        for (uint32_t at = std::max(spot->from, h->pointer); at < spot->to && at < h->pointer + take && at < data.size(); ++at) {
            spot_before[at] = data[at];
        }
    }
    const size_t end = size_t(h->pointer) + take;
    Drive& d = machine.drives[h->drive];
    if (end > data.size()) {
        const uint64_t growth = end - std::max<size_t>(data.size(), h->pointer);
        if (growth > d.free_bytes) take = uint16_t(take - (growth - d.free_bytes));
    }
    if (count == 0) {
        data.resize(h->pointer);  // a write of 0 bytes sets the length to the pointer
    } else if (take > 0) {
        if (size_t(h->pointer) + take > data.size()) {
            const size_t grown = size_t(h->pointer) + take - data.size();
            if (d.free_bytes != UINT64_MAX) d.free_bytes -= grown;
            data.resize(size_t(h->pointer) + take);
        }
        memcpy(data.data() + h->pointer, bytes, take);
    }
    for (const auto& [offset, value] : spot_before) {
        if (spot->unwritable == Unwritable::AT_WRITE_BACK) machine.held[h->path].bytes[offset] = data[offset];
        data[offset] = value;
    }
    h->pointer += take;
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
    int64_t base = 0;
    if (method == SEEK_FROM_CURRENT) base = h->pointer;
    if (method == SEEK_FROM_END) base = h->data ? int64_t(h->data->size()) : 0;
    // DOS takes CX:DX as it comes: a negative result wraps around, no error.
    h->pointer = uint32_t(base + offset);
    *new_pointer = h->pointer;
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
    const int d = drive == 0 ? machine.current_drive : drive - 1;
    if (d < 0 || d >= 26 || !machine.drives[d].present) return fail(n, ERROR_INVALID_DRIVE);
    std::string text;
    for (const std::string& c : machine.drives[d].current_directory) {
        if (!text.empty()) text += '\\';
        text += c;
    }
    if (text.size() > 63) text.resize(63);
    memcpy(directory, text.c_str(), text.size() + 1);
    return succeed(n);
}

void set_transfer_address(FindRecord* record) {
    begin(SVC_SET_DTA);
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

bool fcb_match(const std::string& pattern, const std::string& name) {
    for (size_t i = 0; i < 11; ++i) {
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    }
    return true;
}

void fill_find_record(FindRecord* record, uint32_t search_id, const std::string& path) {
    const Node& node = machine.nodes[path];
    memset(record->bytes, 0, sizeof record->bytes);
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
    const std::string prefix = r.directory_path.size() == 3 ? r.directory_path : r.directory_path + "\\";
    for (const auto& [path, node] : machine.nodes) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = path.substr(prefix.size());
        if (rest.empty() || rest.find('\\') != std::string::npos) continue;
        // Hidden, system and directory entries only when asked for.
        const uint8_t special = dos::ATTRIBUTE_HIDDEN | dos::ATTRIBUTE_SYSTEM | dos::ATTRIBUTE_DIRECTORY;
        if (node.attributes & special & ~attribute) continue;
        if (fcb_match(want, fcb_form(rest))) search.matches.push_back(path);
    }
    if (search.matches.empty()) return fail(n, ERROR_NO_MORE_FILES);
    const uint32_t id = machine.next_search_id++;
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
    fill_find_record(machine.transfer_address, id, s.matches[s.next++]);
    return succeed(n);
}

DosError delete_body(uint64_t n, const char* name) {
    Resolved r;
    if (DosError e = resolve(name, false, &r)) return fail(n, e);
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
    for (auto it = machine.held.begin(); it != machine.held.end();) (void)write_back(it++);
    if (machine.fail_disk_reset) {
        // The reset writes the dirty buffers back; on a write-protected disk
        // that is itself a critical error.
        (void)deliver_critical(disk_ah(true, 3), 0, 0, 0);
    }
}

void get_command_tail(char tail[128]) {
    begin(SVC_COMMAND_TAIL);
    const size_t length = std::min<size_t>(machine.command_tail.size(), 126);
    // What follows the CR in the PSP is whatever was there before.
    memset(tail, 'Z', 128);
    memcpy(tail, machine.command_tail.data(), length);
    tail[length] = '\r';
}

bool note_run(RunNote note, uint16_t, const char*) {
    machine.notes.push_back(note);
    if (note == NOTE_IN_RANGE && machine.force_narrowing) return false;
    return !(note == NOTE_CONVERTING && machine.stop_at_converting);
}

void terminate_process(uint8_t status) {
    const uint64_t n = begin(SVC_TERMINATE, nullptr, status);
    set_result(n, status);
    machine.exit.terminated = true;
    machine.exit.requested_status = status;
    machine.exit.status = machine.version.major < 2 ? 0 : status;
    machine.exit.open_file_handles = open_file_handles();
    // DOS closes the process's handles and restores 22h-24h from the PSP.
    for (size_t h = STANDARD_HANDLES; h < machine.handles.size(); ++h) machine.handles[h] = Handle{};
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
    machine.break_checking = on ? 1 : 0;
}

InterruptVector get_interrupt_vector(uint8_t number) {
    const uint64_t n = begin(SVC_GET_VECTOR, nullptr, number);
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
    machine.typeahead.clear();
    ++machine.keys_read;
    if (machine.keys.empty()) {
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
    set_result(n, uint16_t(machine.columns << 8 | machine.video_mode));
    return VideoMode{machine.video_mode, machine.columns};
}

uint8_t video_get_rows_minus_one() {
    const uint64_t n = begin(SVC_VIDEO_GET_ROWS);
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
    machine.cursor_row = row;
    machine.cursor_column = column;
}

void video_scroll_up(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attribute) {
    begin(SVC_VIDEO_SCROLL_UP, nullptr, top << 8 | bottom, left << 8 | right);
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
    put_cell(machine.cursor_row, machine.cursor_column, character, attribute);
}

void screen_store(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
    begin(SVC_SCREEN_STORE, nullptr, segment << 16 | offset, character);
    if (graphics_mode()) {
        violation("text screen memory written in a graphics mode");
        return;
    }
    const uint16_t expected = machine.video_mode == 7 ? 0xB000 : 0xB800;
    if (segment != expected || (offset & 1) || offset >= machine.cells.size() * 2) {
        violation("screen memory written outside the text page");
        return;
    }
    put_cell(offset / 2 / machine.columns, offset / 2 % machine.columns, character, attribute);
}

CodeAddress code_address(const void* return_address) {
    begin(SVC_CODE_ADDRESS);
    const uintptr_t a = reinterpret_cast<uintptr_t>(return_address);
    return CodeAddress{uint16_t(a >> 16), uint16_t(a)};
}

}  // namespace dos
