// PE/COFF values of the image's own header (fixed by the format and by what
// UEFI firmware accepts for 32-bit ARM).
#pragma once
#include "boot_layout.h"

#define PE_HEADER_SIZE TAVRO_U(248)              // signature, COFF, optional, 2 sections
#define PE_MACHINE_ARMNT TAVRO_U(0x01C2)         // the only ARM machine EDK2 accepts
// Executable, line numbers stripped, 32-bit machine, debug information stripped.
#define PE_IMAGE_CHARACTERISTICS TAVRO_U(0x0306)
#define PE_OPTIONAL_MAGIC_PE32 TAVRO_U(0x010B)
#define PE_LINKER_VERSION_MAJOR TAVRO_U(2)
#define PE_LINKER_VERSION_MINOR TAVRO_U(20)
#define PE_IMAGE_VERSION_MAJOR TAVRO_U(3)
#define PE_IMAGE_VERSION_MINOR TAVRO_U(0)
#define PE_SUBSYSTEM_EFI_APPLICATION TAVRO_U(10)
#define PE_DATA_DIRECTORY_COUNT TAVRO_U(6)
#define PE_SECTION_CODE TAVRO_U(0x60000020)      // code, executable, readable
#define PE_SECTION_DATA TAVRO_U(0xC0000040)      // initialised data, readable, writable
