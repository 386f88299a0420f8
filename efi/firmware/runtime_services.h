// The runtime services table: variables and the virtual address map. Every
// slot is kept; the services the stub calls are typed.
#pragma once

#include "firmware/efi_types.h"
#include "firmware/memory_types.h"

using EFI_SET_VIRTUAL_ADDRESS_MAP = EFI_STATUS(EFIAPI *)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                         UINT32 DescriptorVersion,
                                                         EFI_MEMORY_DESCRIPTOR *VirtualMap);
using EFI_GET_VARIABLE = EFI_STATUS(EFIAPI *)(CHAR16 *VariableName, EFI_GUID *VendorGuid,
                                              UINT32 *Attributes, UINTN *DataSize, void *Data);
using EFI_SET_VARIABLE = EFI_STATUS(EFIAPI *)(CHAR16 *VariableName, EFI_GUID *VendorGuid,
                                              UINT32 Attributes, UINTN DataSize, void *Data);

// The order of the slots is the contract with the firmware. The header takes 0x18 bytes and each
// slot 4, so the four time services fill 0x18 to 0x27 and SetVirtualAddressMap follows at 0x28.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *GetTime;
  void *SetTime;
  void *GetWakeupTime;
  void *SetWakeupTime;
  // Valid only after ExitBootServices, and only once per boot, so the map has to be complete when
  // it is passed.
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  void *ConvertPointer;
  // DataSize goes both ways: the buffer's capacity on entry, the variable's size on return, also
  // with EFI_BUFFER_TOO_SMALL.
  EFI_GET_VARIABLE GetVariable;
  void *GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  void *GetNextHighMonotonicCount;
  void *ResetSystem;
  void *UpdateCapsule;
  void *QueryCapsuleCapabilities;
  void *QueryVariableInfo;
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 0x28, "");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 0x30, "");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 0x38, "");
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 0x50, "");
