// System control coprocessor (CP15) as the cache, MMU and protection-unit
// routines use it, from ARMv3 protection units up to ARMv7 and later:
// control-register bits, ID-register fields, register tuples and the cache,
// TLB and barrier operations. Usable from assembly and C++ like hyp.h, which
// holds the bits and tuples that the HYP code shares with these routines
// (SCTLR_M, SCTLR_A, SCTLR_C, SCTLR_CP15BEN, SCTLR_I; MIDR(), SCTLR()).
#pragma once
#include "boot_layout.h"
#include "hyp.h"

// System control register (the ARMv4/v5 "control register"), beyond hyp.h's.
// Bits 4 and 5 are the old 32-bit exception-handler and data-space bits,
// which later cores read as one; ARMv7 reuses bit 5 as SCTLR_CP15BEN. On the
// protection-unit cores SCTLR_M turns the protection unit on.
#define SCTLR_W TAVRO_U(0x8)                 // write buffer enable
#define SCTLR_P TAVRO_U(0x10)                // bit 4
#define SCTLR_D TAVRO_U(0x20)                // bit 5
#define SCTLR_RR TAVRO_U(0x4000)             // round-robin cache replacement
#define SCTLR_U TAVRO_U(0x400000)            // ARMv6: unaligned access model
#define SCTLR_TRE TAVRO_U(0x10000000)        // ARMv7: TEX remap

// ID registers.
#define ID_MMFR0_VMSA_MASK TAVRO_U(0xF)      // not 0: the core has a VMSA MMU
#define ID_MMFR1_L1_WHOLE_CACHE_MASK TAVRO_U(0xF0000)  // not 0: whole-cache operations
#define CTR_V7_DMINLINE_SHIFT 16             // log2 of the smallest data line, in words
#define CTR_V7_DMINLINE_MASK TAVRO_U(0xF)
#define CTR_V7_LINE_UNIT TAVRO_U(4)          // bytes per word of that field
#define CTR_V4_DSIZE_SHIFT 18                // data cache size: CTR_V4_DSIZE_UNIT << field
#define CTR_V4_DSIZE_MASK TAVRO_U(0x7)
#define CTR_V4_DSIZE_UNIT TAVRO_U(0x400)
#define CTR_V4_DM_BIT TAVRO_U(0x4000)        // the size is half as large again
#define CTR_V4_DLEN_SHIFT 12                 // data line: CTR_V4_DLEN_UNIT << field bytes
#define CTR_V4_DLEN_MASK TAVRO_U(0x3)
#define CTR_V4_DLEN_UNIT TAVRO_U(8)

// Translation table base control register (short-descriptor fields).
#define TTBCR_N_MASK TAVRO_U(0x7)            // TTBR0/TTBR1 split
#define TTBCR_PD0 TAVRO_U(0x10)              // no table walks through TTBR0
#define TTBCR_EAE TAVRO_U(0x80000000)        // long descriptors

// Domain access control values.
#define DACR_ALL_MANAGER TAVRO_U(0xFFFFFFFF)               // no permission checks
#define DACR_D0_CLIENT_OTHERS_MANAGER TAVRO_U(0xFFFFFFFD)  // domain 0 checks AP bits

// Register tuples (mrc/mcr operands: mrc CTR(r10)), beyond hyp.h's.
#define CTR(reg) p15, 0, reg, c0, c0, 1      // reads as MIDR where absent
#define ID_MMFR0(reg) p15, 0, reg, c0, c1, 4
#define ID_MMFR1(reg) p15, 0, reg, c0, c1, 5
#define TTBR0(reg) p15, 0, reg, c2, c0, 0
#define TTBCR(reg) p15, 0, reg, c2, c0, 2
#define DACR(reg) p15, 0, reg, c3, c0, 0

// Protection-unit registers of ARMv3/ARMv4 cores ("data" means unified on
// ARMv3). Only region 7 is used.
#define PU_DATA_CACHEABLE(reg) p15, 0, reg, c2, c0, 0
#define PU_INSN_CACHEABLE(reg) p15, 0, reg, c2, c0, 1
#define PU_BUFFERABLE(reg) p15, 0, reg, c3, c0, 0
#define PU_DATA_ACCESS(reg) p15, 0, reg, c5, c0, 0
#define PU_INSN_ACCESS(reg) p15, 0, reg, c5, c0, 1
#define PU_REGION7_DATA(reg) p15, 0, reg, c6, c7, 0
#define PU_REGION7_INSN(reg) p15, 0, reg, c6, c7, 1

// Cache, TLB and barrier operations, written with 0 unless an address or an
// index is named. The CP15 barriers work on ARMv6 too (and on ARMv7 once
// SCTLR_CP15BEN is set), where the barrier instructions do not exist.
#define INVALIDATE_CACHE_V3(reg) p15, 0, reg, c7, c0, 0     // ARMv3: the whole cache
#define INVALIDATE_ICACHE(reg) p15, 0, reg, c7, c5, 0
#define ISB_CP15(reg) p15, 0, reg, c7, c5, 4                // prefetch flush
#define INVALIDATE_BRANCH_PREDICTOR(reg) p15, 0, reg, c7, c5, 6
#define INVALIDATE_DCACHE(reg) p15, 0, reg, c7, c6, 0
#define INVALIDATE_ID_CACHES(reg) p15, 0, reg, c7, c7, 0    // both caches
#define DRAIN_WRITE_BUFFER(reg) p15, 0, reg, c7, c10, 4     // the DSB of ARMv6/v7
#define DSB_CP15(reg) DRAIN_WRITE_BUFFER(reg)
#define CLEAN_INV_DCACHE(reg) p15, 0, reg, c7, c14, 0       // the whole data cache
#define CLEAN_INV_DCACHE_LINE(reg) p15, 0, reg, c7, c14, 1  // reg = an address in the line
#define CLEAN_INV_DCACHE_INDEX(reg) p15, 0, reg, c7, c14, 2  // reg = index and segment
#define TEST_CLEAN_INV_DCACHE(reg) p15, 0, reg, c7, c14, 3  // mrc into APSR_nzcv: Z = clean
#define CLEAN_INV_UNIFIED_CACHE(reg) p15, 0, reg, c7, c15, 0
#define INVALIDATE_TLBS(reg) p15, 0, reg, c8, c7, 0         // instruction and data TLBs
