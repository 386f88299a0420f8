// The boot heap: a counting bump allocator over the 64 KiB above the stack
// top, serving the XZ decoder's working memory. Blocks are 8-byte aligned;
// memory is reused only once every block has been given back.
#pragma once
#include <stdint.h>

extern "C" {
// Bounds and state, in the zero-initialised data (cleared before first use).
extern uint32_t heap_start;   // first byte of the arena
extern uint32_t heap_end;     // first byte past it; 0 = no upper limit
extern uint32_t next_free;    // 0 = nothing handed out yet
extern int32_t live_count;    // blocks handed out and not given back

void *boot_heap_alloc(int32_t size);
void boot_heap_free(void *block);
}
