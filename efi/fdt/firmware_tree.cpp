#include "fdt/libfdt_c.h"

#include "console/console.h"
#include "fdt/kernel_tree.h"
#include "firmware/config_table.h"

void *find_firmware_device_tree(uint32_t *size) {
  void *tree = lookup_config_table_by_guid(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return nullptr;
  // A damaged tree is no reason to stop: the kernel gets an empty one.
  if (fdt_check_header(tree) != 0) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_totalsize(tree);
  return tree;
}
