// The first 4 KiB of the image: the 64-byte boot header, which is at once ARM
// code (the processor runs it from offset 0), a boot-loader header and a DOS
// stub; then the PE32 header that UEFI firmware reads. Every size and offset
// comes from the link (boot/image.ld): nothing here is a figure of one build.
#include "boot_layout.h"
#include "pe_header.h"

	.syntax	unified
	.arm
	.section .boot_header, "a", %progbits

	.global	boot_image_header
boot_image_header:
	// "MZ" for the firmware; run, eor r5, r5, #0x4D000 twice leaves r5 as it was.
	.long	BOOT_MZ_WORD
	.long	BOOT_MZ_WORD
	.rept	6
	.long	BOOT_NOP_WORD
	.endr
	b	boot_entry
	.long	BOOT_LOADER_MAGIC
	.long	0				// start address: runs anywhere
	.long	image_loaded_end		// end address: the file's size
	.long	BOOT_BYTE_ORDER_WORD
	.long	BOOT_EXTENSION_MARK
	.long	boot_extension_table
	.long	pe_header			// the DOS header's PE offset field
boot_image_header_end:
	.if	boot_image_header_end - boot_image_header - BOOT_HEADER_SIZE
	.error	"the boot header must be 64 bytes"
	.endif

pe_header:
	.ascii	"PE\0\0"
	// COFF file header
	.short	PE_MACHINE_ARMNT
	.short	2				// sections: .text and .data
	.long	0, 0, 0				// time stamp, symbol table, symbol count
	.short	pe_optional_header_end - pe_optional_header
	.short	PE_IMAGE_CHARACTERISTICS
pe_optional_header:
	.short	PE_OPTIONAL_MAGIC_PE32
	.byte	PE_LINKER_VERSION_MAJOR, PE_LINKER_VERSION_MINOR
	.long	pe_size_of_code
	.long	pe_data_virtual_size		// initialised data
	.long	0				// uninitialised data
	.long	uefi_app_entry
	.long	IMAGE_CODE_START		// base of code
	.long	pe_data_start			// base of data
	.long	0				// image base: linked at 0
	.long	PE_SECTION_ALIGNMENT
	.long	PE_FILE_ALIGNMENT
	.short	0, 0				// operating-system version
	.short	PE_IMAGE_VERSION_MAJOR, PE_IMAGE_VERSION_MINOR
	.short	0, 0				// subsystem version
	.long	0				// reserved
	.long	pe_size_of_image
	.long	IMAGE_CODE_START		// size of headers
	.long	0				// checksum
	.short	PE_SUBSYSTEM_EFI_APPLICATION
	.short	0				// DLL characteristics
	.long	0, 0, 0, 0			// stack and heap reserve and commit
	.long	0				// loader flags
	.long	PE_DATA_DIRECTORY_COUNT
	// Export, import, resource, exception, certificate and base relocation
	// tables: none. The code finds its load offset itself, and sbsign fills
	// the certificate entry when it signs the file.
	.fill	PE_DATA_DIRECTORY_COUNT * 2, 4, 0
pe_optional_header_end:

	// Section headers.
	.ascii	".text\0\0\0"
	.long	pe_size_of_code			// virtual size
	.long	IMAGE_CODE_START		// virtual address
	.long	pe_size_of_code			// raw size
	.long	IMAGE_CODE_START		// raw offset
	.long	0, 0				// relocations, line numbers
	.short	0, 0
	.long	PE_SECTION_CODE

	.ascii	".data\0\0\0"
	.long	pe_data_virtual_size
	.long	pe_data_start
	.long	pe_data_raw_size
	.long	pe_data_start
	.long	0, 0
	.short	0, 0
	.long	PE_SECTION_DATA
pe_header_end:
	.if	pe_header_end - pe_header - PE_HEADER_SIZE
	.error	"the PE header must be 248 bytes"
	.endif
	.long	ARM_NOP_HINT, ARM_NOP_HINT
