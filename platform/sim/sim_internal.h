// What the parts of the simulated DOS machine share (sim_machine.cpp: the
// call log, the gate of planted faults and critical errors, the set-up
// interface; sim_drive.cpp: names, handles and console output;
// sim_services.cpp: the functions of platform/platform.h).  Internal to
// platform/sim.
#pragma once

#include <setjmp.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace sim::detail {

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

// The run's way out: terminate_process and a runaway program jump to run().
extern jmp_buf g_run_exit;
extern bool g_running;

void violation(const std::string& what);

// ---- the call log (sim_machine.cpp) --------------------------------------------------
uint64_t begin(uint16_t service, const char* name = nullptr, int64_t a = 0, int64_t b = 0);
void set_result(uint64_t n, uint16_t result);
dos::DosError fail(uint64_t n, dos::DosError error, uint16_t extended = 0);
dos::DosError succeed(uint64_t n, uint16_t value = 0);

// ---- planted faults and critical errors (sim_machine.cpp) -----------------------------
enum Delivery { GO_ON, NOT_ANSWERED };
Delivery deliver_critical(uint8_t ah, uint8_t code, uint16_t device_attribute, uint16_t extended);
uint8_t disk_ah(bool write, uint8_t area);
// Planted fault or device condition, before the body.  Returns 0 to go on with
// the body, or the DOS error the service fails with.
struct Gate {
    bool failed;
    dos::DosError error;
    uint16_t extended;  // what 59h answers after the failure
    bool short_transfer;  // 3Fh or 40h moves one byte fewer
    bool ignored;  // a critical error answered with ignore
};

Gate gate(uint64_t n, uint16_t service, int drive, bool write, uint8_t area);
int drive_of_name(const char* name);

// ---- unwritable spots and DOS's buffers for them (sim_machine.cpp) ----------------------
const Fault* unwritable_spot(uint64_t n, const std::string& path, uint32_t pointer, uint32_t count);
using HeldBuffers = std::map<std::string, Machine::HeldBuffer>;
Delivery write_back(HeldBuffers::iterator held);
bool retry_failed_buffers();

// ---- names, handles and console output (sim_drive.cpp) --------------------------------
Device device_named(const std::string& component);
uint16_t device_info_of(Device d);
bool dos_component(const std::string& raw, bool allow_wildcards, std::string* out, bool* wildcard);
std::string join_path(int drive, const std::vector<std::string>& components);
struct Resolved {
    int drive = 0;
    std::vector<std::string> directory;  // components of the containing directory
    std::string last;                    // may be empty: the name ended in a separator
    std::string path;                    // full path of the named entry
    std::string directory_path;
    Device device = Device::NONE;
    bool wildcard = false;
};
bool is_directory(const std::string& path);
dos::DosError resolve(const char* name, bool allow_wildcards, Resolved* r);
bool names_an_entry(const char* name);
int free_handle();
Handle* handle_at(uint16_t h);
bool is_shared_elsewhere(const std::string& path);
dos::DosError open_device(uint64_t n, Device d, uint8_t access, uint16_t* handle);
dos::DosError open_node(uint64_t n, const Resolved& r, uint8_t access, uint16_t* handle);
dos::DosError create_body(uint64_t n, const char* name, uint16_t attribute, uint16_t* handle, bool must_be_new);
bool graphics_mode();
void put_cell(int row, int column, uint8_t character, uint8_t attribute);
void scroll_cells(int top, int left, int bottom, int right, uint8_t attribute);
void teletype(uint8_t c);
void standard_output_byte(uint8_t c);
[[noreturn]] void end_runaway();

}  // namespace sim::detail
