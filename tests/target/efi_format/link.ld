/* The formatter check program: one image in the RAM of QEMU's virt board,
   1 MiB above its base, clear of where QEMU puts the device tree. */
ENTRY(_start)

SECTIONS
{
  . = 0x40100000;
  .text : { *(.text.entry) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  . = ALIGN(4);
  efi_format_bss_start = .;
  .bss : { *(.bss .bss.*) *(COMMON) . = ALIGN(4); }
  efi_format_bss_end = .;
  . = ALIGN(8);
  . += 0x10000;
  efi_format_stack_top = .;
}
