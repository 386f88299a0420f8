/*
 * Copies an image into newly allocated pages, at the preferred address if the firmware grants it,
 * otherwise at the first fit at or above minimum.
 */
#include <string.h>

#include "console/console.h"
#include "firmware/firmware.h"
#include "memory/pages.h"

EFI_STATUS move_image_to_new_pages(uint32_t *image_address, uint32_t image_size, uint32_t allocation_size,
                                   uint32_t preferred_address, uint32_t alignment, uint32_t minimum) {
  // image_size - 1 >= allocation_size also refuses an empty image.
  if (image_address == nullptr || image_size - 1 >= allocation_size) return EFI_INVALID_PARAMETER;

  uint32_t new_address = preferred_address;
  EFI_PHYSICAL_ADDRESS preferred = preferred_address;
  if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages_for_bytes(allocation_size),
                                     &preferred) != EFI_SUCCESS) {
    // The preferred address is tried as given; alignment and minimum bind only this fallback,
    // which replaces new_address on success.
    const EFI_STATUS status = alloc_first_fit_above(allocation_size, alignment, &new_address, minimum);
    if (status != EFI_SUCCESS) {
      print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  // Only image_size bytes are copied; the caller's address changes last, and the old pages stay
  // allocated.
  memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(new_address)),
         reinterpret_cast<const void *>(static_cast<uintptr_t>(*image_address)), image_size);
  *image_address = new_address;
  return EFI_SUCCESS;
}
