#include "fdt/libfdt_c.h"
#include <string.h>

#include "console/console.h"
#include "cpu/cpu_state.h"
#include "fdt/kernel_tree.h"
#include "files/files.h"
#include "firmware/firmware.h"
#include "firmware/system_table.h"
#include "console_hooks.h"
#include "handoff.h"
#include "memory/pages.h"
#include "options/options.h"
#include "secure_boot/secure_boot.h"
#include "text/text_scan.h"

namespace {

constexpr uint32_t highest_tree_byte = 0xFFFFFFFF;  // the kernel reaches its tree below 4 GiB
constexpr uint32_t root_node = 0;
constexpr uint32_t cells_of_empty_tree = 2;
constexpr uint32_t placeholder_u32 = 0xFFFFFFFF;
constexpr uint64_t placeholder_u64 = ~uint64_t{0};
constexpr uint64_t virtual_address_refused = ~uint64_t{0};

void print_closing_message() {
  print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to update FDT and exit boot services\n");
}

int set_u32(void *tree, int node, const char *name, uint32_t value) {
  const fdt32_t be = cpu_to_fdt32(value);
  return fdt_setprop(tree, node, name, &be, sizeof be);
}

int set_u64(void *tree, int node, const char *name, uint64_t value) {
  const fdt64_t be = cpu_to_fdt64(value);
  return fdt_setprop(tree, node, name, &be, sizeof be);
}

// The source's contents (or an empty tree) in the new buffer, without memory
// reservations, with /chosen filled in and packed. False on any failure,
// after the message that names a refused source.
bool build_kernel_tree(void *tree, const void *source, uint32_t source_size, const char *command_line) {
  if (source != nullptr) {
    // A file too short to hold a header is not read past its end.
    if (source_size != 0 && source_size < sizeof(fdt_header)) {
      print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
      return false;
    }
    if (fdt_check_header(source) != 0) {
      print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Device Tree header not valid!\n");
      return false;
    }
    if (source_size != 0 && source_size < fdt_totalsize(source)) {
      print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Truncated device tree! foo!\n");
      return false;
    }
    // A damaged source would reach the kernel as it is: the copy must be
    // whole (structure, names, reservations) before it is edited.
    if (!source_tree_copies_safely(source) || fdt_open_into(source, tree, kernel_tree_buffer_size) != 0 ||
        fdt_check_full(tree, kernel_tree_buffer_size) != 0) {
      return false;
    }
  } else {
    if (fdt_create_empty_tree(tree, kernel_tree_buffer_size) != 0) return false;
    // Room in a fresh 2 MiB tree; a failure would show in the writes below.
    const int root = fdt_path_offset(tree, "/");
    (void)set_u32(tree, root, "#address-cells", cells_of_empty_tree);
    (void)set_u32(tree, root, "#size-cells", cells_of_empty_tree);
  }

  // The kernel learns what it may use from the memory map alone.
  for (int i = fdt_num_mem_rsv(tree) - 1; i >= 0; --i) (void)fdt_del_mem_rsv(tree, i);

  int chosen = fdt_subnode_offset(tree, root_node, "chosen");
  if (chosen < 0) chosen = fdt_add_subnode(tree, root_node, "chosen");
  if (chosen < 0) return false;

  // An empty command line leaves the source's own bootargs in place.
  if (command_line != nullptr) {
    const size_t length = strlen(command_line);
    if (length > 0 && fdt_setprop(tree, chosen, "bootargs", command_line, static_cast<int>(length + 1)) != 0) {
      return false;
    }
  }
  // The memory-map values are known only at the exit; placeholders of their
  // final lengths let the exit callback write them in place.
  if (set_u64(tree, chosen, "tavro,uefi-system-table", reinterpret_cast<uintptr_t>(firmware_system_table)) != 0 ||
      set_u64(tree, chosen, "tavro,uefi-mmap-start", placeholder_u64) != 0 ||
      set_u32(tree, chosen, "tavro,uefi-mmap-size", placeholder_u32) != 0 ||
      set_u32(tree, chosen, "tavro,uefi-mmap-desc-size", placeholder_u32) != 0 ||
      set_u32(tree, chosen, "tavro,uefi-mmap-desc-ver", placeholder_u32) != 0) {
    return false;
  }
  (void)fdt_pack(tree);  // packing a tree that was just written cannot fail
  return true;
}

// The firmware refused the virtual map: tell the kernel that no runtime
// region has a virtual address.
void mark_runtime_regions_unmapped(boot_memory_map *map) {
  const uint32_t stride = map->descriptor_size;
  if (!descriptor_size_usable(stride)) return;  // the exit refuses such a map
  for (uint32_t offset = 0; map->memory_map_size - offset >= stride; offset += stride) {
    uint8_t *at = map->descriptors + offset;
    if (is_runtime(read_descriptor(at))) write_virtual_start(at, virtual_address_refused);
  }
}

// A tree read from "dtb=" files: its pages (address 0 when there is none).
struct file_tree {
  uint32_t address;
  uint32_t size;
};

// Release path: what was held before the new tree, then the closing message
// (which the console drops once ExitBootServices has been called).
EFI_STATUS release_virtual_map(const file_tree &files, const exit_boot_context &context, bool virtual_map_held) {
  if (files.address != 0) (void)give_back_pages(files.size, files.address);
  // FreePool is a memory service, allowed even after a failed ExitBootServices;
  // if it fails, the firmware keeps the buffer and the boot fails either way.
  if (virtual_map_held) (void)boot_services()->FreePool(context.virtual_map);
  print_closing_message();
  return EFI_LOAD_ERROR;
}

EFI_STATUS release_tree(uint32_t tree_address, const file_tree &files, const exit_boot_context &context,
                        bool virtual_map_held) {
  (void)give_back_pages(kernel_tree_buffer_size, tree_address);
  return release_virtual_map(files, context, virtual_map_held);
}

}  // namespace

EFI_STATUS prepare_tree_and_leave_firmware(EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                           uint32_t kernel_image_address, const char *command_line) {
  exit_boot_context context{};
  uint32_t descriptor_version = 0;

  // Reserved before anything else, so that the exit needs no allocation.
  const bool virtual_map_wanted = no_virtual_map_flag == 0;
  if (virtual_map_wanted) {
    const EFI_STATUS status = reserve_virtual_map_buffer(&context.virtual_map, &context.virtual_map_capacity,
                                                         &context.virtual_map_descriptor_size,
                                                         &descriptor_version);
    if (status != EFI_SUCCESS) {
      print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
      print_closing_message();
      return status;
    }
  }

  // A tree of the user's own is taken only while Secure Boot is off: it would
  // replace what the signed firmware describes.
  file_tree files = {0, 0};
  if (query_secure_boot_state() == secure_boot_disabled) {
    const EFI_STATUS status = load_files_named_by_option(loaded_image, dtb_option, sizeof dtb_option,
                                                         highest_tree_byte, highest_tree_byte, &files.address,
                                                         &files.size);
    if (status != EFI_SUCCESS && status != EFI_NOT_READY) {
      print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to load device tree!\n");
      return release_virtual_map(files, context, virtual_map_wanted);
    }
  } else if (command_line != nullptr && strstr(command_line, "dtb=") != nullptr) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Ignoring DTB from command line.\n");
  }

  uint32_t source_size = files.size;
  const void *source = reinterpret_cast<const void *>(static_cast<uintptr_t>(files.address));
  if (source != nullptr) {
    print_leveled_message(MESSAGE_LEVEL_INFO "Using DTB from command line\n");
  } else {
    source = find_firmware_device_tree(&source_size);
    if (source != nullptr) {
      print_leveled_message(MESSAGE_LEVEL_INFO "Using DTB from configuration table\n");
    } else {
      print_leveled_message(MESSAGE_LEVEL_INFO "Generating empty DTB\n");
    }
  }
  print_leveled_message(MESSAGE_LEVEL_INFO "Exiting boot services...\n");

  uint32_t tree_address = 0;
  if (alloc_pages_below(kernel_tree_buffer_size, &tree_address, highest_tree_byte) != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    return release_virtual_map(files, context, virtual_map_wanted);
  }
  void *const tree = reinterpret_cast<void *>(static_cast<uintptr_t>(tree_address));
  if (!build_kernel_tree(tree, source, source_size, command_line)) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Unable to construct new device tree.\n");
    return release_tree(tree_address, files, context, virtual_map_wanted);
  }

  context.new_tree = tree;
  if (leave_boot_services(image, &context, fill_memory_map_properties) != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Exit boot services failed.\n");
    return release_tree(tree_address, files, context, virtual_map_wanted);
  }

  // Boot services are over: nothing fails back to the firmware from here, and
  // nothing is printed.
  if (virtual_map_wanted && !context.virtual_map_overflowed) {
    const uint32_t map_bytes = static_cast<uint32_t>(context.virtual_map_count) * context.virtual_map_descriptor_size;
    const EFI_STATUS status = runtime_services()->SetVirtualAddressMap(
        map_bytes, context.virtual_map_descriptor_size, descriptor_version,
        reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(context.virtual_map));
    if (status != EFI_SUCCESS) mark_runtime_regions_unmapped(context.memory_map);
  }
  record_cpu_state_after_exit();
  console_icount_mark(icount_mark_efi_handoff);
  uefi_handoff_entry(kernel_image_address, tree_address, fdt_totalsize(tree));
}
