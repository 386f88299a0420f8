#include "options/options.h"

// Values at image load; the command line is applied before any reader runs.
uint8_t nokaslr_flag = 1;
uint8_t efi_cleared_flag = 0;
uint8_t noinitrd_flag = 0;
uint8_t nochunk_flag = 0;
uint8_t no_virtual_map_flag = 0;
uint8_t disable_early_pci_dma_flag = 0;

uint8_t query_efi_cleared_flag() { return efi_cleared_flag ^ 1; }
