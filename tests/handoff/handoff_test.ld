/* The hand-off test program: linked where QEMU's virt machine has RAM and
 * neither its own tree, the parameter block, the boot image nor the kernel
 * lie; entered at _start. */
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
	handoff_stack_top = .;
	/DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}
