// Identity maps that the test programs turn on before they call the boot
// wrapper, as firmware would have left them: RAM (1-2 GiB on QEMU's virt
// machine) normal write-back memory, everything else device memory. One for
// HYP mode (long descriptors through HTTBR, HSCTLR.M|C|I), one for PL1
// (short-descriptor sections through TTBR0, SCTLR.M|C|I). ARMv7 only.
#pragma once
#include <stdint.h>

#include "cache_ops.h"
#include "coprocessor.h"
#include "cp15.h"

// Long-descriptor translation: one first-level table of four 1 GiB blocks.
#define LPAE_BLOCK 0x1                 // valid block descriptor
#define LPAE_ATTR_SHIFT 2              // AttrIndx, an index into HMAIR0
#define LPAE_AP_HYP_RW 0x40            // AP[1]: should be one in HYP mode
#define LPAE_SH_INNER 0x300
#define LPAE_AF 0x400                  // access flag
#define LPAE_BLOCK_SHIFT 30
#define HMAIR0_NORMAL_WB 0xFF          // attribute 0: normal memory, write-back
#define HMAIR0_DEVICE 0x0400           // attribute 1: device memory
#define HTCR_RES1 0x80000000
#define HTCR_WB_INNER_SHAREABLE 0x3500 // walks write-back, inner shareable; T0SZ 0

// HYP translation registers (tuples as in hyp.h); HTTBR is 64 bits wide,
// an mcrr operand with two core registers.
#define HTCR(reg) p15, 4, reg, c2, c0, 2
#define HMAIR0(reg) p15, 4, reg, c10, c2, 0
#define HTTBR(lo, hi) p15, 4, lo, hi, c2
#define TLBIALLH(reg) p15, 4, reg, c8, c7, 0

namespace identity_maps {

constexpr uint32_t ram_gib = 1;  // the gigabyte that holds virt's RAM
constexpr uint32_t lpae_blocks = 4;
constexpr uint32_t sections = SECTION_COUNT;
constexpr uint32_t section_ram_first = ram_gib << (30 - SECTION_SHIFT);
constexpr uint32_t section_ram_end = (ram_gib + 1) << (30 - SECTION_SHIFT);
// Short-descriptor sections: RAM cacheable and executable, the rest
// strongly ordered and execute-never; full access, domain 0.
constexpr uint32_t section_ram = SECTION_AP_FULL | SECTION_C | SECTION_B | SECTION_TYPE;
constexpr uint32_t section_device = SECTION_UNCACHED;
constexpr uint32_t caches_on = SCTLR_M | SCTLR_C | SCTLR_I;

COPROCESSOR_READER(hsctlr, HSCTLR)
COPROCESSOR_WRITER(hsctlr, HSCTLR)
COPROCESSOR_READER(sctlr, SCTLR)
COPROCESSOR_WRITER(sctlr, SCTLR)
COPROCESSOR_WRITER(htcr, HTCR)
COPROCESSOR_WRITER(hmair0, HMAIR0)
COPROCESSOR_WRITER(tlbiallh, TLBIALLH)
COPROCESSOR_READER(ttbcr, TTBCR)
COPROCESSOR_WRITER(ttbcr, TTBCR)
COPROCESSOR_WRITER(ttbr0, TTBR0)
COPROCESSOR_WRITER(dacr, DACR)
COPROCESSOR_WRITER(tlbiall, INVALIDATE_TLBS)

// In HYP mode. table: 32-byte aligned, four entries.
inline void hyp_identity_map_on(uint64_t (&table)[lpae_blocks]) {
  for (uint32_t i = 0; i < lpae_blocks; ++i) {
    const uint64_t attr = i == ram_gib ? 0 : 1;
    table[i] = (uint64_t(i) << LPAE_BLOCK_SHIFT) | LPAE_AF | LPAE_SH_INNER | LPAE_AP_HYP_RW |
               (attr << LPAE_ATTR_SHIFT) | LPAE_BLOCK;
  }
  write_hmair0(HMAIR0_NORMAL_WB | HMAIR0_DEVICE);
  write_htcr(HTCR_RES1 | HTCR_WB_INNER_SHAREABLE);
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table));
  asm volatile("dsb\n\tmcrr " TAVRO_CP(HTTBR(%0, %1)) "\n\tisb" ::"r"(base), "r"(0u) : "memory");
  write_tlbiallh(0);
  asm volatile("dsb\n\tisb" ::: "memory");
  write_hsctlr(read_hsctlr() | caches_on);
}

// In a PL1 mode. table: 16 KiB aligned, 4096 entries.
inline void pl1_identity_map_on(uint32_t (&table)[sections]) {
  for (uint32_t i = 0; i < sections; ++i) {
    const bool ram = i >= section_ram_first && i < section_ram_end;
    table[i] = (i << SECTION_SHIFT) | (ram ? section_ram : section_device);
  }
  asm volatile("dsb" ::: "memory");
  write_ttbcr(read_ttbcr() & ~(TTBCR_EAE | TTBCR_PD0 | TTBCR_N_MASK));
  write_ttbr0(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)));
  write_dacr(DACR_ALL_MANAGER);
  write_tlbiall(0);
  asm volatile("dsb\n\tisb" ::: "memory");
  write_sctlr((read_sctlr() & ~SCTLR_TRE) | caches_on);
}

}  // namespace identity_maps
