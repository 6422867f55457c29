// The simulated DOS machine behind platform/platform.h.  See sim_machine.h.
//
// Frames that can be left by longjmp (a critical error abandoned by the
// program, terminate_process) never hold objects with destructors: each
// service first takes its planted fault and the device conditions, which may
// enter the program's int 24h handler, and only then runs its body, which may
// build strings but calls nothing of the program.
#include "platform/sim/sim_machine.h"

#include <setjmp.h>
#include <stdio.h>

#include "platform/core_entry.h"
#include "platform/sim/sim_internal.h"

namespace sim {

Machine machine;

namespace detail {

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

uint64_t begin(uint16_t service, const char* name, int64_t a, int64_t b) {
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

dos::DosError fail(uint64_t n, dos::DosError error, uint16_t extended) {
    machine.extended_error = extended ? extended : error;
    set_result(n, error);
    return error;
}

dos::DosError succeed(uint64_t n, uint16_t value) {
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

namespace {

uint8_t write_back_code(const std::string& path) {
    for (const Fault& f : machine.faults) {
        if (f.kind == FAULT_UNWRITABLE && f.path != nullptr && path == f.path) return f.code;
    }
    return dos::CRITICAL_WRITE_FAULT;
}

}  // namespace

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

}  // namespace detail

using namespace detail;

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
        case FAULT_UNWRITABLE:
            return false;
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
