// The graphics output protocol: a display's modes, the current one and its
// linear framebuffer. QueryMode and SetMode are called; Blt stays untyped so
// that no offset can move.
#pragma once

#include "firmware/efi_types.h"

constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}};

// Present on the handle the firmware's console output goes to; its interface
// carries nothing.
constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xD3B36F2C, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Read as a signed 32-bit number: a firmware may report values beyond the
// named ones.
enum EFI_GRAPHICS_PIXEL_FORMAT : int32_t {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  PixelBltOnly = 3,  // no framebuffer the kernel could draw into
  PixelFormatMax = 4,
};

struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};
static_assert(offsetof(EFI_PIXEL_BITMASK, GreenMask) == 4, "");
static_assert(offsetof(EFI_PIXEL_BITMASK, BlueMask) == 8, "");
static_assert(offsetof(EFI_PIXEL_BITMASK, ReservedMask) == 12, "");
static_assert(sizeof(EFI_PIXEL_BITMASK) == 16, "");

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;  // pixels
  UINT32 VerticalResolution;    // pixels
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;  // meaningful for PixelBitMask only
  UINT32 PixelsPerScanLine;            // the line stride, in pixels
};
static_assert(sizeof(EFI_GRAPHICS_PIXEL_FORMAT) == 4, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, Version) == 0x00, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, HorizontalResolution) == 0x04, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, VerticalResolution) == 0x08, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelFormat) == 0x0c, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelInformation) == 0x10, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION, PixelsPerScanLine) == 0x20, "");
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 0x24, "");

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;  // valid mode numbers are 0 to MaxMode - 1
  UINT32 Mode;     // the current mode
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;  // of the current mode
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;  // 64 bits even on a 32-bit machine
  UINTN FrameBufferSize;                 // bytes
};
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, MaxMode) == 0x00, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Mode) == 0x04, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 0x08, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo) == 0x0c, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 0x10, "u64 is 8-aligned");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 0x18, "");
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 0x20, "padded to the 8-byte alignment");

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

// The information of mode ModeNumber, in pool memory that the caller frees.
using EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE = EFI_STATUS(EFIAPI *)(
    EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
using EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE = EFI_STATUS(EFIAPI *)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                   UINT32 ModeNumber);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  void *Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, QueryMode) == 0x00, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode) == 0x04, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt) == 0x08, "");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 0x0c, "");
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL) == 0x10, "");
