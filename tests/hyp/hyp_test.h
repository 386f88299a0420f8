// Records shared by the HYP stub test program's assembly and C++ parts.
#pragma once

// A call made with chosen values in r0-r12: entry.S's run_with_registers
// loads `in`, calls `target` (in a given mode), and stores what it finds
// afterwards in `out`, with the stack pointer before and after the call.
#define REC_IN 0
#define REC_OUT 52
#define REC_TARGET 104
#define REC_SP_IN 108
#define REC_SP_OUT 112
#define REC_REGISTERS 13

// What hyp_landing found when a HYP_CALL_JUMP brought it there.
#define LANDING_REGS 0
#define LANDING_CPSR 52
#define LANDING_HITS 56

// The answer of the test's own HYP vector table to every hypervisor call.
#define TEST_VECTORS_MARK 0x7E57AB1E

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

struct CallRecord {
  uint32_t in[REC_REGISTERS];
  uint32_t out[REC_REGISTERS];
  uint32_t target;
  uint32_t sp_in;
  uint32_t sp_out;
};
static_assert(offsetof(CallRecord, out) == REC_OUT);
static_assert(offsetof(CallRecord, target) == REC_TARGET);
static_assert(offsetof(CallRecord, sp_in) == REC_SP_IN);
static_assert(offsetof(CallRecord, sp_out) == REC_SP_OUT);

struct LandingRecord {
  uint32_t regs[REC_REGISTERS];
  uint32_t cpsr;
  uint32_t hits;
};
static_assert(offsetof(LandingRecord, cpsr) == LANDING_CPSR);
static_assert(offsetof(LandingRecord, hits) == LANDING_HITS);
#endif

// Processor modes the stub must leave alone, besides those in boot_layout.h
// (PSR_MODE_SYS is there).
#define PSR_MODE_FIQ 0x11
#define PSR_MODE_IRQ 0x12
#define PSR_MODE_ABT 0x17
#define PSR_MODE_UND 0x1B
