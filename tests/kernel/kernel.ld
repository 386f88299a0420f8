/* The test kernel: position independent, one flat binary; its payload header
 * comes last, and tests/kernel/mkkernel appends the payload after it. */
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
		. += 0x1000;
		kernel_stack_top = .;
		KEEP(*(.payload_header))
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.note*) *(.got*) }
}
ASSERT(_start == 0, "the test kernel starts at its first byte")
