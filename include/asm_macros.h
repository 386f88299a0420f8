// Assembly helpers: every routine gets a section of its own (or a named one),
// %function type and a size, so that debuggers, the linker's section order
// and ARM/Thumb interworking all see it as a routine.
#pragma once
#ifdef __ASSEMBLER__

// Begins routine NAME in SECTION (a section name; default .text.NAME).
.macro func name:req, section
	.ifb	\section
	.section .text.\name, "ax", %progbits
	.else
	.section \section, "ax", %progbits
	.endif
	.global	\name
	.type	\name, %function
	.balign	4
\name:
.endm

.macro endfunc name:req
	.size	\name, . - \name
.endm

// Pads with ARM no-ops up to the next 32-byte boundary: HYP vector tables and
// the MMU switch-on sequence start there.
.macro align32_nops
	.balignl 32, 0xE320F000
.endm

#endif
