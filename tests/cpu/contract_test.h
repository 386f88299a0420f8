// Layouts shared by the cache-operation test program's assembly and C++
// halves, and by tests/qemu/cases_cpu.py (which fills the parameter block).
#pragma once
#include "boot_layout.h"

// ContractRegs: what contract_call loads before calling a routine, and what
// it finds afterwards.
#define CT_IN_R0 0
#define CT_IN_R1 4
#define CT_IN_R4 8            // r4-r8, five words
#define CT_IN_SP 28
#define CT_IN_SPSR 32
#define CT_OUT_R0 36          // r0-r8, nine words
#define CT_OUT_SP 72
#define CT_OUT_SPSR 76
#define CT_OUT_CPSR 80
#define CT_REGS_SIZE 84

// ContractParams, the program's last bytes: 0 words mean "the default".
#define CT_PARAMS_MAGIC TAVRO_U(0x4D505443)  // "CTPM"
#define CT_MAX_MAPS 6

#ifndef __ASSEMBLER__
#include <stdint.h>

struct ContractRegs {
  uint32_t r0, r1, r4, r5, r6, r7, r8, sp, spsr;
  uint32_t out[9];  // r0-r8 after the call
  uint32_t out_sp, out_spsr, out_cpsr;
};
static_assert(__builtin_offsetof(ContractRegs, r4) == CT_IN_R4);
static_assert(__builtin_offsetof(ContractRegs, sp) == CT_IN_SP);
static_assert(__builtin_offsetof(ContractRegs, spsr) == CT_IN_SPSR);
static_assert(__builtin_offsetof(ContractRegs, out) == CT_OUT_R0);
static_assert(__builtin_offsetof(ContractRegs, out_sp) == CT_OUT_SP);
static_assert(__builtin_offsetof(ContractRegs, out_cpsr) == CT_OUT_CPSR);
static_assert(sizeof(ContractRegs) == CT_REGS_SIZE);

struct ContractMap {
  uint32_t address;  // r4 for a direct build_flat_section_map call
  uint32_t attrs;    // r6
};

struct ContractParams {
  uint32_t magic;
  uint32_t enable_address;  // r4 for cache_enable; 0: this megabyte + 0x208000
  uint32_t read_pu;         // not 0: report the protection-unit registers (PMSA cores only)
  uint32_t clear_cp15ben;   // not 0: clear SCTLR bit 5 before the enable and the first clean
  uint32_t map_count;
  ContractMap maps[CT_MAX_MAPS];
};
static_assert(sizeof(ContractParams) == 20 + 8 * CT_MAX_MAPS);
#endif
