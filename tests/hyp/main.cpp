// The HYP stub on the emulated core. Entered in HYP mode, the program leaves
// HYP and PL1 state as a previous user might have left it, runs
// hyp_stub_setup and checks what it made of that state; drops to supervisor
// mode and checks the setup outside HYP mode and the hypervisor-call
// protocol; comes back to HYP mode through hyp_jump_to and, with the HYP MMU
// on, enters a stand-in kernel through kernel_entry_hyp_vectors as the UEFI
// road does. Each check prints "ok NAME" or "FAIL NAME: ..."; the last line
// counts them, and the exit status is 0 only when none failed.
#include <stddef.h>
#include <stdint.h>

#include "boot_layout.h"
#include "hyp.h"
#include "../common/coprocessor.h"
#include "../common/identity_maps.h"
#include "../common/semihosting.h"
#include "hyp_test.h"

extern "C" {
// entry.S
void leave_hyp_for_svc();
void run_with_registers(CallRecord *record, uint32_t mode);
void raw_hvc();
void hyp_landing();
void hyp_phase2_entry();
void test_kernel_landing();
void test_hyp_vectors();
[[noreturn]] void hvc_into_kernel_entry(void (*kernel)(), uint32_t machine_type, uint32_t tree);
LandingRecord landing_record;
// boot/hyp_stub.S, boot/kernel_entry.S
void hyp_stub_setup();
void hyp_set_vector_base();
[[noreturn]] void hyp_jump_to(void (*address)());
void hyp_vector_table();
void kernel_entry_hyp_vectors();
}

namespace {

using Line = semihosting::Line<200>;

unsigned checks;
unsigned failures;

void check(bool ok, const char *name, const char *what = "", uint32_t got = 0, uint32_t want = 0) {
  ++checks;
  Line line;
  if (ok) {
    line.put("ok ").put(name).write_line();
    return;
  }
  ++failures;
  line.put("FAIL ").put(name).put(": ").put(what).field("got", got).field("want", want).write_line();
}

[[noreturn]] void finish() {
  Line line;
  line.put("HT: checks=").decimal(checks).put(" failures=").decimal(failures).write_line();
  semihosting::exit_with(failures == 0 ? 0u : 1u);
}

#define CP_REGISTER(name, TUPLE) COPROCESSOR_READER(name, TUPLE) COPROCESSOR_WRITER(name, TUPLE)
CP_REGISTER(midr, MIDR)
CP_REGISTER(mpidr, MPIDR)
CP_REGISTER(id_pfr1, ID_PFR1)
CP_REGISTER(sctlr, SCTLR)
CP_REGISTER(vpidr, VPIDR)
CP_REGISTER(vmpidr, VMPIDR)
CP_REGISTER(hsctlr, HSCTLR)
CP_REGISTER(hcr, HCR)
CP_REGISTER(hdcr, HDCR)
CP_REGISTER(hcptr, HCPTR)
CP_REGISTER(hstr, HSTR)
CP_REGISTER(hvbar, HVBAR)
CP_REGISTER(icc_hsre, ICC_HSRE)
CP_REGISTER(ich_hcr, ICH_HCR)
#undef CP_REGISTER

uint32_t read_cpsr() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

uint32_t mode_of(uint32_t psr) { return psr & PSR_MODE_MASK; }

template <typename F>
uint32_t address(F *f) {
  return reinterpret_cast<uintptr_t>(f);
}

constexpr uint32_t bit(int reg) { return 1u << reg; }

// Distinct values for each register and each call.
void fill(CallRecord &rec, uint32_t salt, void (*target)()) {
  for (int i = 0; i < REC_REGISTERS; ++i) rec.in[i] = 0xC0DE0000u ^ (salt << 20) ^ (uint32_t(i) << 8) ^ i;
  rec.target = address(target);
}

struct Want {
  int reg = -1;
  uint32_t value = 0;
};

// After a call: registers in `may_change` are not looked at, `result` must
// hold its value, every other register (and sp) its input.
void check_call(const char *name, const CallRecord &rec, uint32_t may_change, Want result = {}) {
  static const char *const names[REC_REGISTERS] = {"r0", "r1", "r2", "r3", "r4",  "r5", "r6",
                                                   "r7", "r8", "r9", "r10", "r11", "r12"};
  for (int i = 0; i < REC_REGISTERS; ++i) {
    const bool fixed = i == result.reg;
    if (!fixed && (may_change & bit(i))) continue;
    const uint32_t want = fixed ? result.value : rec.in[i];
    if (rec.out[i] != want) {
      check(false, name, names[i], rec.out[i], want);
      return;
    }
  }
  if (rec.sp_out != rec.sp_in) {
    check(false, name, "sp", rec.sp_out, rec.sp_in);
    return;
  }
  check(true, name);
}

// A bare hypervisor call with function and argument, the rest patterned.
void call_hvc(uint32_t salt, uint32_t function, uint32_t argument, CallRecord &rec) {
  fill(rec, salt, raw_hvc);
  rec.in[0] = function;
  rec.in[1] = argument;
  run_with_registers(&rec, 0);
}

// State that a previous user of HYP mode might have left: traps on, the
// vectors elsewhere, a made-up processor identity, PL1 bits the stub must
// clear, and PL1 bits it must keep (SCTLR.I).
constexpr uint32_t dirty_hcr = HCR_TWI | HCR_TWE | HCR_TSC;
constexpr uint32_t dirty_hcptr = HCPTR_TCP10 | HCPTR_TCP11 | HCPTR_TTA;
constexpr uint32_t dirty_hstr = HSTR_T15;
constexpr uint32_t dirty_hsctlr = SCTLR_I | SCTLR_WXN;
constexpr uint32_t dirty_hdcr_traps = HDCR_TPMCR | HDCR_TPM | HDCR_TDE | HDCR_TDA;
constexpr uint32_t kept_hpmn = 3;  // fewer counters for PL1 than the reset value gives
constexpr uint32_t sctlr_cleared = SCTLR_ITD | SCTLR_SED | SCTLR_WXN | SCTLR_UWXN;
constexpr uint32_t sctlr_kept = SCTLR_I;
constexpr uint32_t dirty_vpidr = 0x12345678;
constexpr uint32_t dirty_vmpidr = 0x80000F0F;

void dirty_hyp_state(bool gic) {
  write_hcr(dirty_hcr);
  write_hcptr(dirty_hcptr);
  write_hstr(dirty_hstr);
  write_hsctlr(read_hsctlr() | dirty_hsctlr);
  write_hdcr(dirty_hdcr_traps | kept_hpmn);
  write_sctlr((read_sctlr() | sctlr_cleared | sctlr_kept) & ~SCTLR_CP15BEN);
  write_vpidr(dirty_vpidr);
  write_vmpidr(dirty_vmpidr);
  write_hvbar(address(test_hyp_vectors));
  if (gic) write_ich_hcr(ICH_HCR_EN);
}

// One register against what it should hold in the bits of `mask`.
struct RegisterWant {
  const char *check;
  const char *reg;
  uint32_t got;
  uint32_t mask;
  uint32_t want;
};

template <size_t N>
void check_registers(const RegisterWant (&table)[N]) {
  for (const RegisterWant &r : table) check((r.got & r.mask) == r.want, r.check, r.reg, r.got, r.want);
}

// The dirty state as the core kept it: the setup checks mean something only
// for bits that took.
void check_dirty_state_took(bool gic) {
  constexpr uint32_t all = 0xFFFFFFFF;
  constexpr uint32_t sctlr_set = SCTLR_WXN | SCTLR_UWXN | sctlr_kept;
  const RegisterWant table[] = {
      {"dirty_hcr_took", "HCR", read_hcr(), all, dirty_hcr},
      {"dirty_hcptr_took", "HCPTR", read_hcptr(), dirty_hcptr, dirty_hcptr},
      {"dirty_hstr_took", "HSTR", read_hstr(), all, dirty_hstr},
      {"dirty_hsctlr_took", "HSCTLR", read_hsctlr(), dirty_hsctlr, dirty_hsctlr},
      {"dirty_hdcr_took", "HDCR", read_hdcr(), all, dirty_hdcr_traps | kept_hpmn},
      {"dirty_sctlr_took", "SCTLR", read_sctlr(), sctlr_set | SCTLR_CP15BEN, sctlr_set},
      {"dirty_vpidr_took", "VPIDR", read_vpidr(), all, dirty_vpidr},
      {"dirty_vmpidr_took", "VMPIDR", read_vmpidr(), all, dirty_vmpidr},
      {"dirty_hvbar_took", "HVBAR", read_hvbar(), all, address(test_hyp_vectors)},
  };
  check_registers(table);
  if (gic) {
    const RegisterWant gic_table[] = {
        {"dirty_ich_hcr_took", "ICH_HCR", read_ich_hcr(), all, ICH_HCR_EN},
    };
    check_registers(gic_table);
  }
}

void check_setup_in_hyp(bool gic, uint32_t midr, uint32_t mpidr, uint32_t sctlr_before) {
  constexpr uint32_t all = 0xFFFFFFFF;
  constexpr uint32_t hcptr_traps = HCPTR_TCP10 | HCPTR_TCP11 | HCPTR_TASE | HCPTR_TTA | HCPTR_TCPAC;
  constexpr uint32_t hsctlr_live = SCTLR_M | SCTLR_A | SCTLR_C | SCTLR_I | SCTLR_WXN | SCTLR_EE | SCTLR_TE;
  const RegisterWant table[] = {
      {"setup_hvbar_is_stub_table", "HVBAR", read_hvbar(), all, address(hyp_vector_table)},
      {"setup_hcr_clear", "HCR", read_hcr(), all, HYP_NO_TRAPS},
      {"setup_hcptr_no_traps", "HCPTR", read_hcptr(), hcptr_traps, 0},
      {"setup_hstr_clear", "HSTR", read_hstr(), all, HYP_NO_TRAPS},
      {"setup_hsctlr_off", "HSCTLR", read_hsctlr(), hsctlr_live, 0},
      {"setup_hdcr_keeps_only_hpmn", "HDCR", read_hdcr(), all, kept_hpmn},
      // Only the named bits change: SCTLR_I, set before, stays set.
      {"setup_sctlr_bits", "SCTLR", read_sctlr(), all, (sctlr_before | SCTLR_CP15BEN) & ~sctlr_cleared},
      {"setup_vpidr_is_midr", "VPIDR", read_vpidr(), all, midr},
      {"setup_vmpidr_is_mpidr", "VMPIDR", read_vmpidr(), all, mpidr},
  };
  check_registers(table);
  // QEMU holds every bit of ICC_HSRE at 1: only ICH_HCR shows that the GIC
  // step ran.
  if (gic) {
    const RegisterWant gic_table[] = {
        {"setup_gic_ich_hcr_clear", "ICH_HCR", read_ich_hcr(), all, ICH_HCR_STUB},
    };
    check_registers(gic_table);
  } else {
    Line line;
    line.put("skip setup_gic: no GIC system-register interface").write_line();
  }
}

uint32_t real_midr;
uint32_t real_mpidr;

[[noreturn]] void svc_phase();

}  // namespace

extern "C" [[noreturn]] void hyp_test_main() {
  const uint32_t cpsr = read_cpsr();
  check(mode_of(cpsr) == PSR_MODE_HYP, "entered_in_hyp", "mode", mode_of(cpsr), PSR_MODE_HYP);
  if (mode_of(cpsr) != PSR_MODE_HYP) finish();

  const bool gic = (read_id_pfr1() & ID_PFR1_GIC_MASK) != 0;
  real_midr = read_midr();
  real_mpidr = read_mpidr();
  dirty_hyp_state(gic);
  check_dirty_state_took(gic);
  const uint32_t sctlr_before = read_sctlr();

  CallRecord rec;
  fill(rec, 1, hyp_stub_setup);
  run_with_registers(&rec, 0);
  check_call("setup_in_hyp_keeps_other_registers", rec, bit(4) | bit(7));
  check_setup_in_hyp(gic, real_midr, real_mpidr, sctlr_before);

  leave_hyp_for_svc();
  svc_phase();
}

namespace {

struct ModeCase {
  const char *name;
  uint32_t mode;
};
constexpr ModeCase other_modes[] = {
    {"setup_in_svc_only_r4", PSR_MODE_SVC}, {"setup_in_sys_only_r4", PSR_MODE_SYS},
    {"setup_in_fiq_only_r4", PSR_MODE_FIQ}, {"setup_in_irq_only_r4", PSR_MODE_IRQ},
    {"setup_in_abt_only_r4", PSR_MODE_ABT}, {"setup_in_und_only_r4", PSR_MODE_UND},
};

struct UnknownCase {
  const char *name;
  uint32_t function;
};
constexpr UnknownCase unknown_functions[] = {
    {"call_function_2_is_error", 2},
    {"call_function_ffffffff_is_error", 0xFFFFFFFF},
    {"call_function_100_is_error", 0x100},  // low byte 0: only the whole word counts
};

[[noreturn]] void svc_phase() {
  const uint32_t cpsr = read_cpsr();
  check(mode_of(cpsr) == PSR_MODE_SVC, "left_hyp_for_svc", "mode", mode_of(cpsr), PSR_MODE_SVC);

  // Outside HYP mode the setup only reads the mode, into r4.
  CallRecord rec;
  uint32_t salt = 2;
  for (const ModeCase &c : other_modes) {
    fill(rec, salt++, hyp_stub_setup);
    run_with_registers(&rec, c.mode);
    check_call(c.name, rec, 0, Want{4, c.mode});
  }

  // PL1 reads the identity registers through VPIDR and VMPIDR.
  check(read_midr() == real_midr, "svc_midr_is_real", "MIDR", read_midr(), real_midr);
  check(read_mpidr() == real_mpidr, "svc_mpidr_is_real", "MPIDR", read_mpidr(), real_mpidr);

  for (const UnknownCase &c : unknown_functions) {
    call_hvc(salt++, c.function, 0x40404040, rec);
    check_call(c.name, rec, 0, Want{0, HYP_CALL_ERROR});
  }

  // Function 0 moves the vector base: the test's own table answers the next
  // call (and puts the stub's table back), then the stub answers again.
  const uint32_t stub = address(hyp_vector_table);
  const uint32_t test = address(test_hyp_vectors);
  call_hvc(salt++, HYP_CALL_SET_VECTORS, test, rec);
  check_call("call_set_vectors_returns_0", rec, 0, Want{0, 0});
  call_hvc(salt++, 7, stub, rec);
  check_call("call_set_vectors_moved_base", rec, 0, Want{0, TEST_VECTORS_MARK});
  call_hvc(salt++, 2, 0, rec);
  check_call("call_stub_answers_again", rec, 0, Want{0, HYP_CALL_ERROR});

  // The same through hyp_set_vector_base, which may change r0 and r1 only.
  fill(rec, salt++, hyp_set_vector_base);
  rec.in[0] = test;
  run_with_registers(&rec, 0);
  check_call("set_vector_base_returns_0", rec, bit(1), Want{0, 0});
  call_hvc(salt++, 7, stub, rec);
  check_call("set_vector_base_moved_base", rec, 0, Want{0, TEST_VECTORS_MARK});

  // Function 1 continues at r1 in HYP mode with the caller's registers;
  // hyp_landing returns from the call as if the stub had.
  const uint32_t hits = landing_record.hits;
  call_hvc(salt++, HYP_CALL_JUMP, address(hyp_landing), rec);
  check(landing_record.hits == hits + 1, "call_jump_reached_target", "visits", landing_record.hits,
        hits + 1);
  check(mode_of(landing_record.cpsr) == PSR_MODE_HYP, "call_jump_runs_in_hyp", "mode",
        mode_of(landing_record.cpsr), PSR_MODE_HYP);
  CallRecord arrival = rec;  // r0-r12 as hyp_landing found them
  for (int i = 0; i < REC_REGISTERS; ++i) arrival.out[i] = landing_record.regs[i];
  check_call("call_jump_arrives_with_registers", arrival, 0);

  hyp_jump_to(hyp_phase2_entry);
}

// Identity map of the 4 GiB (tests/common/identity_maps.h).
alignas(32) uint64_t hyp_translation_table[identity_maps::lpae_blocks];

constexpr uint32_t kernel_machine_type = 0x1234A7A7;
constexpr uint32_t kernel_tree = 0x48B8B8B8;

}  // namespace

extern "C" [[noreturn]] void hyp_phase2_main(uint32_t r0, uint32_t r1, uint32_t cpsr) {
  check(mode_of(cpsr) == PSR_MODE_HYP && r0 == HYP_CALL_JUMP && r1 == address(hyp_phase2_entry),
        "jump_to_runs_target_in_hyp", "mode", mode_of(cpsr), PSR_MODE_HYP);

  identity_maps::hyp_identity_map_on(hyp_translation_table);
  const uint32_t on = SCTLR_M | SCTLR_C | SCTLR_I;
  check((read_hsctlr() & on) == on, "hyp_mmu_on_before_kernel_entry", "HSCTLR", read_hsctlr(), on);
  hvc_into_kernel_entry(test_kernel_landing, kernel_machine_type, kernel_tree);
}

extern "C" [[noreturn]] void kernel_landing_main(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t cpsr) {
  const uint32_t hsctlr = read_hsctlr();
  check(mode_of(cpsr) == PSR_MODE_HYP, "kernel_entry_in_hyp", "mode", mode_of(cpsr), PSR_MODE_HYP);
  check((hsctlr & (SCTLR_M | SCTLR_C)) == 0, "kernel_entry_hyp_mmu_dcache_off", "HSCTLR", hsctlr, 0);
  check((hsctlr & SCTLR_I) != 0, "kernel_entry_icache_left_on", "HSCTLR", hsctlr, SCTLR_I);
  check(r0 == 0 && r1 == kernel_machine_type && r2 == kernel_tree, "kernel_entry_registers", "r1", r1,
        kernel_machine_type);
  finish();
}
