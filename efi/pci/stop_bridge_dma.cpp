#include "console/console.h"
#include "firmware/firmware.h"
#include "firmware/pci_io.h"
#include "pci/pci.h"

namespace {

EFI_PCI_IO_PROTOCOL *pci_io_of(EFI_HANDLE handle) {
  EFI_GUID guid = EFI_PCI_IO_PROTOCOL_GUID;
  void *interface = nullptr;
  if (boot_services()->HandleProtocol(handle, &guid, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<EFI_PCI_IO_PROTOCOL *>(interface);
}

bool read_config_word(EFI_PCI_IO_PROTOCOL *pci, UINT32 offset, UINT16 *value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// The function's drivers go unless it sits on bus 0 or is the VGA display,
// which keeps the console alive.
void disconnect_if_behind_bridge(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handle);
  if (pci == nullptr) return;
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) return;
  UINT16 class_word = 0;
  if (!read_config_word(pci, pci_class_word_offset, &class_word) || class_word == pci_class_display_vga) return;
  // Whatever the firmware answers, the bridge below stops this function's DMA.
  (void)boot_services()->DisconnectController(handle, nullptr, nullptr);
}

void stop_bus_mastering_if_bridge(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handle);
  if (pci == nullptr) return;
  UINT16 class_word = 0;
  if (!read_config_word(pci, pci_class_word_offset, &class_word) || class_word != pci_class_bridge_pci) return;
  UINT16 command = 0;
  if (!read_config_word(pci, pci_command_offset, &command) || (command & pci_command_bus_master) == 0) return;
  command = static_cast<UINT16>(command & ~pci_command_bus_master);
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to disable PCI busmastering\n");
  }
}

}  // namespace

void stop_bridge_dma() {
  EFI_BOOT_SERVICES *bs = boot_services();
  EFI_GUID guid = EFI_PCI_IO_PROTOCOL_GUID;
  UINTN size = 0;
  EFI_STATUS status = bs->LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }

  EFI_HANDLE *pci_handle = nullptr;
  const UINTN buffer_size = size;
  if (bs->AllocatePool(EfiLoaderData, buffer_size, reinterpret_cast<void **>(&pci_handle)) != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  status = bs->LocateHandle(ByProtocol, &guid, nullptr, &size, pci_handle);
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    (void)bs->FreePool(pci_handle);
    return;
  }

  // Never more handles than the buffer holds, whatever size comes back.
  const uint32_t count = (size < buffer_size ? size : buffer_size) / sizeof(EFI_HANDLE);
  // Every driver is stopped before the first bridge cuts its devices off.
  for (uint32_t i = 0; i < count; ++i) disconnect_if_behind_bridge(pci_handle[i]);
  for (uint32_t i = 0; i < count; ++i) stop_bus_mastering_if_bridge(pci_handle[i]);

  // The list is our own; a refused free changes nothing for the kernel.
  (void)bs->FreePool(pci_handle);
}
