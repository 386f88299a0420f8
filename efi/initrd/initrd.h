// The initial RAM disk: from the firmware's load-file-2 provider on the
// vendor media path of TAVRO_EFI_INITRD_MEDIA_GUID, else from "initrd="
// files, published for the kernel as initrd_record.
#pragma once

#include <stdint.h>

#include "firmware/device_path.h"
#include "firmware/loaded_image.h"
#include "initrd_record.h"

// The device path the firmware's provider answers: a vendor media node with
// the GUID, then the end of the path.
struct initrd_vendor_path {
  EFI_DEVICE_PATH_PROTOCOL vendor;
  EFI_GUID guid;
  EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_vendor_path) == 24 && offsetof(initrd_vendor_path, end) == 20, "");
extern const initrd_vendor_path initrd_device_path;

// Loads the RAM disk into pages at or below hard_limit (the "initrd=" files
// prefer soft_limit) and installs its record (*record, when given, receives
// it). EFI_SUCCESS also for "noinitrd" and when no source offers one; any
// other status comes after "ERROR: Failed to load initrd: ..." with nothing
// left allocated and no table installed.
EFI_STATUS fetch_initial_ramdisk(const EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t soft_limit,
                                 uint32_t hard_limit, initrd_record **record);

// The firmware route: EFI_SUCCESS with the RAM disk at *address, *size
// bytes loaded into pages for *reserved bytes; EFI_NOT_FOUND before anything
// is loaded when there is no provider or no memory below hard_limit; other
// failures are final (EFI_LOAD_ERROR for a provider that does not answer its
// size probe, fails the load or claims more than it was given). Prints only
// the success messages.
EFI_STATUS load_initrd_from_firmware(uint32_t hard_limit, uint32_t *address, uint32_t *size,
                                     uint32_t *reserved);
