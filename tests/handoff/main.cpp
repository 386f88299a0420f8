// The UEFI hand-off on the emulated core, in the states firmware cannot be
// made to leave here: QEMU starts this program (in HYP mode on a machine with
// virtualization, else in supervisor mode) beside a real boot image and a
// device tree; the program sets up the case's firmware state (System mode,
// an MMU with an identity map of ours), reports it in one "HS:" line and
// calls the image's uefi_handoff_entry as the UEFI stub does. The test
// kernel reports the rest. A program that cannot set up its case prints
// "HS: FAIL ..." and exits with status 1.
#include <stddef.h>
#include <stdint.h>

#include "boot_layout.h"
#include "hyp.h"
#include "../common/coprocessor.h"
#include "../common/identity_maps.h"
#include "../common/semihosting.h"
#include "handoff_test.h"

extern "C" {
// entry.S
void enter_system_mode();
void plant_hyp_mode_record();
}

namespace {

using Line = semihosting::Line<160>;
using handoff_entry = void (*)(uint32_t kernel_image_address, uint32_t device_tree, uint32_t size);

constexpr uint32_t fdt_magic = 0xD00DFEED;

COPROCESSOR_READER(sctlr, SCTLR)
COPROCESSOR_READER(hsctlr, HSCTLR)
COPROCESSOR_WRITER(hsctlr, HSCTLR)

uint32_t read_cpsr() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

uint32_t mode_of(uint32_t psr) { return psr & PSR_MODE_MASK; }

[[noreturn]] void fail(const char *what, uint32_t value) {
  Line line;
  line.put("HS: FAIL ").put(what).field("value", value).write_line();
  semihosting::exit_with(1);
}

uint32_t big_endian_word(uint32_t address) {
  const auto *b = reinterpret_cast<const volatile uint8_t *>(address);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

struct case_setup {
  uint32_t number;
  uint32_t start_mode;  // what QEMU must have started the program in
  bool system_mode;
  bool mmu_on;
};

constexpr case_setup cases[] = {
    {HANDOFF_CASE_HYP_MMU_OFF, PSR_MODE_HYP, false, false},
    {HANDOFF_CASE_HYP_MMU_ON, PSR_MODE_HYP, false, true},
    {HANDOFF_CASE_SVC_MMU_OFF, PSR_MODE_SVC, false, false},
    {HANDOFF_CASE_SVC_MMU_ON, PSR_MODE_SVC, false, true},
    {HANDOFF_CASE_SYS_MMU_OFF, PSR_MODE_SVC, true, false},
    {HANDOFF_CASE_SYS_MMU_ON, PSR_MODE_SVC, true, true},
};

alignas(32) uint64_t hyp_table[identity_maps::lpae_blocks];
alignas(TRANSLATION_TABLE_SIZE) uint32_t pl1_table[identity_maps::sections];

}  // namespace

extern "C" [[noreturn]] void handoff_test_main() {
  const auto &p = *reinterpret_cast<const volatile handoff_parameters *>(HANDOFF_PARAMETERS);
  if (p.magic != HANDOFF_PARAMETERS_MAGIC) fail("no parameter block", p.magic);
  const case_setup *setup = nullptr;
  for (const case_setup &c : cases) {
    if (c.number == p.case_number) setup = &c;
  }
  if (setup == nullptr) fail("unknown case", p.case_number);
  if (mode_of(read_cpsr()) != setup->start_mode) fail("started in another mode", read_cpsr());
  const uint32_t tree = p.device_tree;
  if (big_endian_word(tree) != fdt_magic) fail("no device tree", big_endian_word(tree));
  const uint32_t tree_size = big_endian_word(tree + 4);

  if (setup->system_mode) enter_system_mode();
  const bool hyp = setup->start_mode == PSR_MODE_HYP;
  if (!hyp) plant_hyp_mode_record();
  if (setup->mmu_on) {
    if (hyp) {
      identity_maps::hyp_identity_map_on(hyp_table);
      // Firmware may take its HYP exceptions in Thumb state; the kernel's
      // way into HYP mode is an exception taken to ARM code.
      write_hsctlr(read_hsctlr() | SCTLR_TE);
    } else {
      identity_maps::pl1_identity_map_on(pl1_table);
    }
  }

  // The state the boot wrapper finds, for the test to compare with what the
  // kernel gets.
  Line line;
  line.put("HS:").field("case", setup->number).field("cpsr", read_cpsr()).field("sctlr", read_sctlr());
  if (hyp) line.field("hsctlr", read_hsctlr());
  line.field("entry", p.entry).field("kernel", p.kernel_image_address).field("tree", tree);
  line.field("size", tree_size);
  line.write_line();

  reinterpret_cast<handoff_entry>(p.entry)(p.kernel_image_address, tree, tree_size);
  fail("uefi_handoff_entry returned", 0);
}
