// A tiny kernel that reports, through ARM semihosting, what the boot wrapper
// handed it: registers, mode, where it runs, the system control register and
// whether every byte of its payload arrived intact. It also writes a memory
// dump of the device tree and the UEFI tables it leads to (memory_dump.h).
// Then it exits QEMU.
#include <stddef.h>
#include <stdint.h>

#include "../common/coprocessor.h"
#include "../common/section_map.h"
#include "../common/semihosting.h"
#include "framebuffer_paint.h"
#include "memory_dump.h"

namespace {

constexpr uint32_t payload_magic = 0x4C504B54;  // "TKPL"
constexpr uint32_t mode_mask = 0x1F;
constexpr uint32_t mode_hyp = 0x1A;
constexpr uint32_t midr_arch_cpuid_scheme = 0xF;
constexpr uint32_t id_pfr1_generic_timer_shift = 16;

using Line = semihosting::Line<384>;

COPROCESSOR_READER(midr, MIDR)
COPROCESSOR_READER(sctlr, SCTLR)
COPROCESSOR_READER(hsctlr, HSCTLR)
COPROCESSOR_READER(id_pfr1, ID_PFR1)
bool has_generic_timer() {
  if (((read_midr() >> 16) & 0xF) != midr_arch_cpuid_scheme) return false;
  return ((read_id_pfr1() >> id_pfr1_generic_timer_shift) & 0xF) != 0;
}
struct Count {
  uint32_t lo, hi;
};
Count read_virtual_count() {
  Count c;
  asm volatile(".arch armv7-a\nmrrc p15, 1, %0, %1, c14\n.arch armv4" : "=r"(c.lo), "=r"(c.hi));
  return c;
}

// The flat section map that the boot wrapper's MMU rows leave in the 16 KiB
// below the kernel, as " tt=" and runs of equal attributes ("first index:
// low 20 bits", hex, comma-separated), or " tt=none" when that memory is not
// a map of every megabyte to itself. The tests check the runs against the
// map's rule for the kernel's address and the row's attributes.
constexpr uint32_t table_size = 0x4000;
constexpr uint32_t max_runs = 24;  // what the report line has room for

void describe_kernel_section_map(Line &line, uint32_t run_address) {
  line.put(" tt=");
  describe_section_map(
      line, reinterpret_cast<const volatile uint32_t *>((run_address - table_size) & ~(table_size - 1)),
      max_runs);
}

struct PayloadHeader {
  uint32_t magic;
  uint32_t length;    // bytes of payload after this header, a multiple of 4
  uint32_t checksum;  // payload_checksum() of those bytes
};
static_assert(sizeof(PayloadHeader) == 12);

// Any wrong byte changes the result: each step is a bijection of the state.
uint32_t payload_checksum(const uint32_t *words, uint32_t count) {
  uint32_t sum = count;
  for (uint32_t i = 0; i < count; ++i) sum = ((sum << 5) | (sum >> 27)) ^ words[i];
  return sum;
}

}  // namespace

extern "C" {
__attribute__((section(".payload_header"), used)) PayloadHeader payload_header = {
    payload_magic, 0, 0};
}

extern "C" [[noreturn]] void kernel_main(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t cpsr,
                                         uint32_t run_address) {
  // First, so that it counts the boot wrapper's instructions and few of ours.
  const bool counted = has_generic_timer();
  const Count icount = counted ? read_virtual_count() : Count{0, 0};

  Line line;
  line.put("TK:");
  line.field("r0", r0);
  line.field("r1", r1);
  line.field("r2", r2);
  line.field("cpsr", cpsr);
  line.field("pc", run_address);
  line.field("sctlr", read_sctlr());
  line.field("midr", read_midr());
  if ((cpsr & mode_mask) == mode_hyp) line.field("hsctlr", read_hsctlr());
  if (counted) {
    line.field("icount", icount.hi);  // 64 bits: the high word, then the low one
    line.hex(icount.lo);
  }

  const PayloadHeader &h = payload_header;
  const bool intact = h.magic == payload_magic &&
                      payload_checksum(reinterpret_cast<const uint32_t *>(&h + 1), h.length / 4) ==
                          h.checksum;
  line.field("size", h.length);
  // " dump=NN": NN (hex) records went into the dump file; absent: no tree at r2.
  if (const uint32_t records = write_memory_dump(r2)) line.key("dump").hex(records, 2);
  // " fb=...": what became of the framebuffer record; absent: there was none.
  const FramebufferOutcome framebuffer = paint_framebuffer(r2);
  if (framebuffer != framebuffer_absent) line.key("fb").put(framebuffer_outcome_name(framebuffer));
  describe_kernel_section_map(line, run_address);
  line.put(intact ? " sum=ok\n" : " sum=bad\n");
  semihosting::write(line.text);
  // A painted display stays on show: the test takes its screen dump, then
  // ends QEMU itself.
  if (framebuffer == framebuffer_painted) {
    for (;;) {
    }
  }
  semihosting::exit_with(intact ? 0 : 3);
}
