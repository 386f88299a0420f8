/* The HYP stub test program: linked where QEMU's virt machine has RAM and
 * its own device tree does not lie, entered at _start. */
OUTPUT_FORMAT("elf32-littlearm")
ENTRY(_start)
SECTIONS
{
	. = 0x40200000;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	.data : {
		*(.data .data.*)
		*(.got .got.*)
	}
	.bss (NOLOAD) : {
		*(.bss .bss.*)
		*(COMMON)
	}
	. = ALIGN(16);
	. += 0x2000;
	hyp_stack_top = .;		/* HYP mode, then supervisor mode */
	. += 0x1000;
	hyp_late_stack_top = .;		/* HYP mode after leaving it once */
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
