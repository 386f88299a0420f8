// The processor table of cache, MMU and protection-unit control: its row
// layout, the flat section map that the MMU rows build, the protection-unit
// region that the MPU rows set up, and the figures of the clean routines.
// Shared by the routines (boot/cache), the test programs and the tests.
#pragma once
#include "boot_layout.h"

// cpu_cache_op_table: rows of five words. A row matches when
// (MIDR ^ value) & mask == 0; the first match wins and the last row matches
// everything. Each slot is one instruction executed in place.
#define CACHE_OP_ROW_VALUE 0
#define CACHE_OP_ROW_MASK 4
#define CACHE_OP_ENABLE_SLOT 8
#define CACHE_OP_DISABLE_SLOT 12
#define CACHE_OP_CLEAN_SLOT 16
#define CACHE_OP_ROW_SIZE 20
#define CACHE_OP_ROW_COUNT 19

// First-level translation table: 4096 section descriptors mapping each
// megabyte to itself, 16 KiB below the kernel (TRANSLATION_TABLE_SIZE).
#define SECTION_SHIFT 20
#define SECTION_COUNT TAVRO_U(4096)
#define SECTION_TYPE TAVRO_U(0x2)            // bits 1:0 = 0b10: a section
#define SECTION_B TAVRO_U(0x4)               // bufferable
#define SECTION_C TAVRO_U(0x8)               // cacheable
#define SECTION_BIT4 TAVRO_U(0x10)           // execute-never on ARMv6/v7; set on older cores
#define SECTION_AP_FULL TAVRO_U(0xC00)       // AP = 0b11, domain 0
#define TABLE_ALIGN_SHIFT 14                 // the table lies on a 16 KiB boundary
// The cacheable window: 256 MiB from the table's 256 KiB boundary.
#define FLAT_MAP_WINDOW_ALIGN_SHIFT 18
#define FLAT_MAP_WINDOW_SIZE TAVRO_U(0x10000000)
// What build_flat_section_map puts together: every descriptor is AP and
// type, plus the row family's cacheable attributes inside the window and on
// the running code's two megabytes (with B, which they have anyway), and
// uncached, unbuffered and bit 4 everywhere else.
#define SECTION_BASE_ATTRS (SECTION_AP_FULL | SECTION_TYPE)           // 0xc02
#define SECTION_CODE_ATTRS (SECTION_AP_FULL | SECTION_B)              // 0xc04
#define SECTION_UNCACHED (SECTION_AP_FULL | SECTION_BIT4 | SECTION_TYPE)  // 0xc12
#define SECTION_CACHED_V4 (SECTION_BIT4 | SECTION_C | SECTION_B | SECTION_TYPE)  // 0x1e
#define SECTION_CACHED_V7 (SECTION_C | SECTION_B | SECTION_TYPE)      // 0x0e, executable

// Protection unit (ARMv3/ARMv4): region 7 covers all 4 GiB, cacheable,
// bufferable and fully accessible.
#define PU_REGION_4G_ENABLED TAVRO_U(0x3F)   // base 0, size field 0b11111, enable
#define PU_REGION7_BIT TAVRO_U(0x80)         // region 7 in the cacheable/bufferable masks
#define PU_REGION7_FULL_ACCESS TAVRO_U(0xC000)  // region 7's two access-permission bits
// Clean and invalidate by index: segment in bits 7:5, index in bits 31:26.
#define PU_CLEAN_SEGMENT_SHIFT 5
#define PU_CLEAN_LAST_SEGMENT 7
#define PU_CLEAN_INDEX_SHIFT 26
#define PU_CLEAN_LAST_INDEX 63

// The read-to-clean of cores without a clean operation: this much from the
// routine's own 64-byte boundary, one word every step bytes, unless the
// Cache Type register gives the data cache's size and line.
#define CACHE_V4_CLEAN_SIZE TAVRO_U(0x10000)
#define CACHE_V4_CLEAN_STEP TAVRO_U(32)
#define CACHE_V4_CLEAN_BASE_ALIGN TAVRO_U(64)
