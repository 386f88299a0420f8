// boot_extension_table: read by boot loaders that find the 0x45454545 mark in
// the header. One "KLSZ" entry: where the decompressed size is, what the
// kernel needs beyond it, its offset from RAM start and the heap's size.
#include "boot_layout.h"

	.section .rodata.boot_extension_table, "a", %progbits
	.balign	4
	.global	boot_extension_table
boot_extension_table:
	.long	6				// words in the entry, count and tag included
	.long	BOOT_EXTENSION_TAG_KLSZ
	.long	kernel_size_word		// offset of the decompressed-size word
	.long	kernel_extra_bytes		// given when the image is linked
	.long	KERNEL_RAM_OFFSET
	.long	BOOT_HEAP_SIZE
	.long	0				// end of the table
	.global	boot_extension_table_end
boot_extension_table_end:
