#include "memory/pages.h"

#include "firmware/firmware.h"

EFI_STATUS alloc_pages_below(uint32_t size, uint32_t *address, uint32_t maximum) {
  // The last byte of the highest whole page that ends at or below maximum + 1
  // (worked out in 64 bits, so that 0xFFFFFFFF stays the top of the space).
  EFI_PHYSICAL_ADDRESS limit = ((uint64_t{maximum} + 1) & ~uint64_t{efi_page_mask}) - 1;
  const EFI_STATUS status =
      boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for_bytes(size), &limit);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(limit);
  return status;
}

EFI_STATUS give_back_pages(uint32_t size, uint32_t address) {
  if (size == 0) return EFI_SUCCESS;
  return boot_services()->FreePages(address, pages_for_bytes(size));
}
