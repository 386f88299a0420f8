// Records shared by the hand-off test program's parts and, by value, by
// tests/qemu/cases_handoff.py, which writes the parameter block with QEMU's
// loader device before the program starts.
#pragma once

// Where the parameter block lies: above the 1 MiB that QEMU keeps for its own
// tree at the start of virt's RAM, below the program.
#define HANDOFF_PARAMETERS 0x40100000
#define HANDOFF_PARAMETERS_MAGIC 0x48414E44   // "DNAH"

// The firmware state the program leaves before it calls uefi_handoff_entry.
#define HANDOFF_CASE_HYP_MMU_OFF 1
#define HANDOFF_CASE_HYP_MMU_ON 2
#define HANDOFF_CASE_SVC_MMU_OFF 3
#define HANDOFF_CASE_SVC_MMU_ON 4
#define HANDOFF_CASE_SYS_MMU_OFF 5
#define HANDOFF_CASE_SYS_MMU_ON 6

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

struct handoff_parameters {
  uint32_t magic;
  uint32_t case_number;
  uint32_t entry;                 // run address of the image's uefi_handoff_entry
  uint32_t kernel_image_address;  // a 2 MiB boundary + 0x8000
  uint32_t device_tree;           // a flattened tree, its size read from its header
};
static_assert(offsetof(handoff_parameters, device_tree) == 16);
#endif
