// Fixed values of the boot image's layout and of the boot-loader road, shared
// by the assembly, the C++ code, the linker script and the tests.
#pragma once

#ifdef __ASSEMBLER__
#define TAVRO_U(x) x
#else
#define TAVRO_U(x) x##u
#endif

// boot_image_header words read by boot loaders and UEFI firmware.
#define BOOT_HEADER_SIZE TAVRO_U(0x40)
#define BOOT_MZ_WORD TAVRO_U(0xE2255A4D)         // "MZ", and eor r5, r5, #0x4D000
#define BOOT_NOP_WORD TAVRO_U(0xE1A00000)        // mov r0, r0
#define BOOT_LOADER_MAGIC TAVRO_U(0x016F2818)
#define BOOT_BYTE_ORDER_WORD TAVRO_U(0x04030201)
#define BOOT_EXTENSION_MARK TAVRO_U(0x45454545)
#define BOOT_EXTENSION_TAG_KLSZ TAVRO_U(0x5A534C4B)  // "KLSZ"
#define PE_HEADER_OFFSET TAVRO_U(0x40)
#define ARM_NOP_HINT TAVRO_U(0xE320F000)         // nop (ARMv6K and later; mov on older cores)

// Where code begins, and the PE/COFF alignments.
#define IMAGE_CODE_START TAVRO_U(0x1000)
#define PE_SECTION_ALIGNMENT TAVRO_U(0x1000)
#define PE_FILE_ALIGNMENT TAVRO_U(0x200)

// Memory that the boot wrapper owns after the loaded data.
#define BOOT_STACK_SIZE TAVRO_U(0x1000)
#define BOOT_HEAP_SIZE TAVRO_U(0x10000)

// The kernel runs at RAM base + this offset on the boot-loader road.
#define KERNEL_RAM_OFFSET TAVRO_U(0x8000)
// The first RAM base guess: the 128 MiB boundary at or below the running code.
#define RAM_BASE_GUESS_MASK TAVRO_U(0xF8000000)
// The translation table the MMU rows build lies in the 16 KiB below the kernel.
#define TRANSLATION_TABLE_SIZE TAVRO_U(0x4000)
// Caches are postponed when the kernel lies above the running code and below
// the end of the zero-initialised data plus 1 MiB + 16 KiB - 8.
#define CACHE_POSTPONE_DISTANCE TAVRO_U(0x103FF8)
// A moved image goes to the kernel's end plus this, rounded down to 256 bytes.
#define RELOCATION_GAP TAVRO_U(0x900)
#define RELOCATION_DEST_ALIGN_MASK TAVRO_U(0xFF)
#define RELOCATION_BLOCK_MASK TAVRO_U(31)        // the copy moves 32-byte blocks

// The caches-not-on flag that rides in bit 0 of kernel_image_address.
#define CACHES_NOT_ON_FLAG TAVRO_U(1)

// Program status register fields.
#define PSR_MODE_MASK TAVRO_U(0x1F)
#define PSR_MODE_USR TAVRO_U(0x10)
#define PSR_MODE_SVC TAVRO_U(0x13)
#define PSR_MODE_HYP TAVRO_U(0x1A)
#define PSR_MODE_SYS TAVRO_U(0x1F)               // like user mode, it has no SPSR
#define PSR_USER_MODE_TEST TAVRO_U(0x03)         // both low mode bits clear: user mode
#define PSR_F_BIT TAVRO_U(0x40)
#define PSR_I_BIT TAVRO_U(0x80)
#define PSR_A_BIT TAVRO_U(0x100)

// ARM semihosting: the call number in ARM state and the requests used.
#define SEMIHOSTING_SVC TAVRO_U(0x123456)
#define SEMIHOSTING_ENTER_SVC TAVRO_U(0x17)
#define SEMIHOSTING_SYS_WRITEC TAVRO_U(0x03)
#define SEMIHOSTING_SYS_WRITE0 TAVRO_U(0x04)

// The kernel is entered with this in r1 when there is no machine type.
#define MACHINE_TYPE_NONE TAVRO_U(0xFFFFFFFF)
