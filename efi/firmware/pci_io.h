// The PCI I/O protocol of one PCI function. Every slot is kept so that no
// offset can move; the services the stub calls are typed, the others stay
// untyped pointers.
#pragma once

#include "firmware/efi_types.h"

// Describes the firmware's interface to one PCI function as it lies in memory with 4-byte
// pointers, plus the constants for its command and class registers. A caller gets the interface by
// this GUID and calls through Pci.Read or Pci.Write, passing the interface itself as This, then a
// width, a byte offset and a unit count. The assertions pin the layout, so a slot added, dropped
// or resized stops the build instead of sending a call to the wrong service.
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}};

// The value is the base-2 logarithm of the unit's size in bytes: EfiPciIoWidthUint32 is 2, and 1
// << 2 gives 4.
enum EFI_PCI_IO_PROTOCOL_WIDTH : uint32_t {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
};

struct EFI_PCI_IO_PROTOCOL;

// One access to configuration space: Count units of Width from Offset.
using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS(EFIAPI *)(EFI_PCI_IO_PROTOCOL *This,
                                                        EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                                        UINTN Count, void *Buffer);
using EFI_PCI_IO_PROTOCOL_GET_LOCATION = EFI_STATUS(EFIAPI *)(EFI_PCI_IO_PROTOCOL *This,
                                                              UINTN *SegmentNumber, UINTN *BusNumber,
                                                              UINTN *DeviceNumber, UINTN *FunctionNumber);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  void *Read;
  void *Write;
};

// Same two-pointer shape as EFI_PCI_IO_PROTOCOL_ACCESS, only typed, so Pci fills 0x18 to 0x1f and
// CopyMem still lands at 0x20.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
  void *PollMem;
  void *PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  void *CopyMem;
  void *Map;
  void *Unmap;
  void *AllocateBuffer;
  void *FreeBuffer;
  void *Flush;
  EFI_PCI_IO_PROTOCOL_GET_LOCATION GetLocation;
  void *Attributes;
  void *GetBarAttributes;
  void *SetBarAttributes;
  UINT64 RomSize;
  void *RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, PollMem) == 0x00, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, PollIo) == 0x04, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 0x08, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Io) == 0x10, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 0x18, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci.Write) == 0x1c, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, CopyMem) == 0x20, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Map) == 0x24, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Unmap) == 0x28, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, AllocateBuffer) == 0x2c, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, FreeBuffer) == 0x30, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Flush) == 0x34, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 0x38, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 0x3c, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetBarAttributes) == 0x40, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, SetBarAttributes) == 0x44, "");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 0x48, "u64 is 8-aligned");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomImage) == 0x50, "");
// RomImage ends at 0x54; the 8-byte alignment that RomSize imposes adds four bytes at the end.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 0x58, "");

// Configuration-space registers, each accessed as one 16-bit unit.
constexpr UINT32 pci_command_offset = 0x04;
// Reading from 0x0a skips the revision and programming-interface bytes below it, so the word
// compares directly with the class constants: base class 0x03 with sub-class 0x00 reads as 0x0300.
constexpr UINT32 pci_class_word_offset = 0x0a;  // sub-class low byte, base class high byte
// Other enable bits share this register, so change it by reading the word, altering this bit and
// writing it back.
constexpr UINT16 pci_command_bus_master = 0x0004;
constexpr UINT16 pci_class_display_vga = 0x0300;
constexpr UINT16 pci_class_bridge_pci = 0x0604;
