// The assembly gateways of entry.S: DOS and BIOS calls with a register block,
// and the few things C++ cannot say in one segment.
#pragma once

#include <stdint.h>

struct DosRegisters {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t flags, ds, es, unused;
};
static_assert(sizeof(DosRegisters) == 32, "entry.S knows this layout");

constexpr uint16_t CARRY_FLAG = 0x0001;

extern "C" {
void dos_int21(DosRegisters* registers);
void bios_int10(DosRegisters* registers);
void far_store16(uint16_t segment, uint16_t offset, uint16_t value);
uint16_t far_load16(uint16_t segment, uint16_t offset);
uint16_t code_segment();
[[noreturn]] void terminate_old_dos();
void critical_entry();
}

// A register block with DS = ES = our segment, everything else zero.
DosRegisters dos_registers(uint16_t ax);
