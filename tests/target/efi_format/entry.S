@ Entry of the formatter check program, loaded as an ELF by QEMU and entered
@ at _start in supervisor mode with the MMU and caches off.
@ In: nothing  Out: does not return (main ends the run through semihosting)

    .syntax unified
    .arm

    .section .text.entry, "ax", %progbits
    .global _start
    .type _start, %function
_start:
    ldr     sp, =efi_format_stack_top
    ldr     r0, =efi_format_bss_start
    ldr     r1, =efi_format_bss_end
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    bl      efi_format_main
2:  b       2b
    .size _start, . - _start
