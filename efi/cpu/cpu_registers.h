// The processor registers the stub reads (it writes none): CPSR, the system
// control registers of PL1 and of HYP mode, and ID_MMFR0. The host tests read
// a fake machine instead, which they set up through host_cpu.
#pragma once

#include <stdint.h>

#include "boot_layout.h"
#include "cp15.h"

[[nodiscard]] inline bool in_hyp_mode(uint32_t cpsr) { return (cpsr & PSR_MODE_MASK) == PSR_MODE_HYP; }

#ifndef TAVRO_HOST_TEST

inline uint32_t read_cpsr() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

inline uint32_t read_sctlr() {
  uint32_t v;
  asm volatile("mrc " TAVRO_CP(SCTLR(%0)) : "=r"(v));
  return v;
}

// HYP mode only: the read is an undefined instruction anywhere else.
inline uint32_t read_hsctlr() {
  uint32_t v;
  asm volatile("mrc " TAVRO_CP(HSCTLR(%0)) : "=r"(v));
  return v;
}

inline uint32_t read_id_mmfr0() {
  uint32_t v;
  asm volatile("mrc " TAVRO_CP(ID_MMFR0(%0)) : "=r"(v));
  return v;
}

#else

// The host tests' machine (defined with the fake firmware, which resets it).
struct host_cpu_registers {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  uint32_t id_mmfr0;
};
extern host_cpu_registers host_cpu;
// Fails the test: the stub executed what the processor would refuse.
void host_cpu_undefined_instruction(const char *what);

inline uint32_t read_cpsr() { return host_cpu.cpsr; }
inline uint32_t read_sctlr() { return host_cpu.sctlr; }
inline uint32_t read_hsctlr() {
  if (!in_hyp_mode(host_cpu.cpsr)) host_cpu_undefined_instruction("HSCTLR read outside HYP mode");
  return host_cpu.hsctlr;
}
inline uint32_t read_id_mmfr0() { return host_cpu.id_mmfr0; }

#endif
