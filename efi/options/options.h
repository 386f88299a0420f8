// The command line: the load options turned into UTF-8, and the options that
// steer the later steps of the boot.
#pragma once

#include <stdint.h>

#include "firmware/efi_types.h"
#include "firmware/loaded_image.h"

// Option flags, each read as zero or non-zero; set only while the command
// line is applied (no_virtual_map_flag is also OR-ed by the boot sequence).
extern "C" {
extern uint8_t nokaslr_flag;                // initially 1
extern uint8_t efi_cleared_flag;
extern uint8_t noinitrd_flag;
extern uint8_t nochunk_flag;
extern uint8_t no_virtual_map_flag;
extern uint8_t disable_early_pci_dma_flag;
}

// The load options as a NUL-terminated UTF-8 command line of at most 1023
// bytes, in EfiLoaderData pool that the caller owns; *size receives its
// buffer size (length + 1). NULL (size untouched) when the pool is exhausted.
char *load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t *size);

// Applies the options of text (NULL: nothing, not even the work copy). Fails
// only when its work copy cannot be allocated, with every flag unchanged;
// options it does not know are ignored.
[[nodiscard]] EFI_STATUS apply_command_line_options(const char *text);

// May replace the load options that file loading searches; changes nothing here.
void adjust_load_options_hook(void **load_options, uint32_t *load_options_size);

// efi_cleared_flag inverted (offered; nothing in the boot asks).
uint8_t query_efi_cleared_flag();
