// The boot services table. Every slot is kept so that no offset can move;
// the services the stub calls are typed, the others stay untyped pointers.
#pragma once

#include "firmware/device_path.h"
#include "firmware/efi_types.h"
#include "firmware/memory_types.h"

// Selects how LocateHandle filters handles. With ByProtocol the Protocol GUID decides and
// SearchKey is ignored.
enum EFI_LOCATE_SEARCH_TYPE : uint32_t {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

// How SetTimer reads TriggerTime: TimerRelative fires once after that delay, TimerPeriodic repeats
// at that interval, and TimerCancel ignores it. A one-second delay is 10,000,000 units.
enum EFI_TIMER_DELAY : uint32_t {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

// An event must be created with this type bit for SetTimer to accept it.
constexpr uint32_t EVT_TIMER = 0x80000000;
// WaitForEvent works only at this level; at a higher one it returns EFI_UNSUPPORTED.
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;

using EFI_EVENT_NOTIFY = void(EFIAPI *)(EFI_EVENT Event, void *Context);

// Memory.
using EFI_ALLOCATE_PAGES = EFI_STATUS(EFIAPI *)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                                UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
using EFI_FREE_PAGES = EFI_STATUS(EFIAPI *)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
using EFI_GET_MEMORY_MAP = EFI_STATUS(EFIAPI *)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                                UINTN *MapKey, UINTN *DescriptorSize,
                                                UINT32 *DescriptorVersion);
using EFI_ALLOCATE_POOL = EFI_STATUS(EFIAPI *)(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer);
using EFI_FREE_POOL = EFI_STATUS(EFIAPI *)(void *Buffer);

// Events and timers.
using EFI_CREATE_EVENT = EFI_STATUS(EFIAPI *)(UINT32 Type, EFI_TPL NotifyTpl,
                                              EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                                              EFI_EVENT *Event);
using EFI_SET_TIMER = EFI_STATUS(EFIAPI *)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                           UINT64 TriggerTime);  // 100 ns units
using EFI_WAIT_FOR_EVENT = EFI_STATUS(EFIAPI *)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
using EFI_CLOSE_EVENT = EFI_STATUS(EFIAPI *)(EFI_EVENT Event);

// Protocols and handles.
using EFI_HANDLE_PROTOCOL = EFI_STATUS(EFIAPI *)(EFI_HANDLE Handle, EFI_GUID *Protocol, void **Interface);
using EFI_LOCATE_HANDLE = EFI_STATUS(EFIAPI *)(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                               void *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
using EFI_LOCATE_DEVICE_PATH = EFI_STATUS(EFIAPI *)(EFI_GUID *Protocol,
                                                    EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                    EFI_HANDLE *Device);
using EFI_INSTALL_CONFIGURATION_TABLE = EFI_STATUS(EFIAPI *)(EFI_GUID *Guid, void *Table);
using EFI_LOCATE_PROTOCOL = EFI_STATUS(EFIAPI *)(EFI_GUID *Protocol, void *Registration, void **Interface);

// Image services and the rest.
using EFI_EXIT_BOOT_SERVICES = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, UINTN MapKey);
using EFI_STALL = EFI_STATUS(EFIAPI *)(UINTN Microseconds);
using EFI_DISCONNECT_CONTROLLER = EFI_STATUS(EFIAPI *)(EFI_HANDLE ControllerHandle,
                                                       EFI_HANDLE DriverImageHandle,
                                                       EFI_HANDLE ChildHandle);

// The firmware fills this table and the stub calls through it, so a slot is known by its position
// alone. Each slot after the header is one 4-byte pointer: slot n, counted from 0, lies at 0x18 +
// 4 * n. Giving an untyped slot its function type leaves the layout alone; adding, dropping or
// reordering slots sends calls to the wrong service.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  void *RaiseTPL;
  void *RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  // The firmware's descriptor stride may exceed sizeof(EFI_MEMORY_DESCRIPTOR), so a walk over the
  // map must step by the returned DescriptorSize.
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  void *SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  void *CheckEvent;
  void *InstallProtocolInterface;
  void *ReinstallProtocolInterface;
  void *UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Carries no service but takes up offset 0x5c; without it RegisterProtocolNotify and all slots
  // after it would slide down by 4.
  void *Reserved;
  void *RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  // Advances the caller's DevicePath pointer past the part it matched; open_volume_by_text_path
  // reads the file path from where it stops.
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  void *LoadImage;
  void *StartImage;
  void *Exit;
  void *UnloadImage;
  // MapKey must belong to the current memory map: an allocation or a free after GetMemoryMap can
  // make it stale, and the call then fails.
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  void *GetNextMonotonicCount;
  EFI_STALL Stall;
  void *SetWatchdogTimer;
  void *ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  void *OpenProtocol;
  void *CloseProtocol;
  void *OpenProtocolInformation;
  void *ProtocolsPerHandle;
  void *LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  void *InstallMultipleProtocolInterfaces;
  void *UninstallMultipleProtocolInterfaces;
  void *CalculateCrc32;
  void *CopyMem;
  void *SetMem;
  void *CreateEventEx;
};
// RaiseTPL and RestoreTPL fill 0x18 and 0x1c, which puts AllocatePages at 0x20.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 0x20, "");
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 0x28, "");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x30, "");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x34, "");
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x44, "");
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 0x58, "");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 0x64, "");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0x6c, "");
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 0x80, "");
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 0x88, "");
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 0x94, "");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0xac, "");
// 44 pointers of 4 bytes follow the 0x18-byte header: 0x18 + 0xb0 = 0xc8.
static_assert(sizeof(EFI_BOOT_SERVICES) == 0xc8, "");
