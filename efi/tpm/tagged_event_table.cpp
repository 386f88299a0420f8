#include "tpm/tpm.h"

// Both events go into PCR 9, where the kernel's own measurements of what it
// was booted with are expected.
const tagged_event tagged_event_table[2] = {
    {9, 0x8F3B22EC, 13, "Tavro initrd"},
    {9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
};
static_assert(sizeof("Tavro initrd") == 13 && sizeof("LOADED_IMAGE::LoadOptions") == 26, "");
