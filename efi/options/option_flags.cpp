#include "options/options.h"

// Values at image load; the command line and the boot sequence change them.
uint8_t nokaslr_flag = 1;
uint8_t efi_cleared_flag = 0;
uint8_t noinitrd_flag = 0;
uint8_t nochunk_flag = 0;
uint8_t no_virtual_map_flag = 0;
uint8_t disable_early_pci_dma_flag = 0;
