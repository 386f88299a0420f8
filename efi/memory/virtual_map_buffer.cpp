/*
 * Asks the firmware how large its memory map is, using a zero size that must be answered with
 * EFI_BUFFER_TOO_SMALL, and allocates that many bytes of pool.
 */
#include "firmware/firmware.h"
#include "memory/memory_map.h"

EFI_STATUS reserve_virtual_map_buffer(uint8_t **buffer, uint32_t *buffer_size, uint32_t *descriptor_size,
                                      uint32_t *descriptor_version) {
  UINTN size = 0, key = 0, stride = 0;
  UINT32 version = 0;
  if (boot_services()->GetMemoryMap(&size, nullptr, &key, &stride, &version) != EFI_BUFFER_TOO_SMALL) {
    return EFI_LOAD_ERROR;
  }
  if (!descriptor_size_usable(stride)) return EFI_LOAD_ERROR;
  void *block = nullptr;
  const EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, size, &block);
  // The outputs are written only past this point, so a failure leaves them untouched.
  if (status != EFI_SUCCESS) return status;
  *buffer = static_cast<uint8_t *>(block);
  *buffer_size = size;
  *descriptor_size = stride;
  *descriptor_version = version;
  return EFI_SUCCESS;
}
