// Cache-operation test program: runs cache_enable, sync_caches_for_range
// (with the flag clear, with it set, and over the by-line edge ranges) and
// cache_disable on whatever core QEMU emulates, each with sentinel values in
// every register the operations must keep, then calls build_flat_section_map
// directly for the addresses in its parameter block. It reports in one
// semihosting line what survived, what was written, the control register at
// each stage and the translation tables it found, then exits QEMU.
//
// Line format: "CT:" then " key=value" fields; a check is "ok" or
// "bad:<what>". Between the operations it calls contract_mark, so that an
// execution trace can be cut into one piece per operation.
#include <stddef.h>
#include <stdint.h>

#include "../common/coprocessor.h"
#include "../common/section_map.h"
#include "../common/semihosting.h"
#include "cache_ops.h"
#include "contract_test.h"

extern "C" {
void cache_enable();
void cache_disable();
void sync_caches_for_range();
void build_flat_section_map();
void contract_call(void (*routine)(), ContractRegs *regs);
void contract_mark();
}

extern "C" {
__attribute__((section(".contract_params"), used)) ContractParams contract_params = {
    CT_PARAMS_MAGIC, 0, 0, 0, 0, {}};
}

namespace {

constexpr uint32_t megabyte_mask = 0xFFF00000;
constexpr uint32_t default_kernel_offset = 0x208000;  // from the program's megabyte
constexpr uint32_t watch_margin = 0x10000;            // watched around each table
constexpr uint32_t psr_mode_and_masks = 0x1FF;        // mode, T, F, I, A
constexpr uint32_t midr_arch_shift = 16;
constexpr uint32_t midr_arch_cpuid = 0xF;

// Sentinels: each register gets its own, none of them an address we use.
constexpr uint32_t sentinel_r5 = 0x5A5A0505;
constexpr uint32_t sentinel_r6 = 0x6B6B0606;
constexpr uint32_t sentinel_r7 = 0x7C7C0707;
constexpr uint32_t sentinel_r8 = 0x8D8D0808;
constexpr uint32_t sentinel_spsr = 0x600000D7;  // Z, C; abort mode, IRQ and FIQ masked

// The by-line clean's edge ranges (start, end).
constexpr uint32_t edge_ranges[][2] = {
    {0x1000, 0x1000}, {0x1001, 0x1001}, {0x7FFFFFC0, 0x80000040}, {0xFFFFFF00, 0}};

// The sentinel stack: the operations must not touch it.
uint32_t canary[1024];

using Line = semihosting::Line<2048>;

uint32_t read_cpsr() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}
COPROCESSOR_READER(midr, MIDR)
COPROCESSOR_READER(ctr, CTR)
COPROCESSOR_READER(sctlr, SCTLR)
// ARMv7 cores only: the enable and the clean must turn the CP15 barriers
// back on before they use them.
void clear_cp15_barrier_enable() {
  constexpr uint32_t sctlr_cp15ben = 0x20;
  const uint32_t v = read_sctlr() & ~sctlr_cp15ben;
  asm volatile("mcr p15, 0, %0, c1, c0, 0\n.arch armv7-a\nisb\n.arch armv4" : : "r"(v));
}
COPROCESSOR_READER(mmfr0, ID_MMFR0)
COPROCESSOR_READER(mmfr1, ID_MMFR1)

// The protection-unit registers that the MPU enable routines program:
// region 7 (data, instruction), cacheable (data, instruction), bufferable,
// access permissions (data, instruction).
void describe_protection_unit(Line &line) {
  uint32_t v[7];
  asm volatile(
      "mrc p15, 0, %0, c6, c7, 0\n"
      "mrc p15, 0, %1, c6, c7, 1\n"
      "mrc p15, 0, %2, c2, c0, 0\n"
      "mrc p15, 0, %3, c2, c0, 1\n"
      "mrc p15, 0, %4, c3, c0, 0\n"
      "mrc p15, 0, %5, c5, c0, 0\n"
      "mrc p15, 0, %6, c5, c0, 1\n"
      : "=r"(v[0]), "=r"(v[1]), "=r"(v[2]), "=r"(v[3]), "=r"(v[4]), "=r"(v[5]), "=r"(v[6]));
  line.key("pu");
  for (int i = 0; i < 7; ++i) {
    if (i != 0) line.put(",");
    line.hex(v[i]);
  }
}

// Memory that no operation may write holds this, word by word.
uint32_t pattern(uint32_t address) { return address ^ 0x5EED5EED; }

struct Range {
  uint32_t start, end;  // end exclusive; end 0: the top of memory
};

volatile uint32_t *word(uint32_t address) { return reinterpret_cast<volatile uint32_t *>(address); }

uint32_t table_of(uint32_t kernel_address) {
  return (kernel_address - TRANSLATION_TABLE_SIZE) & ~(TRANSLATION_TABLE_SIZE - 1);
}

// The table with watch_margin on either side, cut at the top of memory.
Range watched(uint32_t table) {
  const uint64_t end = uint64_t{table} + TRANSLATION_TABLE_SIZE + watch_margin;
  return {table - watch_margin, end > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(end)};
}

void fill(Range r) {
  for (uint32_t a = r.start; a != r.end; a += 4) *word(a) = pattern(a);
}

// First word of r outside [skip, skip + 16 KiB) that lost its pattern, or 0.
uint32_t first_written(Range r, uint32_t skip) {
  for (uint32_t a = r.start; a != r.end; a += 4) {
    if (a - skip < TRANSLATION_TABLE_SIZE) continue;
    if (*word(a) != pattern(a)) return a;
  }
  return 0;
}

uint32_t checksum(Range r) {
  uint32_t sum = 0;
  for (uint32_t a = r.start; a != r.end; a += 4) sum = ((sum << 5) | (sum >> 27)) ^ *word(a);
  return sum;
}

void fill_canary() {
  for (uint32_t &w : canary) w = pattern(reinterpret_cast<uintptr_t>(&w));
}
bool canary_intact() {
  for (const uint32_t &w : canary)
    if (w != pattern(reinterpret_cast<uintptr_t>(&w))) return false;
  return true;
}

// The table at `table` in the test kernel's format, never cut short.
void describe_table(Line &line, uint32_t table) { describe_section_map(line, word(table), SECTION_COUNT); }

ContractRegs sentinels(uint32_t r0, uint32_t r1, uint32_t r4, uint32_t r6) {
  ContractRegs r{};
  r.r0 = r0;
  r.r1 = r1;
  r.r4 = r4;
  r.r5 = sentinel_r5;
  r.r6 = r6;
  r.r7 = sentinel_r7;
  r.r8 = sentinel_r8;
  r.sp = reinterpret_cast<uintptr_t>(&canary[512]);
  r.spsr = sentinel_spsr;
  return r;
}

// Runs routine with sentinels; appends "ok" or "bad:" and the registers that
// changed (r6 only when keeps_r6), the mode and masks, and the stack.
bool run_checked(Line &line, void (*routine)(), ContractRegs r, bool keeps_r6,
                 ContractRegs *out = nullptr) {
  fill_canary();
  const uint32_t cpsr = read_cpsr();
  contract_mark();
  contract_call(routine, &r);
  const struct {
    const char *name;
    uint32_t before, after;
    bool checked;
  } kept[] = {
      {"r4", r.r4, r.out[4], true},       {"r5", r.r5, r.out[5], true},
      {"r6", r.r6, r.out[6], keeps_r6},   {"r7", r.r7, r.out[7], true},
      {"r8", r.r8, r.out[8], true},       {"sp", r.sp, r.out_sp, true},
      {"spsr", r.spsr, r.out_spsr, true},
      {"psr", cpsr & psr_mode_and_masks, r.out_cpsr & psr_mode_and_masks, true},
  };
  bool ok = canary_intact();
  for (const auto &k : kept) ok = ok && (!k.checked || k.before == k.after);
  if (ok) {
    line.put("ok");
  } else {
    line.put("bad");
    char sep = ':';
    for (const auto &k : kept) {
      if (!k.checked || k.before == k.after) continue;
      const char s[2] = {sep, '\0'};
      line.put(s);
      line.put(k.name);
      sep = ',';
    }
    if (!canary_intact()) line.put(sep == ':' ? ":stack" : ",stack");
  }
  if (out) *out = r;
  return ok;
}

void report_written(Line &line, const char *name, Range r, uint32_t table) {
  line.key(name);
  const uint32_t at = first_written(r, table);
  if (at == 0) {
    line.put("ok");
  } else {
    line.put("bad:");
    line.hex(at);
  }
}

}  // namespace

extern "C" [[noreturn]] void contract_main(uint32_t run_address) {
  const ContractParams &p = contract_params;
  const uint32_t kernel = p.enable_address != 0 ? p.enable_address
                                                 : (run_address & megabyte_mask) + default_kernel_offset;
  const uint32_t table = table_of(kernel);
  const Range watch = watched(table);
  const uint32_t midr = read_midr();

  Line line;
  line.put("CT:");
  line.field("pc", run_address);
  line.field("midr", midr);
  line.field("ctr", read_ctr());
  if (((midr >> midr_arch_shift) & 0xF) == midr_arch_cpuid) {
    line.field("mmfr0", read_mmfr0());
    line.field("mmfr1", read_mmfr1());
  }
  line.field("kernel", kernel);
  line.field("sctlr0", read_sctlr());

  fill(watch);
  if (p.clear_cp15ben != 0) clear_cp15_barrier_enable();
  line.key("enable");
  run_checked(line, cache_enable, sentinels(0, 0, kernel, sentinel_r6), false);
  line.field("sctlr1", read_sctlr());
  if (p.read_pu != 0) describe_protection_unit(line);
  line.key("tt");
  describe_table(line, table);
  report_written(line, "written", watch, table);
  const uint32_t after_enable = checksum(watch);

  if (p.clear_cp15ben != 0) clear_cp15_barrier_enable();
  line.key("sync");
  run_checked(line, sync_caches_for_range,
              sentinels(table, table + TRANSLATION_TABLE_SIZE, kernel, sentinel_r6), true);
  line.field("sctlr_sync", read_sctlr());
  line.key("syncflag");
  run_checked(line, sync_caches_for_range,
              sentinels(table, table + TRANSLATION_TABLE_SIZE, kernel | CACHES_NOT_ON_FLAG,
                        sentinel_r6),
              true);
  line.key("ranges");
  bool ranges_ok = true;
  for (const auto &range : edge_ranges) {
    Line scratch;
    ranges_ok = run_checked(scratch, sync_caches_for_range,
                            sentinels(range[0], range[1], kernel, sentinel_r6), true) &&
                ranges_ok;
  }
  line.put(ranges_ok ? "ok" : "bad");
  line.key("disable");
  run_checked(line, cache_disable, sentinels(0, 0, kernel, sentinel_r6), true);
  line.field("sctlr2", read_sctlr());
  line.key("quiet");
  line.put(checksum(watch) == after_enable ? "ok" : "bad");

  for (uint32_t i = 0; i < p.map_count && i < CT_MAX_MAPS; ++i) {
    const ContractMap &m = p.maps[i];
    const uint32_t t = table_of(m.address);
    const Range w = watched(t);
    fill(w);
    const char digit[2] = {static_cast<char>('0' + i), '\0'};
    char name[8] = "map";
    name[3] = digit[0];
    line.key(name);
    ContractRegs out;
    run_checked(line, build_flat_section_map, sentinels(0, 0, m.address, m.attrs), true, &out);
    line.put(":");
    line.hex(out.out[3]);
    line.put(":");
    describe_table(line, t);
    name[3] = 'w';
    name[4] = digit[0];
    report_written(line, name, w, t);
  }
  line.put("\n");
  semihosting::write(line.text);
  semihosting::exit_with(0);
}
