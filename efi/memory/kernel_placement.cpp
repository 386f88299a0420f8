#include "memory/kernel_placement.h"

#include "console/console.h"
#include "firmware/firmware.h"
#include "memory/kernel_extent.h"
#include "memory/pages.h"

namespace {

constexpr uint32_t two_mib_mask = 0x1FFFFF;
// Asked for beyond the reserve, so that a 2 MiB boundary with the reserve
// behind it always lies inside the allocation.
constexpr uint32_t placement_slack = 0x200000;
constexpr uint32_t kernel_placement_alignment = efi_page_size;

constexpr const char unable_to_allocate[] =
    MESSAGE_LEVEL_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n";

}  // namespace

EFI_STATUS place_kernel_reserve(uint32_t *kernel_image_address, uint32_t *image_size,
                                uint32_t *reserve_address, uint32_t *reserve_size) {
  uint32_t reserve = 0;
  if (!kernel_reserve_size(&reserve) || reserve > UINT32_MAX - placement_slack) {
    print_leveled_message(unable_to_allocate);
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t allocation = reserve + placement_slack;
  uint32_t base = 0;
  const EFI_STATUS status = alloc_first_fit_above(allocation, kernel_placement_alignment, &base, 0);
  if (status != EFI_SUCCESS) {
    print_leveled_message(unable_to_allocate);
    return status;
  }

  // Up to 0x3000 above a boundary the reserve still starts inside the
  // allocation; further up the next boundary is taken.
  const uint32_t offset = base & two_mib_mask;
  uint32_t kernel_base;
  if (offset <= reserve_offset) {
    kernel_base = base - offset;
  } else {
    kernel_base = ((base - 1) | two_mib_mask) + 1;
    print_leveled_message(MESSAGE_LEVEL_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                          static_cast<unsigned long>(base), static_cast<unsigned long>(kernel_base));
  }
  const uint32_t reserve_start = kernel_base + reserve_offset;
  *reserve_address = reserve_start;
  *reserve_size = reserve;

  // Keep exactly the reserve. The first fit kept the allocation below 4 GiB,
  // and the reserve starts at most 0x1FF000 above base, so both parts are
  // whole pages and the upper one is never empty. A failed free only leaves
  // those pages allocated.
  if (reserve_start > base) (void)give_back_pages(reserve_start - base, base);
  const uint32_t reserve_end = reserve_start + reserve;
  (void)give_back_pages(base + allocation - reserve_end, reserve_end);

  *kernel_image_address = kernel_base + KERNEL_RAM_OFFSET;
  *image_size = 0;
  print_leveled_message(MESSAGE_LEVEL_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
                        static_cast<unsigned long>(*kernel_image_address),
                        static_cast<unsigned long>(reserve_start));
  return EFI_SUCCESS;
}
