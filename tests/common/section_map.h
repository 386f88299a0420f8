// A flat section map as the test programs report it: runs of equal
// attributes, "first index:low 20 bits" in hex, comma-separated; "none" when
// the table does not map every megabyte to itself, "many" past max_runs runs.
// tests/cpu/cpu_table.py reads this format back.
#pragma once
#include <stdint.h>

#include "cache_ops.h"

template <class Line>
void describe_section_map(Line &line, const volatile uint32_t *table, uint32_t max_runs) {
  constexpr uint32_t type_mask = 0x3;
  constexpr uint32_t attr_mask = (1u << SECTION_SHIFT) - 1;
  uint32_t runs = 0;
  for (uint32_t i = 0; i < SECTION_COUNT; ++i) {
    const uint32_t d = table[i];
    if ((d >> SECTION_SHIFT) != i || (d & type_mask) != SECTION_TYPE) {
      line.put("none");
      return;
    }
    if (i == 0 || (d & attr_mask) != (table[i - 1] & attr_mask)) ++runs;
  }
  if (runs > max_runs) {
    line.put("many");
    return;
  }
  for (uint32_t i = 0; i < SECTION_COUNT; ++i) {
    const uint32_t attrs = table[i] & attr_mask;
    if (i != 0 && attrs == (table[i - 1] & attr_mask)) continue;
    if (i != 0) line.put(",");
    line.hex(i, 3);
    line.put(":");
    line.hex(attrs, 3);
  }
}
