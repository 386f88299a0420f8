/*
 * Constant path used to locate the provider; lengths are low byte first, 4 + 16 = 20 for the
 * vendor node.
 */
#include "initrd/initrd.h"

const initrd_vendor_path initrd_device_path = {
    {device_path_type_media, device_path_subtype_vendor, {sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID), 0}},
    TAVRO_EFI_INITRD_MEDIA_GUID,
    {device_path_type_end, device_path_subtype_end_entire, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};
