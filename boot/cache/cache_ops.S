// Cache operations for processors that need nothing done (every processor,
// until the processor table is in place).
#include "asm_macros.h"

	.syntax	unified
	.arm

func cache_enable, .text.cache_routines
	mov	pc, lr
endfunc cache_enable

func cache_disable, .text.cache_routines
	mov	pc, lr
endfunc cache_disable

func sync_caches_for_range, .text.cache_routines
	mov	pc, lr
endfunc sync_caches_for_range
