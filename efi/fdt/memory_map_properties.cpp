#include "fdt/libfdt_c.h"

#include "fdt/kernel_tree.h"

namespace {

// The placeholders were written with exactly these lengths, so the values fit
// in place: the tree is packed, and nothing may allocate between the map
// fetch and ExitBootServices.
EFI_STATUS set_u32_in_place(void *tree, int node, const char *name, uint32_t value) {
  const fdt32_t be = cpu_to_fdt32(value);
  return fdt_setprop_inplace(tree, node, name, &be, sizeof be) == 0 ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

}  // namespace

EFI_STATUS fill_memory_map_properties(boot_memory_map *record, exit_boot_context *context) {
  context->memory_map = record;
  assign_runtime_virtual_addresses(record->descriptors, record->memory_map_size, record->descriptor_size,
                                   context);

  void *const tree = context->new_tree;
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) return EFI_LOAD_ERROR;

  const fdt64_t start = cpu_to_fdt64(reinterpret_cast<uintptr_t>(record->descriptors));
  if (fdt_setprop_inplace(tree, chosen, "tavro,uefi-mmap-start", &start, sizeof start) != 0) {
    return EFI_LOAD_ERROR;
  }
  EFI_STATUS status = set_u32_in_place(tree, chosen, "tavro,uefi-mmap-size", record->memory_map_size);
  if (status == EFI_SUCCESS) {
    status = set_u32_in_place(tree, chosen, "tavro,uefi-mmap-desc-size", record->descriptor_size);
  }
  if (status == EFI_SUCCESS) {
    status = set_u32_in_place(tree, chosen, "tavro,uefi-mmap-desc-ver", record->descriptor_version);
  }
  return status;
}
