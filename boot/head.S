// boot_entry: the boot-loader road. A boot loader jumps to the image's first
// byte (the header branches here) with r1 = machine type and r2 = device tree
// or tag list, the MMU off, in any mode. This code settles the mode, picks the
// RAM base, turns the caches on (now or just before decompression), moves the
// image above the kernel when the kernel would overwrite it, fixes up the
// global offset table, decompresses the kernel and enters it. Never returns:
// a size word that wraps past 4 GiB or a file cut short before the table's
// end stops in fatal_halt, like any decompression failure.
//
// Register roles, from the mode step to the kernel jump (every routine called
// keeps them):
//   r4  kernel_image_address; bit 0 set = caches not on yet (enable them just
//       before decompressing)
//   r5  0; during the relocation step, the start of what is copied
//   r6  run address of the end of the loaded data; after the copy, its offset
//   r7  machine type, r8 device tree or tag list (both passed to the kernel)
//   r9  scratch
//   sp  stack top of the running image, which is also where boot_heap begins
// The entry mode lives in SPSR: a mode field of HYP means the kernel is to be
// entered in HYP mode. Until the mode is settled, the entry CPSR and the
// device tree wait in r5 and r6: r8-r12 are banked in FIQ mode, so what an
// FIQ-mode entry put there would be gone in supervisor mode.
#include "asm_macros.h"
#include "boot_layout.h"

	.syntax	unified
	.arm

kernel_address	.req	r4
copy_start	.req	r5
loaded_end	.req	r6
machine_type	.req	r7
device_tree	.req	r8
entry_psr	.req	r5		// until the mode is settled
entry_tree	.req	r6		// likewise

// Offsets of the position words (the pool at the end of this file).
	.equ	PW_SELF, 0
	.equ	PW_BSS_START, 4
	.equ	PW_BSS_END, 8
	.equ	PW_GOT_START, 12
	.equ	PW_GOT_END, 16
	.equ	PW_STACK_TOP, 20
	.equ	PW_LOADED_END, 24
	.equ	PW_SIZE_WORD, 28
	.equ	PW_POSTPONE, 32
	.equ	PW_HYP_VECTORS, 36

func boot_entry, .text.boot_entry
	mrs	entry_psr, cpsr
	bl	hyp_stub_setup			// HYP only; changes r4 and r7
	mov	machine_type, r1
	mov	entry_tree, r2

	// Entered in user mode: ask a debugger for supervisor mode.
	tst	entry_psr, #PSR_USER_MODE_TEST
	bne	1f
	mov	r0, #SEMIHOSTING_ENTER_SVC
	svc	#SEMIHOSTING_SVC
1:	mrs	r0, cpsr
	and	r1, r0, #PSR_MODE_MASK
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
	cmp	r1, #PSR_MODE_HYP
	bne	2f
	// HYP mode: leave it by an exception return, asynchronous aborts masked.
	// In HYP mode its own SPSR is the plain one: the banked form spsr_hyp
	// is not accessible from HYP mode itself (undefined on QEMU).
	orr	r0, r0, #PSR_A_BIT
	adr	r1, 3f
	.arch	armv7-a
	.arch_extension virt
	msr	spsr_cxsf, r0
	msr	elr_hyp, r1
	eret
	.arch	armv4
2:	msr	cpsr_c, r0
3:	msr	spsr_cxsf, entry_psr		// the entry mode record
	mov	device_tree, entry_tree

	// RAM base: the 128 MiB boundary below us, unless the device tree says
	// otherwise.
	adr	r3, position_words
	ldr	r0, [r3, #PW_STACK_TOP]
	add	sp, r3, r0
	mov	r0, pc
	and	r0, r0, #RAM_BASE_GUESS_MASK
	mov	r1, device_tree
	bl	dt_choose_ram_base
	add	kernel_address, r0, #KERNEL_RAM_OFFSET

	// Caches now, unless the kernel lies just above us: then the translation
	// table (16 KiB below the kernel) could land on code or data still in use,
	// so wait until the image has moved or the data is cleared.
	adr	r0, position_words
	ldr	r1, [r0, #PW_POSTPONE]
	add	r1, r0, r1
	adr	r0, .
	cmp	kernel_address, r0
	bls	4f
	cmp	kernel_address, r1
	orrlo	kernel_address, kernel_address, #CACHES_NOT_ON_FLAG
	blo	boot_restart
4:	bl	cache_enable

// The relocated copy starts again here: it is copied from this point on.
	.global	boot_restart
boot_restart:
	adr	r3, position_words
	ldr	r0, [r3, #PW_STACK_TOP]
	add	sp, r3, r0
	ldr	r0, [r3, #PW_LOADED_END]
	add	loaded_end, r3, r0
	bl	read_kernel_size		// r0 = decompressed size

	// The size word is not covered by the stream's checks: a damaged one
	// whose kernel end wraps past 4 GiB would fool the overlap test below.
	adds	r10, kernel_address, r0		// the kernel's end
	bcs	kernel_size_too_large

	// No move when the kernel starts beyond the heap and the translation
	// table, or ends below the code still to run (from boot_got_step on).
	mov	copy_start, #0
	add	r1, sp, #(BOOT_HEAP_SIZE + TRANSLATION_TABLE_SIZE)
	cmp	kernel_address, r1
	bhs	boot_got_step
	adr	r1, boot_got_step
	cmp	r10, r1
	bls	boot_got_step

relocate_image_above_kernel:
	adds	r10, r10, #RELOCATION_GAP
	bcs	kernel_size_too_large
	bic	r10, r10, #RELOCATION_DEST_ALIGN_MASK	// destination
	adr	copy_start, boot_restart
	bic	copy_start, copy_start, #RELOCATION_BLOCK_MASK
	// The copy runs on up to the end of its own heap: all of that must lie
	// below 4 GiB.
	add	r0, sp, #BOOT_HEAP_SIZE
	sub	r0, r0, copy_start
	adds	r0, r0, r10
	bcs	kernel_size_too_large

	// In HYP mode the stub's vectors must follow the copy; move the base
	// before the copy exists (no hypervisor call comes in between).
	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	1f
	adr	r3, position_words
	ldr	r0, [r3, #PW_HYP_VECTORS]
	add	r0, r3, r0
	sub	r0, r0, copy_start
	add	r0, r0, r10
	bl	hyp_set_vector_base		// changes r0 and r1 only

	// Copy [copy_start, loaded_end rounded up to 32) to the destination,
	// top down, so that a destination overlapping from above is safe.
1:	sub	r9, loaded_end, copy_start
	add	r9, r9, #RELOCATION_BLOCK_MASK
	bic	r9, r9, #RELOCATION_BLOCK_MASK
	add	r0, copy_start, r9
	add	r1, r10, r9
2:	ldmdb	r0!, {r2, r3, r6, r9, r10, r11, r12, lr}
	stmdb	r1!, {r2, r3, r6, r9, r10, r11, r12, lr}
	cmp	r0, copy_start
	bhi	2b

	sub	r6, r1, copy_start		// the copy's offset
	mov	r0, r1
	add	r1, sp, r6			// the copy up to its own stack top
	bl	sync_caches_for_range		// keeps r4-r8
	adr	r0, boot_restart
	add	pc, r0, r6

// Join point of the UEFI hand-off: r4, r5 = 0, r7, r8, sp and SPSR as above.
	.global	boot_got_step
boot_got_step:
	adr	r12, position_words
	ldr	r0, [r12, #PW_SELF]
	sub	r0, r12, r0			// load offset
	ldr	r1, [r12, #PW_BSS_START]
	ldr	r2, [r12, #PW_BSS_END]
	ldr	r3, [r12, #PW_GOT_START]
	ldr	r9, [r12, #PW_GOT_END]

	// A file cut short before the table's end leaves the table as whatever
	// memory held. Each word (still a link address) must lie inside the
	// image, from the code's start to the end of the zero-initialised data,
	// before any is used; fatal_halt, the console and the message below are
	// all reached relative to the pc, not through the table.
	add	r10, r3, r0
	add	r12, r9, r0
1:	ldr	r11, [r10], #4
	cmp	r11, #IMAGE_CODE_START
	cmphs	r2, r11
	bls	image_incomplete
	cmp	r10, r12
	blo	1b

	cmp	r0, #0
	beq	2f
	add	r1, r1, r0
	add	r2, r2, r0
	add	r3, r3, r0
	add	r9, r9, r0
1:	cmp	r3, r9
	ldrlo	r10, [r3]
	addlo	r10, r10, r0
	strlo	r10, [r3], #4
	blo	1b

	// Clear the zero-initialised data, 16 bytes a round; the last round may
	// reach into the bottom of the stack, which holds nothing yet.
2:	mov	r3, #0
	mov	r9, #0
	mov	r10, #0
	mov	r11, #0
3:	stmia	r1!, {r3, r9, r10, r11}
	cmp	r1, r2
	blo	3b

	tst	kernel_address, #CACHES_NOT_ON_FLAG
	bicne	kernel_address, kernel_address, #CACHES_NOT_ON_FLAG
	blne	cache_enable

	mov	r0, kernel_address
	mov	r1, sp
	add	r2, sp, #BOOT_HEAP_SIZE
	mov	r3, machine_type
	bl	expand_kernel_image		// stops in fatal_halt on failure

	bl	read_kernel_size
	add	r1, kernel_address, r0
	mov	r0, kernel_address
	bl	sync_caches_for_range
	b	disable_caches_and_enter_kernel

// Fatal stops of the head, for damage that the decoder cannot see. Both run
// before the global offset table is fixed up: fatal_halt does not use it.
kernel_size_too_large:
	adr	r0, kernel_size_too_large_message
	bl	fatal_halt
image_incomplete:
	adr	r0, image_incomplete_message
	bl	fatal_halt

// r0 = the decompressed size, read byte by byte (its word needs no alignment).
// Changes r0-r3.
read_kernel_size:
	adr	r3, position_words
	ldr	r0, [r3, #PW_SIZE_WORD]
	add	r3, r3, r0
	ldrb	r0, [r3]
	ldrb	r1, [r3, #1]
	ldrb	r2, [r3, #2]
	orr	r0, r0, r1, lsl #8
	ldrb	r1, [r3, #3]
	orr	r0, r0, r2, lsl #16
	orr	r0, r0, r1, lsl #24
	mov	pc, lr

// Position words: link addresses and distances from position_words itself,
// read relative to the pc so that they work wherever the image runs.
	.balign	4
	.global	position_words
position_words:
	.long	position_words
	.long	bss_start
	.long	bss_end
	.long	global_offset_table
	.long	global_offset_table_end
	.long	stack_top - position_words
	.long	image_loaded_end - position_words
	.long	kernel_size_word - position_words
	.long	bss_end + CACHE_POSTPONE_DISTANCE - position_words
	.long	hyp_vector_table - position_words
	.global	position_words_end
position_words_end:
	.if	position_words_end - position_words - PW_HYP_VECTORS - 4
	.error	"position word offsets are out of step with the pool"
	.endif

kernel_size_too_large_message:
	.asciz	"Kernel size word is damaged: the kernel or the moved image would pass 4 GiB"
image_incomplete_message:
	.asciz	"Boot image is incomplete: the file was cut short"
	.balign	4
endfunc boot_entry

// The road's last step, in .text.kernel_entry with the kernel-entry code:
// from cache_disable on it runs with the caches off, so it lies in the
// stretch that the UEFI hand-off cleans out of the caches, and reads nothing
// from outside it. In: r4, r7, r8 as for branch_to_kernel, the kernel cleaned
// out of the caches, SPSR = the mode record. Does not return.
//
// The kernel goes in HYP mode when the image was entered there: running in
// HYP mode (the UEFI road under the firmware's HYP MMU), or the mode record
// in SPSR says so. User and System mode have no SPSR (the UEFI road may run
// in System mode): there the current mode alone decides.
func disable_caches_and_enter_kernel, .text.kernel_entry
	bl	cache_disable
	mrs	r0, cpsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	beq	1f
	cmp	r0, #PSR_MODE_USR
	cmpne	r0, #PSR_MODE_SYS
	beq	branch_to_kernel
	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	cmp	r0, #PSR_MODE_HYP
	bne	branch_to_kernel
	// Entered in HYP mode: the kernel is entered there too, through the
	// kernel-entry vectors and a hypervisor call (from supervisor mode, or
	// from HYP mode itself on the UEFI road).
1:	ldr	r0, 3f
2:	add	r0, pc, r0
	bl	hyp_set_vector_base
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
4:	b	4b
3:	.long	kernel_entry_hyp_vectors - (2b + 8)	// pc-relative: any run address
endfunc disable_caches_and_enter_kernel

	.unreq	kernel_address
	.unreq	copy_start
	.unreq	loaded_end
	.unreq	machine_type
	.unreq	device_tree
	.unreq	entry_psr
	.unreq	entry_tree
