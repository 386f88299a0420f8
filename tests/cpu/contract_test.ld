/* The cache-operation test program: position independent, one flat binary
 * entered at its first byte, its parameter block last (the tests patch it). */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)
SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
		*(.data .data.*)
		*(.bss .bss.*) *(COMMON)
		. = ALIGN(8);
		. += 0x4000;			/* two report lines live on it */
		contract_stack_top = .;
		KEEP(*(.contract_params))
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.got*) }
}
ASSERT(_start == 0, "the program starts at its first byte")
