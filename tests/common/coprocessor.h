// Accessors for system-control registers, generated from the register tuples
// of include/ (one definition of each encoding for the image and its tests):
// COPROCESSOR_READER(sctlr, SCTLR) defines read_sctlr().
#pragma once
#include <stdint.h>

#include "cp15.h"

#define COPROCESSOR_READER(name, TUPLE)                  \
  [[maybe_unused]] inline uint32_t read_##name() {       \
    uint32_t v;                                          \
    asm volatile("mrc " TAVRO_CP(TUPLE(%0)) : "=r"(v));  \
    return v;                                            \
  }

// ARMv7 and later (the write is followed by an isb).
#define COPROCESSOR_WRITER(name, TUPLE)                                      \
  [[maybe_unused]] inline void write_##name(uint32_t v) {                    \
    asm volatile("mcr " TAVRO_CP(TUPLE(%0)) "\n\tisb" ::"r"(v) : "memory"); \
  }
