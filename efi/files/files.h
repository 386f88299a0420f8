// Files named by "dtb=" and "initrd=" in the raw load options, read back to
// back into one block of pages below an address limit.
#pragma once

#include <stdint.h>

#include "firmware/device_path_from_text.h"
#include "firmware/loaded_image.h"
#include "firmware/simple_file_system.h"

// The options as UTF-16 units, without terminator (a copy in each user: an
// image that runs unrelocated reaches no shared data through a GOT).
constexpr CHAR16 dtb_option[] = {u'd', u't', u'b', u'='};
constexpr CHAR16 initrd_option[] = {u'i', u'n', u'i', u't', u'r', u'd', u'='};
static_assert(sizeof dtb_option == 8 && sizeof initrd_option == 14, "");

// Every file named by an occurrence of option (option_length bytes) in the
// load options, in the order found, concatenated in EfiLoaderData pages at or
// below soft_limit (below hard_limit when memory under the soft one runs out).
// EFI_SUCCESS: *address and *size hold the block (the caller owns it).
// EFI_NOT_READY: no occurrence or only empty files; *address and *size are 0.
// EFI_INVALID_PARAMETER: a NULL output. Any other status: the message is
// printed, nothing stays allocated, the outputs are not written.
[[nodiscard]] EFI_STATUS load_files_named_by_option(const EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *option,
                                                    int32_t option_length, uint32_t soft_limit,
                                                    uint32_t hard_limit, uint32_t *address, uint32_t *size);

// The file's information as GetInfo writes it; before that, its name area
// holds the name of the file to open (at most 255 units and a NUL).
constexpr uint32_t file_name_max_units = 255;
struct file_info_buffer {
  EFI_FILE_INFO info;
  CHAR16 name[file_name_max_units + 1];
};
static_assert(sizeof(file_info_buffer) == 592 && offsetof(file_info_buffer, name) == 80, "");

// Found by the first successful lookup and kept for the whole run.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *device_path_from_text_interface;

// What is left of the load options to search: a byte address (UTF-16 units
// need not be aligned) and a count of whole units.
struct load_options_cursor {
  const uint8_t *bytes;
  uint32_t units;
};

// Finds the next occurrence of option (option_units units) with at least one
// unit after it, copies the name that follows into name (NUL-terminated) and
// moves the cursor past it. false when there is none.
bool take_next_file_name(load_options_cursor *cursor, const CHAR16 *option, uint32_t option_units,
                         CHAR16 *name);

// Opens the volume that name, read as a text device path, leads to, and
// replaces name with the file path that remains. EFI_NOT_FOUND or
// EFI_UNSUPPORTED: no such volume (the caller falls back on the image's own).
[[nodiscard]] EFI_STATUS open_volume_by_text_path(CHAR16 *name, EFI_FILE_PROTOCOL **root);

// OpenVolume, with its message on failure.
[[nodiscard]] EFI_STATUS open_volume_root(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs, EFI_FILE_PROTOCOL **root);

// Opens the volume the image was loaded from.
[[nodiscard]] EFI_STATUS open_image_volume(const EFI_LOADED_IMAGE_PROTOCOL *image, EFI_FILE_PROTOCOL **root);

// Opens the file named in info on root, grows the block at *block (holding
// *total bytes) to take it, reads it in after them and closes the file and
// root. On failure the block is given back and the message printed.
[[nodiscard]] EFI_STATUS append_file_to_block(EFI_FILE_PROTOCOL *root, file_info_buffer *info,
                                              uint32_t soft_limit, uint32_t hard_limit, uint32_t *total,
                                              uint32_t *block);

// Reads exactly size bytes to destination; a read that succeeds with nothing,
// or with more than was left, is a failure (EFI_LOAD_ERROR).
[[nodiscard]] EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL *file, uint8_t *destination, uint32_t size);
