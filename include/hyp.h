// HYP-mode registers, bits and the HYP stub's call protocol.
#pragma once
#include "boot_layout.h"

// System control register bits (SCTLR, and HSCTLR where they mean the same).
#define SCTLR_M TAVRO_U(0x1)          // MMU enable
#define SCTLR_C TAVRO_U(0x4)          // data cache enable

#ifdef __ASSEMBLER__
// Coprocessor tuples, as operands of mrc/mcr: mrc HSCTLR(r0).
#define HSCTLR(reg) p15, 4, reg, c1, c0, 0
#endif

// The HYP stub's hypervisor-call functions (r0), argument in r1, result in r0.
#define HYP_CALL_SET_VECTORS TAVRO_U(0)
#define HYP_CALL_JUMP TAVRO_U(1)
#define HYP_CALL_ERROR TAVRO_U(0x0BADCA11)
