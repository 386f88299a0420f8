// libfdt's environment inside the image: fixed-width types, big-endian
// accessors and the image's own string routines; nothing hosted.
#pragma once
#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "string.h"

#define FDT_FORCE
#define FDT_BITWISE

typedef uint16_t fdt16_t;
typedef uint32_t fdt32_t;
typedef uint64_t fdt64_t;

// Spelled out: on ARMv4 GCC turns the byte-swap builtins into libgcc calls.
static inline uint16_t fdt16_swap(uint16_t x) { return (uint16_t)((x >> 8) | (x << 8)); }
static inline uint32_t fdt32_swap(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}
static inline uint64_t fdt64_swap(uint64_t x) {
  return ((uint64_t)fdt32_swap((uint32_t)x) << 32) | fdt32_swap((uint32_t)(x >> 32));
}
static inline uint16_t fdt16_to_cpu(fdt16_t x) { return fdt16_swap(x); }
static inline fdt16_t cpu_to_fdt16(uint16_t x) { return fdt16_swap(x); }
static inline uint32_t fdt32_to_cpu(fdt32_t x) { return fdt32_swap(x); }
static inline fdt32_t cpu_to_fdt32(uint32_t x) { return fdt32_swap(x); }
static inline uint64_t fdt64_to_cpu(fdt64_t x) { return fdt64_swap(x); }
static inline fdt64_t cpu_to_fdt64(uint64_t x) { return fdt64_swap(x); }
