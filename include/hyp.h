// HYP-mode registers, their bits, and the HYP stub's hypervisor-call protocol.
// Usable from assembly and C++: the coprocessor tuples are mrc/mcr operands
// (assembly: `mrc HSCTLR(r0)`; C++ inline assembly:
// `asm("mrc " TAVRO_CP(HSCTLR(%0)) : "=r"(v))`).
#pragma once
#include "boot_layout.h"

// System control register bits (SCTLR, and HSCTLR where they mean the same).
#define SCTLR_M TAVRO_U(0x1)                 // MMU enable
#define SCTLR_A TAVRO_U(0x2)                 // alignment checks
#define SCTLR_C TAVRO_U(0x4)                 // data cache enable
#define SCTLR_CP15BEN TAVRO_U(0x20)          // CP15 barrier instructions enabled
#define SCTLR_ITD TAVRO_U(0x80)              // IT instruction disable (SCTLR only)
#define SCTLR_SED TAVRO_U(0x100)             // SETEND instruction disable (SCTLR only)
#define SCTLR_I TAVRO_U(0x1000)              // instruction cache enable
#define SCTLR_WXN TAVRO_U(0x80000)           // writable implies execute-never
#define SCTLR_UWXN TAVRO_U(0x100000)         // unprivileged write implies PL1 XN (SCTLR only)
#define SCTLR_EE TAVRO_U(0x2000000)          // exceptions taken big-endian
#define SCTLR_TE TAVRO_U(0x40000000)         // exceptions taken in Thumb state

// HSCTLR value the stub installs: HYP MMU, caches and alignment checks off,
// HYP exceptions taken in ARM state, little-endian.
#define HSCTLR_STUB TAVRO_U(0)

// Hypervisor configuration register (HCR) and trap registers. The stub writes
// HYP_NO_TRAPS to HCR, HCPTR and HSTR: nothing done at PL1 or PL0 traps to
// HYP mode, no stage-2 translation, no virtual interrupts.
#define HYP_NO_TRAPS TAVRO_U(0)
#define HCR_TWI TAVRO_U(0x2000)              // trap WFI
#define HCR_TWE TAVRO_U(0x4000)              // trap WFE
#define HCR_TSC TAVRO_U(0x80000)             // trap SMC
#define HCPTR_TCP10 TAVRO_U(0x400)           // trap coprocessor 10 (VFP)
#define HCPTR_TCP11 TAVRO_U(0x800)           // trap coprocessor 11 (VFP)
#define HCPTR_TASE TAVRO_U(0x8000)           // trap Advanced SIMD
#define HCPTR_TTA TAVRO_U(0x100000)          // trap trace registers
#define HCPTR_TCPAC TAVRO_U(0x80000000)      // trap CPACR accesses
#define HSTR_T15 TAVRO_U(0x8000)             // trap CP15 accesses with CRn = c15

// Hypervisor debug configuration register: its low five bits (HPMN) give the
// number of performance counters left to PL1 and PL0; every bit above is a
// debug or monitor trap, which the stub clears.
#define HDCR_HPMN_MASK TAVRO_U(0x1F)
#define HDCR_TPMCR TAVRO_U(0x20)             // trap PMCR accesses
#define HDCR_TPM TAVRO_U(0x40)               // trap performance monitor accesses
#define HDCR_TDE TAVRO_U(0x100)              // route debug exceptions to HYP
#define HDCR_TDA TAVRO_U(0x200)              // trap debug register accesses

// Processor feature register 1, bits 31:28: a GIC CPU interface reached
// through system registers is present when they are not 0.
#define ID_PFR1_GIC_MASK TAVRO_U(0xF0000000)

// GICv3 system-register interface, as seen from HYP mode.
#define ICC_HSRE_SRE TAVRO_U(0x1)            // system-register access
#define ICC_HSRE_ENABLE TAVRO_U(0x8)         // lower levels may enable their ICC_SRE
#define ICH_HCR_EN TAVRO_U(0x1)              // virtual CPU interface enable
#define ICH_HCR_STUB TAVRO_U(0)              // what the stub writes: virtual interface off

// HYP vector tables: eight ARM instruction slots on a 32-byte boundary.
#define HYP_VECTOR_TABLE_SIZE TAVRO_U(32)
#define HYP_VECTOR_HVC_IN_HYP TAVRO_U(0x08)  // hypervisor call made in HYP mode
#define HYP_VECTOR_TRAP TAVRO_U(0x14)        // hypervisor trap: hvc from PL1

// The HYP stub's hypervisor calls: hvc #0 from supervisor mode (the immediate
// is not read), function in r0, argument in r1, result in r0; every other
// register and the flags come back as they were.
//   HYP_CALL_SET_VECTORS  reads r0 = 0, r1 = address of a 32-byte-aligned HYP
//                         vector table; HVBAR = r1; returns r0 = 0, r1 kept.
#define HYP_CALL_SET_VECTORS TAVRO_U(0)
//   HYP_CALL_JUMP         reads r0 = 1, r1 = address; execution continues at
//                         r1 in HYP mode (r0-r12 as at the call, ELR_hyp and
//                         SPSR_hyp pointing back at the caller); no return.
#define HYP_CALL_JUMP TAVRO_U(1)
//   any other r0          r1 ignored; returns r0 = HYP_CALL_ERROR, r1 kept.
//                         The stub stores this word directly after its table.
#define HYP_CALL_ERROR TAVRO_U(0x0BADCA11)

// Coprocessor tuples: (opc1, CRn, CRm, opc2) of p15, with the core register.
#define MIDR(reg) p15, 0, reg, c0, c0, 0
#define MPIDR(reg) p15, 0, reg, c0, c0, 5
#define ID_PFR1(reg) p15, 0, reg, c0, c1, 1
#define SCTLR(reg) p15, 0, reg, c1, c0, 0
#define VPIDR(reg) p15, 4, reg, c0, c0, 0
#define VMPIDR(reg) p15, 4, reg, c0, c0, 5
#define HSCTLR(reg) p15, 4, reg, c1, c0, 0
#define HCR(reg) p15, 4, reg, c1, c1, 0
#define HDCR(reg) p15, 4, reg, c1, c1, 1
#define HCPTR(reg) p15, 4, reg, c1, c1, 2
#define HSTR(reg) p15, 4, reg, c1, c1, 3
#define HVBAR(reg) p15, 4, reg, c12, c0, 0
#define ICC_HSRE(reg) p15, 4, reg, c12, c9, 5
#define ICH_HCR(reg) p15, 4, reg, c12, c11, 0
#ifndef __ASSEMBLER__
// A tuple as text for inline assembly.
#define TAVRO_CP_TEXT_(...) #__VA_ARGS__
#define TAVRO_CP(tuple) TAVRO_CP_TEXT_(tuple)
#endif
