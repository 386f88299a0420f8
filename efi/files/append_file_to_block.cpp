#include <string.h>

#include "console/console.h"
#include "files/files.h"
#include "memory/pages.h"

namespace {

// The largest total whose rounding up to whole pages still fits in 32 bits.
constexpr uint32_t largest_total = 0xFFFFF000;

uint8_t *at(uint32_t address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address)); }

EFI_STATUS allocate_block(uint32_t size, uint32_t *address, uint32_t soft_limit, uint32_t hard_limit) {
  if (soft_limit < hard_limit) {
    const EFI_STATUS status = alloc_pages_below(size, address, soft_limit);
    if (status != EFI_OUT_OF_RESOURCES) return status;
  }
  return alloc_pages_below(size, address, hard_limit);
}

void close_both(EFI_FILE_PROTOCOL *file, EFI_FILE_PROTOCOL *root) {
  if (file != nullptr) (void)file->Close(file);
  (void)root->Close(root);
}

}  // namespace

EFI_STATUS append_file_to_block(EFI_FILE_PROTOCOL *root, file_info_buffer *info, uint32_t soft_limit,
                                uint32_t hard_limit, uint32_t *total, uint32_t *block) {
  CHAR16 *name = info->name;
  for (CHAR16 *u = name; *u != 0; ++u) {
    if (*u == u'/') *u = u'\\';
  }
  // An empty name would open the volume's root directory itself.
  EFI_FILE_PROTOCOL *file = nullptr;
  EFI_STATUS status = name[0] == 0 ? EFI_NOT_FOUND : root->Open(root, &file, name, EFI_FILE_MODE_READ, 0);
  // An open that hands back no file found none.
  if (status == EFI_SUCCESS && file == nullptr) status = EFI_NOT_FOUND;
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to open file: %ls\n", name);
    close_both(nullptr, root);
    (void)give_back_pages(*total, *block);
    return status;
  }

  // GetInfo writes the file's own name over the one it was opened by; a
  // directory is reported by the name the user gave.
  CHAR16 given_name[file_name_max_units + 1];
  memcpy(given_name, name, sizeof given_name);
  UINTN info_size = sizeof *info;
  status = file->GetInfo(file, const_cast<EFI_GUID *>(&EFI_FILE_INFO_ID), &info_size, info);
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to get file info\n");
    close_both(file, root);
    (void)give_back_pages(*total, *block);
    return status;
  }
  if ((info->info.Attribute & EFI_FILE_DIRECTORY) != 0) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to open file: %ls\n", given_name);
    close_both(file, root);
    (void)give_back_pages(*total, *block);
    return EFI_NOT_FOUND;
  }

  // Sizes and the total are 32-bit: a file that cannot fit is refused, not
  // wrapped around.
  const uint64_t file_size = info->info.FileSize;
  if (file_size > largest_total - *total) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to allocate memory for files\n");
    close_both(file, root);
    (void)give_back_pages(*total, *block);
    return EFI_OUT_OF_RESOURCES;
  }
  const uint32_t size = static_cast<uint32_t>(file_size);
  const uint32_t old_total = *total, new_total = old_total + size;

  // A file that fits into the last page's slack needs no new block.
  if (pages_for_bytes(new_total) > pages_for_bytes(old_total)) {
    uint32_t new_block = 0;
    status = allocate_block(new_total, &new_block, soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
      print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to allocate memory for files\n");
      close_both(file, root);
      (void)give_back_pages(old_total, *block);
      return status;
    }
    if (old_total != 0) {
      memcpy(at(new_block), at(*block), old_total);
      (void)give_back_pages(old_total, *block);
    }
    *block = new_block;
  }

  status = read_whole_file(file, at(*block) + old_total, size);
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to read file\n");
    close_both(file, root);
    (void)give_back_pages(new_total, *block);
    return status;
  }
  close_both(file, root);
  *total = new_total;
  return EFI_SUCCESS;
}
