/*
 * Makes an image's code read-only and executable and its data non-executable through the
 * firmware's memory-attribute protocol. The region's attributes, read first, decide whether
 * execute-never must be lifted from the code or added to the data. A failed step prints a warning
 * and ends the work, leaving earlier changes in place.
 */
#include "console/console.h"
#include "firmware/firmware.h"
#include "firmware/memory_attribute.h"
#include "memory/pages.h"

void protect_image_region(uint32_t base, uint32_t size, uint32_t code_size) {
  void *interface = nullptr;
  EFI_GUID guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
  if (boot_services()->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS || interface == nullptr) {
    return;  // firmware without the protocol keeps its own attributes
  }
  auto *protocol = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL *>(interface);

  UINT64 attributes = 0;
  const EFI_STATUS status = protocol->GetMemoryAttributes(protocol, base, size, &attributes);
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_WARNING
                          "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
                          static_cast<unsigned long>(status));
    return;
  }
  // Read-only is set before execute-never is lifted below, so the code does not become writable
  // and executable in between.
  if (protocol->SetMemoryAttributes(protocol, base, code_size, EFI_MEMORY_RO) != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_WARNING "WARNING: Failed to remap code region read-only\n");
    return;
  }
  if ((attributes & EFI_MEMORY_XP) != 0) {
    // The region was execute-never as a whole: lift it from the code only;
    // the data keeps it.
    if (protocol->ClearMemoryAttributes(protocol, base, code_size, EFI_MEMORY_XP) != EFI_SUCCESS) {
      print_leveled_message(MESSAGE_LEVEL_WARNING "WARNING: Failed to remap code region executable\n");
    }
    return;
  }
  // With size 0x5000 and code_size 0x2000, the data is the 0x3000 bytes from base + 0x2000.
  if (protocol->SetMemoryAttributes(protocol, base + code_size, size - code_size, EFI_MEMORY_XP) !=
      EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_WARNING "WARNING: Failed to remap data region non-executable\n");
  }
}
