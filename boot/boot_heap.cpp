#include "boot_heap.h"

constexpr uint32_t block_alignment = 8;

extern "C" {
uint32_t heap_start;
uint32_t heap_end;
uint32_t next_free;
int32_t live_count;

void *boot_heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  const uint32_t base = next_free != 0 ? next_free : heap_start;
  const uint32_t block = (base + block_alignment - 1) & ~(block_alignment - 1);
  const uint32_t end = block + static_cast<uint32_t>(size);
  // Stored even when the request fails: later requests fail too, until every
  // block is back. A block that wraps past 4 GiB fails the same way.
  next_free = end;
  if (end < block) return nullptr;
  if (heap_end != 0 && end >= heap_end) return nullptr;
  ++live_count;
  return reinterpret_cast<void *>(static_cast<uintptr_t>(block));
}

void boot_heap_free(void *) {
  if (--live_count == 0) next_free = heap_start;
}
}
