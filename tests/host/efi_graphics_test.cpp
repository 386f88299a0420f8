// The graphics step of the UEFI stub against the fake firmware's graphics
// devices: the "video" grammar, the device and mode choice, the mode list and
// key wait, and the 64-byte framebuffer record the kernel reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "firmware/firmware.h"
#include "graphics/graphics.h"
#include "stub_state.h"

namespace {

using mode_info = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

// Red is in the lowest byte: the record is expected to give red shift 0, green 8 and blue 16. In
// bgr red and blue change places.
constexpr EFI_GRAPHICS_PIXEL_FORMAT rgb = PixelRedGreenBlueReserved8BitPerColor;
constexpr EFI_GRAPHICS_PIXEL_FORMAT bgr = PixelBlueGreenRedReserved8BitPerColor;
constexpr EFI_GRAPHICS_PIXEL_FORMAT bit_mask = PixelBitMask;
// Such a mode offers block transfers but no linear framebuffer, so the tests expect it to be
// refused wherever a mode or a device is chosen.
constexpr EFI_GRAPHICS_PIXEL_FORMAT blt_only = PixelBltOnly;
// The masks cover bits 0 to 15 without a gap, so the depth is 16; masks_888 covers bits 0 to 23
// and gives 24.
constexpr EFI_PIXEL_BITMASK masks_565 = {0xF800, 0x07E0, 0x001F, 0};
constexpr EFI_PIXEL_BITMASK masks_888 = {0xFF0000, 0x00FF00, 0x0000FF, 0};
// Fits in 32 bits, so records built on it have flags 1 and no high base bits.
constexpr uint64_t fb_base = 0x80000000;

mode_info mode(uint32_t width, uint32_t height, EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks = {},
               uint32_t pixels_per_line = 0) {
  // Value initialization zeroes the members that are not set below.
  mode_info m{};
  m.HorizontalResolution = width;
  m.VerticalResolution = height;
  m.PixelFormat = format;
  m.PixelInformation = masks;
  // A stride of 0 stands for "same as the width". Rows that need padding at the end of a line pass
  // a larger number, such as 832 for width 800.
  m.PixelsPerScanLine = pixels_per_line == 0 ? width : pixels_per_line;
  return m;
}

// Lets the tables hold format numbers that no enumerator names, such as -1 or 9.
EFI_GRAPHICS_PIXEL_FORMAT format_value(int32_t v) { return static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(v); }

void expect_graphics_services(fake_firmware &fw) {
  // Names the services the step may use. Tests that print the mode list add the event services
  // with a further call to fw.expect.
  fw.expect({service::allocate_pool, service::free_pool, service::locate_handle, service::handle_protocol,
             service::query_mode, service::set_mode, service::install_configuration_table});
}

UINTN probe_graphics_handles() {
  UINTN size = 0;
  EFI_GUID guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  // A zero size with a null buffer asks for the needed number of bytes. LocateHandle answers this
  // way only if a handle carries the protocol, so a device has to be added first.
  EXPECT_EQ(boot_services()->LocateHandle(ByProtocol, &guid, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  return size;
}

struct graphics_result {
  EFI_STATUS status;
  // Null only when the table could not be created. After a failed selection it still points at the
  // live record, which the caller has to drop.
  framebuffer_record *record;
};

// What the boot sequence does with the graphics step: probe, create, select.
graphics_result run_graphics_step() {
  // This order fixes the call numbers used for injected failures: the probe is LocateHandle call
  // 1, the record is allocation 1, and the step's own handle buffer is allocation 2.
  const UINTN size = probe_graphics_handles();
  framebuffer_record *record = create_framebuffer_table();
  EXPECT_NE(record, nullptr);
  // EXPECT_NE does not leave the function, so this return keeps a null record away from the
  // selection.
  if (record == nullptr) return {EFI_OUT_OF_RESOURCES, nullptr};
  return {select_graphics_mode_and_describe(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size), record};
}

// Everything the step took from the pool but the record is given back: the
// handle buffer and every mode information QueryMode handed out.
void expect_only_the_record_live(const fake_firmware &fw, const framebuffer_record *record) {
  const auto live = fw.live_pool();
  // The assertion guards live[0] below. It returns from this helper alone; the calling test
  // carries on.
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->address, record);
  // Memory of this type outlives ExitBootServices until the operating system reclaims it, so the
  // kernel can still read the record.
  EXPECT_EQ(live[0]->type, EfiACPIReclaimMemory);
  EXPECT_EQ(live[0]->size, 64u);
}

// Collects the mode numbers in call order, so an empty result shows that SetMode was not called.
std::vector<uint32_t> set_mode_calls(const fake_firmware &fw) {
  std::vector<uint32_t> modes;
  for (const auto &c : fw.log) {
    if (c.which == service::set_mode) modes.push_back(static_cast<uint32_t>(c.argument));
  }
  return modes;
}

// The parsed request, the message threshold and the exit flag are globals. They are reset on both
// sides, so that no test here inherits them or leaves them to tests outside the fixture.
class Graphics : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_state(); }
  void TearDown() override { reset_stub_state(); }
};

// ---------------------------------------------------------------------------
// The record's bytes.

TEST_F(Graphics, RecordBytesOfAFramebufferAbove4GiB) {
  fake_firmware fw;
  expect_graphics_services(fw);
  // The 832-pixel line is wider than the 800 visible pixels, and the base does not fit in 32 bits.
  // The stride arithmetic and both base halves are exercised at once.
  fw.add_graphics_device({mode(800, 600, bgr, {}, 832)}, 0, {0x0000000123456000ull}, true);
  const graphics_result r = run_graphics_step();
  ASSERT_EQ(r.status, EFI_SUCCESS);

  // Starts as zeros, so bytes that are not filled in below are required to be zero in the record
  // too.
  uint8_t expected[64] = {};
  expected[0x0f] = 0x70;
  // Writes byte by byte, low byte first, because fields such as those at 0x36 and 0x3a are not
  // aligned for their size.
  const auto put16 = [&](size_t at, uint16_t v) {
    expected[at] = v & 0xFF;
    expected[at + 1] = v >> 8;
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) expected[at + i] = (v >> (8 * i)) & 0xFF;
  };
  put16(0x12, 800);
  put16(0x14, 600);
  put16(0x16, 32);
  // The base 0x123456000 is split: the low 32 bits are 0x23456000, and the remaining 1 goes to
  // offset 0x3a.
  put32(0x18, 0x23456000);
  // The size counts whole lines including their padding: 832 * 4 * 600 = 1996800 bytes, not 800 *
  // 4 * 600.
  put32(0x1c, 832 * 4 * 600);
  put16(0x24, 832 * 4);
  const uint8_t components[8] = {8, 16, 8, 8, 8, 0, 8, 24};  // red, green, blue, spare: width, shift
  memcpy(expected + 0x26, components, sizeof components);
  put16(0x32, 1);
  put32(0x36, 3);  // always, and the high base bits are in use
  put32(0x3a, 0x00000001);
  EXPECT_EQ(0, memcmp(r.record, expected, sizeof expected));
  // Repeats the comparison one byte at a time, so a failure names the offset.
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(r.record)[i], expected[i]) << "byte 0x" << std::hex << i;
  }
  // Filling in the record must not disturb its registration: the table lookup still has to return
  // the same address.
  EXPECT_EQ(lookup_config_table_by_guid(framebuffer_table_guid), r.record);
  expect_only_the_record_live(fw, r.record);
  EXPECT_EQ(fw.console(), "");
}

TEST_F(Graphics, FramebufferBelow4GiBHasNoHighBits) {
  fake_firmware fw;
  expect_graphics_services(fw);
  // Only 4096 bytes remain below 4 GiB, so the frame itself crosses the limit. The flag must
  // depend on the base address and not on where the frame ends.
  fw.add_graphics_device({mode(640, 480, rgb)}, 0, {0xFFFFF000ull}, false);
  const graphics_result r = run_graphics_step();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.record->base_low, 0xFFFFF000u);
  EXPECT_EQ(r.record->base_high, 0u);
  EXPECT_EQ(r.record->flags, 1u);
  const auto *bytes = reinterpret_cast<const uint8_t *>(r.record);
  EXPECT_EQ(bytes[0x36], 1);
  // Covers the upper three bytes of the flags and the four bytes of the high base.
  for (size_t i = 0x37; i < 0x3e; ++i) EXPECT_EQ(bytes[i], 0) << "byte 0x" << std::hex << i;
}

// ---------------------------------------------------------------------------
// Pixel formats: what the record says about the current mode's pixels.

struct format_case {
  const char *name;
  mode_info info;
  // Width has no column of its own: it is checked against the low 16 bits of the mode's horizontal
  // resolution.
  uint16_t bits_per_pixel, bytes_per_line, height;
  uint8_t components[8];  // red, green, blue, spare: width, shift
  // Product of the stored 16-bit line length and the height, so it follows a cut line length.
  uint32_t frame_bytes;
};

// For bit masks the record's depth is the sum of the four component widths: 12 + 3 + 0 + 4 = 19 in
// the row with holes. In the row of cut fields, 20000 pixels make 80000 bytes, stored as 80000 -
// 65536 = 14464, and the frame is 14464 * 600 bytes.
TEST_F(Graphics, EveryPixelFormatIsDescribed) {
  const format_case cases[] = {
      {"rgb, stride above width", mode(1024, 768, rgb, {}, 1032), 32, 4128, 768, {8, 0, 8, 8, 8, 16, 8, 24},
       4128u * 768},
      {"bgr", mode(800, 600, bgr), 32, 3200, 600, {8, 16, 8, 8, 8, 0, 8, 24}, 3200u * 600},
      {"another format value reads as bgr", mode(800, 600, format_value(-1)), 32, 3200, 600,
       {8, 16, 8, 8, 8, 0, 8, 24}, 3200u * 600},
      {"bit mask 565", mode(640, 480, bit_mask, masks_565, 648), 16, 1296, 480, {5, 11, 6, 5, 5, 0, 0, 0},
       1296u * 480},
      {"bit mask x888", mode(640, 480, bit_mask, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), 32, 2560, 480,
       {8, 16, 8, 8, 8, 0, 8, 24}, 2560u * 480},
      // Holes count: red bits 0-3 and 8-11, green 16 and 18; blue empty.
      // 19 bits of 100 pixels are 237.5 bytes: the line is 237.
      {"bit masks with holes and an empty one", mode(100, 10, bit_mask, {0x0F0F, 0x50000, 0, 0xF0000000}), 19,
       237, 10, {12, 0, 3, 16, 0, 0, 4, 28}, 2370},
      {"all masks empty", mode(320, 200, bit_mask, {0, 0, 0, 0}), 0, 0, 200, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      // Width, height and the line length keep their low 16 bits, and the
      // frame size is made of those.
      {"16-bit fields cut", mode(0x10005, 600, rgb, {}, 20000), 32, static_cast<uint16_t>(80000), 600,
       {8, 0, 8, 8, 8, 16, 8, 24}, static_cast<uint16_t>(80000) * 600u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test body, so the fixture's reset does not run between them and has to
    // be done by hand.
    reset_stub_state();
    fake_firmware fw;
    expect_graphics_services(fw);
    fw.add_graphics_device({c.info}, 0, {fb_base}, true);
    const graphics_result r = run_graphics_step();
    ASSERT_EQ(r.status, EFI_SUCCESS);
    // A width of 0x10005 is stored as 5.
    EXPECT_EQ(r.record->width, static_cast<uint16_t>(c.info.HorizontalResolution));
    EXPECT_EQ(r.record->height, c.height);
    EXPECT_EQ(r.record->bits_per_pixel, c.bits_per_pixel);
    EXPECT_EQ(r.record->bytes_per_line, c.bytes_per_line);
    EXPECT_EQ(r.record->frame_bytes, c.frame_bytes);
    const uint8_t got[8] = {r.record->red_width,   r.record->red_shift,  r.record->green_width,
                            r.record->green_shift, r.record->blue_width, r.record->blue_shift,
                            r.record->spare_width, r.record->spare_shift};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.components[i]) << "component byte " << i;
    EXPECT_EQ(r.record->type_tag, 0x70);
    EXPECT_EQ(r.record->fixed_one, 1);
    EXPECT_EQ(r.record->flags, 1u);
    expect_only_the_record_live(fw, r.record);
  }
}

// The position is the lowest set bit, and the width runs from there to the highest set bit, holes
// included. 0x101 has bits 0 and 8, hence width 9. An empty mask gives 0 for both.
TEST(GraphicsMasks, PositionAndWidth) {
  const struct {
    uint32_t mask;
    uint8_t position, width;
  } cases[] = {{0, 0, 0},          {1, 0, 1},          {0x80000000, 31, 1}, {0xFFFFFFFF, 0, 32},
               {0xF0, 4, 4},       {0x101, 0, 9},      {0x80000001, 0, 32}, {0x07E0, 5, 6},
               {0x40000000, 30, 1}};
  for (const auto &c : cases) {
    // The starting value 0xEE shows whether both outputs are written, also for an empty mask.
    uint8_t position = 0xEE, width = 0xEE;
    mask_to_position_and_width(c.mask, &position, &width);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(width, c.width) << std::hex << c.mask;
  }
}

TEST(GraphicsMasks, DepthFromFormat) {
  EXPECT_EQ(pixel_depth_from_format(bit_mask, masks_565), 16);
  EXPECT_EQ(pixel_depth_from_format(bit_mask, masks_888), 24);
  EXPECT_EQ(pixel_depth_from_format(bit_mask, {0, 0, 0, 0}), 0);
  // This depth is the span from the lowest to the highest bit of the masks taken together: bits 0
  // and 31 give 32. The record instead adds up the component widths, which would be 2 here.
  EXPECT_EQ(pixel_depth_from_format(bit_mask, {0x1, 0, 0, 0x80000000}), 32);
  // Bits 4 and 5 make a depth of 2: the unused bits below them do not count.
  EXPECT_EQ(pixel_depth_from_format(bit_mask, {0, 0x30, 0, 0}), 2);
  // Other formats are four bytes a pixel, whatever their masks say.
  EXPECT_EQ(pixel_depth_from_format(rgb, masks_565), 32);
  EXPECT_EQ(pixel_depth_from_format(bgr, {}), 32);
  EXPECT_EQ(pixel_depth_from_format(blt_only, {}), 32);
  EXPECT_EQ(pixel_depth_from_format(format_value(-7), masks_565), 32);
}

// ---------------------------------------------------------------------------
// The "video=efifb:" grammar.

TEST(GraphicsText, HasPrefix) {
  EXPECT_EQ(text_has_prefix("efifb:list", "efifb:"), 1);
  EXPECT_EQ(text_has_prefix("efifb:", "efifb:"), 1);
  // The text ends inside the prefix, so the comparison has to stop at its terminator.
  EXPECT_EQ(text_has_prefix("efifb", "efifb:"), 0);
  EXPECT_EQ(text_has_prefix("EFIFB:list", "efifb:"), 0);
  EXPECT_EQ(text_has_prefix("anything", ""), 1);
  EXPECT_EQ(text_has_prefix("", ""), 1);
  EXPECT_EQ(text_has_prefix("", "a"), 0);
  // The byte is above 0x7F, where plain char may be negative; it must still compare equal to
  // itself.
  EXPECT_EQ(text_has_prefix("\xe9x", "\xe9"), 1);
}

// Every field starts from a value no token writes, so a field a token must
// leave alone shows when it is written.
constexpr graphics_mode_request untouched = {static_cast<graphics_request_kind>(9), 0xAAAA, 0xBBBB, 77, 99};

struct parse_case {
  const char *text;
  graphics_mode_request expected;
};

// A mode token writes the kind and the number alone. The height, format and depth keep what was
// there before.
graphics_mode_request with_mode(uint32_t n) {
  graphics_mode_request r = untouched;
  r.kind = request_mode_number;
  r.mode_or_width = n;
  return r;
}

// A resolution token writes all five fields. Without a suffix the format is -1 and the depth 0, so
// an earlier token's suffix cannot linger.
graphics_mode_request with_resolution(uint32_t w, uint32_t h, int32_t format, uint8_t depth) {
  return {request_resolution, w, h, format, depth};
}

// "auto" and "list" change the kind and leave the other four fields as they were.
graphics_mode_request with_kind(graphics_request_kind kind) {
  graphics_mode_request r = untouched;
  r.kind = kind;
  return r;
}

// Tokens are separated by commas and taken in turn. A token that does not match in full is skipped
// without touching the request, and empty tokens are ignored. Fields left by an earlier token
// stay: "1024x768,mode=2" ends as mode 2 with height 768.
TEST_F(Graphics, EveryGrammarRowAndSkip) {
  // Mode numbers accept the prefixes 0x and 0, so 010 is 8 and 08 is refused, while resolutions
  // are decimal, so 0800 is 800. Large numbers wrap: 4294967298 becomes 2 in 32 bits, and a depth
  // of 280 becomes 24 in 8 bits.
  const parse_case cases[] = {
      {"", untouched},
      {"mode=3", with_mode(3)},
      {"mode=", with_mode(0)},
      {"mode=0x10", with_mode(16)},
      {"mode=0X1f", with_mode(31)},
      {"mode=010", with_mode(8)},
      {"mode=08", untouched},
      {"mode=0x", untouched},
      {"mode=3x", untouched},
      {"mode=-1", untouched},
      {"mode= 3", untouched},
      {"mode=4294967298", with_mode(2)},
      {"MODE=3", untouched},
      {"1024x768", with_resolution(1024, 768, -1, 0)},
      {"1024x768-rgb", with_resolution(1024, 768, 0, 0)},
      {"1024x768-bgr", with_resolution(1024, 768, 1, 0)},
      {"1024x768-24", with_resolution(1024, 768, -1, 24)},
      {"1024x768-280", with_resolution(1024, 768, -1, 24)},
      {"4294968320x768", with_resolution(1024, 768, -1, 0)},
      {"0800x0600", with_resolution(800, 600, -1, 0)},
      {"1024X768", untouched},
      {"1024x768-RGB", untouched},
      {"1024x768-rgbx", untouched},
      {"1024x768-", untouched},
      {"1024x768-24a", untouched},
      {"1024x768x", untouched},
      {"1024x768 ", untouched},
      {"x768", untouched},
      {"1024x", untouched},
      {"1024xa", untouched},
      {"1024", untouched},
      {"-1024x768", untouched},
      {"auto", with_kind(request_auto)},
      {"list", with_kind(request_list)},
      {"autox", untouched},
      {"Auto", untouched},
      {"lis", untouched},
      {"list ", untouched},
      {",,auto", with_kind(request_auto)},
      {"auto,", with_kind(request_auto)},
      {"auto,list", with_kind(request_list)},
      {"list,bogus", with_kind(request_list)},
      {"bogus,mode=2,,", with_mode(2)},
      {"1024x768,mode=2", {request_mode_number, 2, 768, -1, 0}},
      {"mode=2,800x600-bgr", with_resolution(800, 600, 1, 0)},
      {"800x600-16,auto", {request_auto, 800, 600, -1, 16}},
      {",", untouched},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Set again for each row, since the parser adds to the global request and does not clear it
    // first.
    graphics_request = untouched;
    parse_framebuffer_option(c.text);
    EXPECT_EQ(graphics_request.kind, c.expected.kind);
    EXPECT_EQ(graphics_request.mode_or_width, c.expected.mode_or_width);
    EXPECT_EQ(graphics_request.height, c.expected.height);
    EXPECT_EQ(graphics_request.pixel_format, c.expected.pixel_format);
    EXPECT_EQ(graphics_request.depth, c.expected.depth);
  }
}

TEST_F(Graphics, RequestStartsEmptyAndTheLastAcceptedTokenOfAnyOptionWins) {
  EXPECT_EQ(graphics_request.kind, request_none);
  parse_framebuffer_option("mode=1");
  // Neither a rejected token nor an empty option may clear the mode chosen by the option before
  // it.
  parse_framebuffer_option("bogus");
  parse_framebuffer_option("");
  EXPECT_EQ(graphics_request.kind, request_mode_number);
  EXPECT_EQ(graphics_request.mode_or_width, 1u);
  parse_framebuffer_option("auto");
  EXPECT_EQ(graphics_request.kind, request_auto);
}

// ---------------------------------------------------------------------------
// Choosing the device.

TEST_F(Graphics, TheConsoleDeviceWinsAmongUsableOnes) {
  struct device {
    mode_info current;
    bool console_out;
  };
  const struct {
    const char *name;
    std::vector<device> devices;
    uint32_t chosen_width;  // 0: none usable
  } cases[] = {
      {"usable, then usable on the console", {{mode(640, 480, rgb), false}, {mode(800, 600, rgb), true}}, 800},
      {"unusable on the console, then usable", {{mode(640, 480, blt_only), true}, {mode(800, 600, rgb), false}},
       800},
      {"two usable, neither on the console", {{mode(640, 480, rgb), false}, {mode(800, 600, rgb), false}}, 640},
      {"a bit-mask device is usable", {{mode(1024, 768, bit_mask, masks_565), false}}, 1024},
      {"usable first, console later, unusable between",
       {{mode(320, 200, bgr), false}, {mode(640, 480, format_value(4)), false}, {mode(800, 600, rgb), true}},
       800},
      {"nothing usable", {{mode(640, 480, blt_only), true}, {mode(800, 600, format_value(9)), false}}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_stub_state();
    fake_firmware fw;
    expect_graphics_services(fw);
    // Each device has a single mode, number 0, which is also its current one.
    for (const auto &d : c.devices) fw.add_graphics_device({d.current}, 0, {fb_base}, d.console_out);
    const graphics_result r = run_graphics_step();
    if (c.chosen_width == 0) {
      EXPECT_EQ(r.status, EFI_NOT_FOUND);
      // The selection reports the failure but leaves the record published, so the test withdraws
      // it as the boot step would.
      drop_framebuffer_table(r.record);
      EXPECT_TRUE(fw.live_pool().empty());
      EXPECT_EQ(lookup_config_table_by_guid(framebuffer_table_guid), nullptr);
    } else {
      ASSERT_EQ(r.status, EFI_SUCCESS);
      EXPECT_EQ(r.record->width, c.chosen_width);
      expect_only_the_record_live(fw, r.record);
    }
    EXPECT_EQ(fw.call_count(service::query_mode), 0u) << "the device choice reads the current mode only";
    EXPECT_EQ(fw.console(), "");
  }
}

// All three devices are on the console, so nothing but the failures themselves can explain a width
// of 800.
TEST_F(Graphics, AHandleWithoutItsInterfaceOrWithoutModeInformationIsPassedOver) {
  fake_firmware fw;
  expect_graphics_services(fw);
  fw.add_graphics_device({mode(640, 480, rgb)}, 5, {fb_base}, true);  // no current mode: Info is NULL
  fw.add_graphics_device({mode(320, 200, rgb)}, 0, {fb_base}, true);
  fw.add_graphics_device({mode(800, 600, rgb)}, 0, {fb_base}, true);
  // The second device's HandleProtocol (the first call after the first
  // device's one) fails.
  fw.fail_call(service::handle_protocol, 2, EFI_UNSUPPORTED);
  const graphics_result r = run_graphics_step();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.record->width, 800);
}

// A firmware may answer success with nothing behind it; each such handle is
// passed over as one without the protocol.
TEST_F(Graphics, AnInterfaceOrModeThatComesBackNullIsPassedOver) {
  const struct {
    const char *name;
    std::function<void(fake_firmware &)> arrange;  // ahead of a usable 800x600 device
    bool usable_follows;
  } cases[] = {
      {"no interface on the console's handle",
       [](fake_firmware &fw) {
         // The console protocol only marks a handle, so its null interface is normal. The null
         // graphics interface is what has to be noticed before it is used.
         const EFI_HANDLE h = fw.add_handle();
         fw.add_protocol(h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr);
         fw.add_protocol(h, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
       },
       true},
      {"no mode structure",
       [](fake_firmware &fw) {
         fw.add_graphics_device({mode(640, 480, rgb)}, 0, {fb_base}, true)->protocol.Mode = nullptr;
       },
       true},
      {"only a handle without an interface",
       [](fake_firmware &fw) { fw.add_protocol(fw.add_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr); },
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_stub_state();
    fake_firmware fw;
    expect_graphics_services(fw);
    c.arrange(fw);
    // This device is not on the console, so it is reached as the first usable one.
    if (c.usable_follows) fw.add_graphics_device({mode(800, 600, rgb)}, 0, {fb_base}, false);
    const graphics_result r = run_graphics_step();
    if (c.usable_follows) {
      ASSERT_EQ(r.status, EFI_SUCCESS);
      EXPECT_EQ(r.record->width, 800);
    } else {
      EXPECT_EQ(r.status, EFI_NOT_FOUND);
    }
    // The record stays live after a failure as well: selection frees what it took itself and
    // leaves the record to its caller.
    expect_only_the_record_live(fw, r.record);
    EXPECT_EQ(fw.console(), "");
  }
}

// A LocateHandle that claims more handles than the buffer holds: only those
// in the buffer are looked at.
TEST_F(Graphics, OnlyTheHandlesInTheBufferAreWalked) {
  fake_firmware fw;
  expect_graphics_services(fw);
  // With both devices unusable no console lookup follows, so the walk should make exactly one
  // HandleProtocol call per handle, two in total.
  fw.add_graphics_device({mode(640, 480, blt_only)}, 0, {fb_base}, false);
  fw.add_graphics_device({mode(800, 600, blt_only)}, 0, {fb_base}, false);
  // The reported size exceeds the buffer by 8 bytes, room for two more 4-byte handles. Trusting it
  // would read past the end of the allocation.
  fw.size_beyond_buffer[service::locate_handle] = 8;
  const graphics_result r = run_graphics_step();
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  for (const auto &c : fw.log) {
    if (c.which != service::handle_protocol) continue;
    // The logged argument is the handle that was asked about; one the fake does not know must have
    // come from outside the buffer.
    EXPECT_NE(fw.handles.count(reinterpret_cast<EFI_HANDLE>(static_cast<uintptr_t>(c.argument))), 0u)
        << "HandleProtocol of a handle beyond the buffer";
  }
  EXPECT_EQ(fw.call_count(service::handle_protocol), 2u);
  expect_only_the_record_live(fw, r.record);
}

TEST_F(Graphics, TheHandleBufferIsLoaderDataOfTheProbedSize) {
  fake_firmware fw;
  expect_graphics_services(fw);
  fw.add_graphics_device({mode(640, 480, rgb)}, 0, {fb_base}, false);
  fw.add_graphics_device({mode(800, 600, rgb)}, 0, {fb_base}, false);
  const graphics_result r = run_graphics_step();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  std::vector<const fake_firmware::pool_block *> loader;
  for (const auto &b : fw.pool) {
    // The pool list keeps freed blocks as well, so the handle buffer can still be found after the
    // step has released it.
    if (b.type == EfiLoaderData) loader.push_back(&b);
  }
  ASSERT_EQ(loader.size(), 1u);
  // Two handles of 4 bytes each, the size given by the probe.
  EXPECT_EQ(loader[0]->size, 8u);
  EXPECT_FALSE(loader[0]->live);
}

TEST_F(Graphics, FailuresBeforeADeviceIsChosenFreeTheHandleBuffer) {
  const struct {
    // LocateHandle call 1 is the probe, so failing call 2 hits the step's own request, made after
    // its buffer was allocated.
    const char *name;
    std::function<void(fake_firmware &)> arrange;
    EFI_STATUS status;
  } cases[] = {
      // The record is the first allocation, the handle buffer the second.
      {"no pool for the handle buffer", [](fake_firmware &fw) { fw.fail_allocation(2); }, EFI_OUT_OF_RESOURCES},
      {"LocateHandle fails", [](fake_firmware &fw) { fw.fail_call(service::locate_handle, 2, EFI_NOT_READY); },
       EFI_NOT_READY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_stub_state();
    fake_firmware fw;
    expect_graphics_services(fw);
    fw.add_graphics_device({mode(640, 480, rgb)}, 0, {fb_base}, true);
    c.arrange(fw);
    const graphics_result r = run_graphics_step();
    EXPECT_EQ(r.status, c.status);
    expect_only_the_record_live(fw, r.record);
    EXPECT_EQ(fw.console(), "");
  }
}

TEST_F(Graphics, AHandleAddedAfterTheProbeMakesTheBufferTooSmall) {
  fake_firmware fw;
  expect_graphics_services(fw);
  fw.add_graphics_device({mode(640, 480, rgb)}, 0, {fb_base}, true);
  // The size is taken while one device exists. With the second one added, the list no longer fits,
  // and the status is expected to come back unchanged, with the buffer freed.
  const UINTN size = probe_graphics_handles();
  framebuffer_record *record = create_framebuffer_table();
  ASSERT_NE(record, nullptr);
  fw.add_graphics_device({mode(800, 600, rgb)}, 0, {fb_base}, false);
  EXPECT_EQ(select_graphics_mode_and_describe(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size),
            EFI_BUFFER_TOO_SMALL);
  expect_only_the_record_live(fw, record);
}

// ---------------------------------------------------------------------------
// Applying the request.

struct request_case {
  const char *video;     // the text after "efifb:"
  uint32_t described;    // the mode the record must describe
  const char *printed;   // the whole console output
  // The exact SetMode sequence; empty when the wanted mode is already current or the request
  // cannot be met.
  std::vector<uint32_t> set_modes;
};

// Runs each case on one device with the given modes, current mode and failing
// queries, and checks the described mode, the console and the SetMode calls.
void run_request_cases(const std::vector<mode_info> &modes, uint32_t current, std::set<uint32_t> failing_queries,
                       const std::vector<request_case> &cases) {
  for (const auto &c : cases) {
    SCOPED_TRACE(c.video);
    // The request is global, so without this an option from the previous case would still apply.
    reset_stub_state();
    fake_firmware fw;
    expect_graphics_services(fw);
    fake_firmware::graphics_device *d = fw.add_graphics_device(modes, current, {fb_base}, true);
    d->failing_queries = failing_queries;
    parse_framebuffer_option(c.video);
    const graphics_result r = run_graphics_step();
    // A request that cannot be met is not an error of the step: it prints a message, keeps the
    // current mode and succeeds. A failure here ends the helper, and the remaining cases do not
    // run.
    ASSERT_EQ(r.status, EFI_SUCCESS);
    const mode_info &m = modes[c.described];
    // Compares the device's own mode number, because two modes may share their size and depth.
    EXPECT_EQ(d->mode.Mode, c.described);
    EXPECT_EQ(r.record->width, m.HorizontalResolution);
    EXPECT_EQ(r.record->height, m.VerticalResolution);
    // The record adds up component widths and this function takes their span. They agree here
    // because the masks in these mode lists have no holes: 5 + 6 + 5 = 16 for masks_565.
    EXPECT_EQ(r.record->bits_per_pixel, pixel_depth_from_format(m.PixelFormat, m.PixelInformation));
    EXPECT_EQ(fw.console(), c.printed);
    EXPECT_EQ(set_mode_calls(fw), c.set_modes);
    expect_only_the_record_live(fw, r.record);
  }
}

TEST_F(Graphics, ModeNumberRequests) {
  // Five modes make 0 to 4 the valid numbers, so "mode=5" is the first one out of range. Mode 4 is
  // in range but its query fails, and mode 2 is readable but has no framebuffer: three different
  // messages. Asking for mode 1, the current one, needs no SetMode.
  const std::vector<mode_info> modes = {mode(640, 480, rgb), mode(800, 600, bgr), mode(1024, 768, blt_only),
                                        mode(1280, 1024, bit_mask, masks_565), mode(1920, 1080, rgb)};
  run_request_cases(modes, 1, {4},
                    {
                        {"", 1, "", {}},
                        {"mode=1", 1, "", {}},
                        {"mode=0", 0, "", {0}},
                        {"mode=3", 3, "", {3}},
                        {"mode=5", 1, "EFI stub: ERROR: Requested mode is invalid\n", {}},
                        {"mode=99", 1, "EFI stub: ERROR: Requested mode is invalid\n", {}},
                        {"mode=4", 1, "EFI stub: ERROR: Couldn't get mode information\n", {}},
                        {"mode=2", 1, "EFI stub: ERROR: Invalid PixelFormat\n", {}},
                    });
}

// QueryMode that succeeds without mode information counts as a failed query:
// in the number request and in the searches.
TEST_F(Graphics, AQueryWithoutInformationIsAFailedQuery) {
  // Mode 2 is the largest and the one asked for by number and by size, so each result shows what
  // happens when it cannot be read. "auto" falls back to 800x600.
  const std::vector<mode_info> modes = {mode(640, 480, rgb), mode(800, 600, bgr), mode(1024, 768, rgb)};
  const struct {
    const char *video;
    uint32_t described;
    const char *printed;
  } cases[] = {
      {"mode=2", 0, "EFI stub: ERROR: Couldn't get mode information\n"},
      {"1024x768", 0, "EFI stub: ERROR: Couldn't find requested mode\n"},
      {"auto", 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.video);
    reset_stub_state();
    fake_firmware fw;
    expect_graphics_services(fw);
    fake_firmware::graphics_device *d = fw.add_graphics_device(modes, 0, {fb_base}, true);
    d->queries_without_info = {2};
    parse_framebuffer_option(c.video);
    const graphics_result r = run_graphics_step();
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(d->mode.Mode, c.described);
    EXPECT_EQ(fw.console(), c.printed);
    expect_only_the_record_live(fw, r.record);
  }
}

// A request by number needs no search, so the other modes must not be queried.
TEST_F(Graphics, ModeNumberRequestQueriesOnlyThatMode) {
  fake_firmware fw;
  expect_graphics_services(fw);
  fw.add_graphics_device({mode(640, 480, rgb), mode(800, 600, rgb), mode(1024, 768, rgb)}, 0, {fb_base}, true);
  parse_framebuffer_option("mode=2");
  ASSERT_EQ(run_graphics_step().status, EFI_SUCCESS);
  std::vector<uint64_t> queried;
  for (const auto &c : fw.log) {
    if (c.which == service::query_mode) queried.push_back(c.argument);
  }
  EXPECT_EQ(queried, std::vector<uint64_t>{2});
}

TEST_F(Graphics, ResolutionRequests) {
  const std::vector<mode_info> modes = {
      mode(800, 600, rgb),                  // 0, current
      mode(1024, 768, blt_only),            // 1
      mode(1024, 768, bit_mask, masks_888),  // 2, depth 24
      mode(1024, 768, bgr),                 // 3
      mode(1024, 768, rgb),                 // 4
      mode(1280, 720, rgb),                 // 5, its query fails
      mode(800, 600, bgr),                  // 6
  };
  const char *not_found = "EFI stub: ERROR: Couldn't find requested mode\n";
  // The first usable match in mode order wins. "1024x768" passes over mode 1, which has no
  // framebuffer, and takes mode 2; "-32" skips that one for its depth of 24 and takes mode 3
  // before mode 4. "800x600" matches the current mode, so nothing is set. Width and height are not
  // interchangeable.
  run_request_cases(modes, 0, {5},
                    {
                        {"1024x768", 2, "", {2}},
                        {"1024x768-rgb", 4, "", {4}},
                        {"1024x768-bgr", 3, "", {3}},
                        {"1024x768-24", 2, "", {2}},
                        {"1024x768-280", 2, "", {2}},
                        {"1024x768-32", 3, "", {3}},
                        {"1024x768-16", 0, not_found, {}},
                        {"800x600", 0, "", {}},
                        {"800x600-32", 0, "", {}},
                        {"800x600-bgr", 6, "", {6}},
                        {"1280x720", 0, not_found, {}},
                        {"600x800", 0, not_found, {}},
                    });
}

// Size means area: 1024x768 and 768x1024 both have 786432 pixels and tie, while 800x600 has
// 480000. In the last run a 16-bit mode beats the current 32-bit one, because depth is compared
// only between equal areas.
TEST_F(Graphics, AutoPicksTheLargestThenTheDeepest) {
  // The depth-32 mode beats the depth-24 one of the same size.
  run_request_cases({mode(800, 600, rgb), mode(1024, 768, bit_mask, masks_888), mode(1024, 768, rgb)}, 0, {},
                    {{"auto", 2, "", {2}}});
  // Equal area and depth: the lower number; larger modes that cannot be
  // queried or used do not count.
  run_request_cases({mode(800, 600, rgb), mode(1024, 768, bgr), mode(768, 1024, rgb), mode(1920, 1080, blt_only),
                     mode(2048, 2048, rgb)},
                    0, {4}, {{"auto", 1, "", {1}}});
  // The current mode wins a complete tie.
  run_request_cases({mode(1024, 768, bgr), mode(800, 600, rgb), mode(768, 1024, rgb)}, 2, {},
                    {{"auto", 2, "", {}}});
  // Greater area wins over greater depth.
  run_request_cases({mode(800, 600, rgb), mode(1024, 768, bit_mask, masks_565)}, 0, {}, {{"auto", 1, "", {1}}});
}

TEST_F(Graphics, AFailedSetModeLeavesTheCurrentModeDescribed) {
  fake_firmware fw;
  expect_graphics_services(fw);
  fake_firmware::graphics_device *d =
      fw.add_graphics_device({mode(640, 480, rgb), mode(800, 600, bgr)}, 1, {0x1000000, 0x2000000}, true);
  // Reading mode 0 still works, so the request passes its checks and fails at the last step.
  fw.fail_always(service::set_mode, EFI_UNSUPPORTED);
  message_threshold = message_threshold_quiet;  // errors show even so
  parse_framebuffer_option("mode=0");
  const graphics_result r = run_graphics_step();
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to set requested mode\n");
  EXPECT_EQ(d->mode.Mode, 1u);
  EXPECT_EQ(r.record->width, 800);
  // The bases are listed by mode number, so this one belongs to mode 1. With red shift 16, the bgr
  // order, it shows that no data of the refused mode got into the record.
  EXPECT_EQ(r.record->base_low, 0x2000000u);
  EXPECT_EQ(r.record->red_shift, 16);
}

// A device that reports no mode once SetMode has run has none to describe:
// no record, as for a device without a usable mode.
TEST_F(Graphics, ADeviceLeftWithoutAModeDescribesNothing) {
  fake_firmware fw;
  expect_graphics_services(fw);
  fake_firmware::graphics_device *d =
      fw.add_graphics_device({mode(640, 480, rgb), mode(800, 600, rgb)}, 0, {fb_base}, true);
  // The hook takes the mode structure away during SetMode, so the step has to read the pointer
  // again afterwards and not rely on its earlier check.
  fw.on_call = [d](service s) {
    if (s == service::set_mode) d->protocol.Mode = nullptr;
  };
  parse_framebuffer_option("mode=1");
  const graphics_result r = run_graphics_step();
  EXPECT_EQ(r.status, EFI_NOT_FOUND);
  EXPECT_EQ(set_mode_calls(fw), std::vector<uint32_t>{1});
  expect_only_the_record_live(fw, r.record);
  EXPECT_EQ(fw.console(), "");
}

TEST_F(Graphics, TheRecordFollowsTheModeSet) {
  fake_firmware fw;
  expect_graphics_services(fw);
  // The two modes differ in base, stride and depth, so a value kept from mode 0 would show. The
  // new line is 1040 pixels of 2 bytes, 2080 bytes.
  fw.add_graphics_device({mode(640, 480, rgb), mode(1024, 768, bit_mask, masks_565, 1040)}, 0,
                         {0x1000000, 0x9000000}, true);
  parse_framebuffer_option("1024x768");
  const graphics_result r = run_graphics_step();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.record->base_low, 0x9000000u);
  EXPECT_EQ(r.record->bytes_per_line, 2080);
  EXPECT_EQ(r.record->frame_bytes, 2080u * 768);
  EXPECT_EQ(r.record->bits_per_pixel, 16);
}

// ---------------------------------------------------------------------------
// The mode list and the key wait.

std::vector<mode_info> thirteen_modes() {
  // Modes 9 to 11 keep this filler. Thirteen modes reach two-digit numbers, which tests the
  // alignment of the number column.
  std::vector<mode_info> m(13, mode(640, 480, rgb));
  m[0] = mode(640, 480, rgb);
  m[1] = mode(800, 600, bgr);  // its query fails
  // Empty masks give depth 0, and the list prints nothing after the dash for it.
  m[2] = mode(320, 200, bit_mask, {0, 0, 0, 0});
  m[3] = mode(1024, 768, rgb);  // current
  m[4] = mode(1280, 1024, bit_mask, masks_888);
  m[5] = mode(800, 600, blt_only);
  // Formats 4 and -1 both print as "xxx", but only 4 is marked unusable: values below the
  // block-transfer format, negative ones included, are accepted.
  m[6] = mode(640, 400, format_value(4));
  m[7] = mode(640, 350, format_value(-1));
  m[8] = mode(1920, 1080, bgr);
  m[12] = mode(640, 480, bit_mask, masks_565);
  return m;
}

// Mode 1 has no line because its query fails, yet the range still counts it. Bit-mask modes show
// their depth instead of a format name, and the numbers are right-aligned in three columns.
const char *const thirteen_modes_listed =
    "Available graphics modes are 0-12\n"
    "  * = current mode\n"
    "  - = unusable mode\n"
    "Mode   0   : Resolution 640x480-rgb\n"
    "Mode   2   : Resolution 320x200-\n"
    "Mode   3 * : Resolution 1024x768-rgb\n"
    "Mode   4   : Resolution 1280x1024-24\n"
    "Mode   5  -: Resolution 800x600-blt\n"
    "Mode   6  -: Resolution 640x400-xxx\n"
    "Mode   7   : Resolution 640x350-xxx\n"
    "Mode   8   : Resolution 1920x1080-bgr\n"
    "Mode   9   : Resolution 640x480-rgb\n"
    "Mode  10   : Resolution 640x480-rgb\n"
    "Mode  11   : Resolution 640x480-rgb\n"
    "Mode  12   : Resolution 640x480-16\n"
    "\n"
    "Press any key to continue (or wait 10 seconds)\n";

struct list_run {
  EFI_STATUS status;
  framebuffer_record *record;
  fake_firmware::graphics_device *device;
};

// The caller arranges keys, the wait result and failures beforehand, as the whole step runs inside
// this call. Stall is permitted here, so tests check its call count themselves.
list_run run_list(fake_firmware &fw) {
  expect_graphics_services(fw);
  fw.expect({service::create_event, service::set_timer, service::wait_for_event, service::close_event,
             service::stall});
  fake_firmware::graphics_device *d = fw.add_graphics_device(thirteen_modes(), 3, {fb_base}, true);
  d->failing_queries = {1};
  parse_framebuffer_option("list");
  const graphics_result r = run_graphics_step();
  return {r.status, r.record, d};
}

TEST_F(Graphics, ListShowsEveryModeAndAKeyGoesOnAtOnce) {
  fake_firmware fw;
  fw.keys.push_back({0, u'x'});
  // The index counts within the list given to WaitForEvent: 0 is the key event and 1 the timer.
  fw.wait_index = 0;
  const list_run r = run_list(fw);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(fw.console(), thirteen_modes_listed);
  // The legend lines come as written, unleveled: no prefix at any threshold.
  EXPECT_EQ(fw.call_count(service::stall), 0u);
  EXPECT_TRUE(fw.keys.empty()) << "the key was read";
  ASSERT_EQ(fw.events.size(), 1u);
  EXPECT_EQ(fw.events[0]->type, EVT_TIMER);
  EXPECT_EQ(fw.events[0]->timer, 100000000u) << "10 seconds in 100-ns units";
  EXPECT_EQ(fw.events[0]->delay, TimerRelative);
  EXPECT_TRUE(fw.events[0]->closed);
  ASSERT_EQ(fw.waits.size(), 1u);
  // The order matters, because the returned index is the only thing that tells a key from a
  // timeout.
  EXPECT_EQ(fw.waits[0], (std::vector<EFI_EVENT>{fw.con_in.WaitForKey, fw.events[0]}));
  // The list keeps the mode and describes it.
  EXPECT_TRUE(set_mode_calls(fw).empty());
  EXPECT_EQ(r.record->width, 1024);
  expect_only_the_record_live(fw, r.record);
}

TEST_F(Graphics, ListPrintsEvenWhenQuiet) {
  fake_firmware fw;
  // Set after SetUp has reset the state; TearDown restores it. The list was asked for, so it is
  // expected in full even when quiet.
  message_threshold = message_threshold_quiet;
  fw.wait_index = 1;
  ASSERT_EQ(run_list(fw).status, EFI_SUCCESS);
  EXPECT_EQ(fw.console(), thirteen_modes_listed);
}

TEST_F(Graphics, ListWithoutAKeyGoesOnAfterTheTimeout) {
  fake_firmware fw;
  // A key is waiting although the timer is reported, so reading it here would show that the result
  // index was ignored.
  fw.keys.push_back({0, u'x'});
  fw.wait_index = 1;  // the timer
  const list_run r = run_list(fw);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(fw.console(), thirteen_modes_listed);
  EXPECT_EQ(fw.call_count(service::read_key_stroke), 0u);
  EXPECT_EQ(fw.call_count(service::stall), 0u);
  ASSERT_EQ(fw.events.size(), 1u);
  EXPECT_TRUE(fw.events[0]->closed);
}

TEST_F(Graphics, ListWithoutConsoleInputStallsTenSeconds) {
  // Three ways for the key wait to fail outright. A timeout is not one of them: it goes on without
  // a message or a further delay.
  const struct {
    const char *name;
    std::function<void(fake_firmware &)> arrange;
  } cases[] = {
      {"no console input", [](fake_firmware &fw) { fw.system_table.ConIn = nullptr; }},
      {"the key cannot be read", [](fake_firmware &fw) { fw.wait_index = 0; }},  // no key waiting
      {"the timer cannot be made",
       [](fake_firmware &fw) { fw.fail_always(service::create_event, EFI_OUT_OF_RESOURCES); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_stub_state();
    fake_firmware fw;
    c.arrange(fw);
    const list_run r = run_list(fw);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    // The error follows the complete list, whose prompt has been printed by the time the wait is
    // tried.
    EXPECT_EQ(fw.console(), std::string(thirteen_modes_listed) +
                                "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n");
    ASSERT_EQ(fw.call_count(service::stall), 1u);
    EXPECT_EQ(fw.log.back().which, service::free_pool) << "the stall comes before the handle buffer is freed";
    for (const auto &call : fw.log) {
      // Stall counts microseconds, so 10000000 is the promised 10 seconds.
      if (call.which == service::stall) EXPECT_EQ(call.argument, 10000000u);
    }
    // When the timer could not be made there are no events, and the loop checks nothing.
    for (const auto *e : fw.events) EXPECT_TRUE(e->closed);
    EXPECT_EQ(r.record->width, 1024);
    expect_only_the_record_live(fw, r.record);
  }
}

TEST_F(Graphics, ListOfThreeModesWithOneFailingQuery) {
  fake_firmware fw;
  expect_graphics_services(fw);
  fw.expect({service::create_event, service::set_timer, service::wait_for_event, service::close_event});
  fake_firmware::graphics_device *d =
      fw.add_graphics_device({mode(640, 480, rgb), mode(800, 600, rgb), mode(1024, 768, bgr)}, 0, {fb_base}, true);
  d->failing_queries = {1};
  fw.wait_index = 1;
  // The later token decides, so the modes are listed and "auto" sets nothing.
  parse_framebuffer_option("auto,list");
  ASSERT_EQ(run_graphics_step().status, EFI_SUCCESS);
  EXPECT_EQ(fw.console(),
            "Available graphics modes are 0-2\n  * = current mode\n  - = unusable mode\n"
            "Mode   0 * : Resolution 640x480-rgb\n"
            "Mode   2   : Resolution 1024x768-bgr\n"
            "\nPress any key to continue (or wait 10 seconds)\n");
  EXPECT_TRUE(set_mode_calls(fw).empty());
}

TEST_F(Graphics, KeyWaitClosesItsTimerOnEveryPath) {
  const struct {
    const char *name;
    std::function<void(fake_firmware &)> arrange;
    EFI_STATUS status;
    // Zero only when CreateEvent itself fails, since there is then no event to close. Once the
    // timer exists, later failures must close it too.
    uint32_t closes;
  } cases[] = {
      {"key", [](fake_firmware &fw) { fw.keys.push_back({0x17, 0}); }, EFI_SUCCESS, 1},
      {"timeout", [](fake_firmware &fw) { fw.wait_index = 1; }, EFI_TIMEOUT, 1},
      {"key event but no key", [](fake_firmware &) {}, EFI_NOT_READY, 1},
      {"CreateEvent fails", [](fake_firmware &fw) { fw.fail_call(service::create_event, 1, EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES, 0},
      {"SetTimer fails", [](fake_firmware &fw) { fw.fail_call(service::set_timer, 1, EFI_INVALID_PARAMETER); },
       EFI_INVALID_PARAMETER, 1},
      {"WaitForEvent fails", [](fake_firmware &fw) { fw.fail_call(service::wait_for_event, 1, EFI_UNSUPPORTED); },
       EFI_UNSUPPORTED, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fake_firmware fw;
    fw.expect({service::create_event, service::set_timer, service::wait_for_event, service::close_event});
    c.arrange(fw);
    EFI_INPUT_KEY key{};
    // The time is given in microseconds: 2500 of them are 25000 timer units of 100 ns.
    EXPECT_EQ(wait_key_with_timeout(2500, &key), c.status);
    EXPECT_EQ(fw.call_count(service::close_event), c.closes);
    for (const auto *e : fw.events) {
      EXPECT_TRUE(e->closed);
      EXPECT_EQ(e->type, EVT_TIMER);
    }
    if (c.status == EFI_SUCCESS) EXPECT_EQ(key.ScanCode, 0x17);
    for (const auto &call : fw.log) {
      if (call.which == service::set_timer) EXPECT_EQ(call.argument, 25000u) << "relative, in 100-ns units";
    }
  }
}

// Without console input there is no key event to wait on, so the function must give up before it
// creates a timer.
TEST_F(Graphics, KeyWaitWithoutConsoleInputCallsNothing) {
  fake_firmware fw;  // no event service expected
  fw.system_table.ConIn = nullptr;
  EFI_INPUT_KEY key{};
  EXPECT_EQ(wait_key_with_timeout(10000000, &key), EFI_UNSUPPORTED);
  EXPECT_TRUE(fw.log.empty());
}

TEST_F(Graphics, KeyWaitOfTheLongestTimeDoesNotWrap) {
  fake_firmware fw;
  fw.expect({service::create_event, service::set_timer, service::wait_for_event, service::close_event});
  fw.wait_index = 1;
  EFI_INPUT_KEY key{};
  EXPECT_EQ(wait_key_with_timeout(0xFFFFFFFF, &key), EFI_TIMEOUT);
  // The product is 42949672950 and needs 64 bits. Computed in 32 bits it would be 4294967286, a
  // wait of about 7 minutes instead of 71.
  EXPECT_EQ(fw.events[0]->timer, 0xFFFFFFFFull * 10);
}

// ---------------------------------------------------------------------------
// Publishing and withdrawing the record.

TEST_F(Graphics, CreatePublishesAZeroedReclaimableRecord) {
  fake_firmware fw;
  fw.expect({service::allocate_pool, service::install_configuration_table});
  framebuffer_record *record = create_framebuffer_table();
  ASSERT_NE(record, nullptr);
  const auto *block = fw.pool_block_at(record);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->type, EfiACPIReclaimMemory);
  EXPECT_EQ(block->size, 64u);
  // The record is visible through the table before a mode is described, so leftover pool contents
  // must not show in it.
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(record), reinterpret_cast<uint8_t *>(record) + 64),
            std::vector<uint8_t>(64, 0));
  EXPECT_EQ(fw.table(framebuffer_table_guid), record);
}

TEST_F(Graphics, CreateFailsCleanly) {
  {
    SCOPED_TRACE("no pool");
    fake_firmware fw;
    // Freeing is left off the list, as there is nothing to give back when the first allocation
    // fails.
    fw.expect({service::allocate_pool});
    fw.fail_allocation(1);
    EXPECT_EQ(create_framebuffer_table(), nullptr);
    EXPECT_TRUE(fw.config_tables.empty());
  }
  {
    SCOPED_TRACE("not installed");
    fake_firmware fw;
    fw.expect({service::allocate_pool, service::free_pool, service::install_configuration_table});
    fw.fail_call(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_table(), nullptr);
    // The record had been allocated when the installation failed, so creation has to free it
    // before returning null.
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_TRUE(fw.config_tables.empty());
  }
}

TEST_F(Graphics, DropWithdrawsThenFrees) {
  fake_firmware fw;
  fw.expect({service::allocate_pool, service::free_pool, service::install_configuration_table});
  int other = 0;
  const EFI_GUID other_guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // An unrelated table shows that the withdrawal removes its own entry and no other.
  fw.install_table(other_guid, &other);
  framebuffer_record *record = create_framebuffer_table();
  ASSERT_NE(record, nullptr);
  drop_framebuffer_table(record);
  EXPECT_EQ(fw.table(framebuffer_table_guid), nullptr);
  EXPECT_EQ(fw.table(other_guid), &other);
  EXPECT_TRUE(fw.live_pool().empty());
  // Guards the index size() - 2 used below.
  ASSERT_GE(fw.log.size(), 2u);
  // The entry goes first and the memory second; the other way round, the table would point at
  // freed memory for a while.
  EXPECT_EQ(fw.log[fw.log.size() - 2].which, service::install_configuration_table);
  EXPECT_EQ(fw.log[fw.log.size() - 2].argument, 0u) << "withdrawn with a NULL table";
  EXPECT_EQ(fw.log.back().which, service::free_pool);
}

TEST_F(Graphics, DropOfNothingCallsNothing) {
  fake_firmware fw;  // no service expected
  drop_framebuffer_table(nullptr);
  EXPECT_TRUE(fw.log.empty());
}

TEST_F(Graphics, ARecordThatCannotBeWithdrawnIsNotFreed) {
  {
    SCOPED_TRACE("after ExitBootServices was called");
    fake_firmware fw;
    fw.expect({service::allocate_pool, service::free_pool, service::install_configuration_table});
    framebuffer_record *record = create_framebuffer_table();
    ASSERT_NE(record, nullptr);
    // Boot services may no longer be called in this state, so the record can be neither withdrawn
    // nor freed and has to stay as it is.
    exit_boot_services_called = true;
    const size_t calls = fw.log.size();
    drop_framebuffer_table(record);
    EXPECT_EQ(fw.log.size(), calls) << "nothing may be called then";
    EXPECT_EQ(fw.table(framebuffer_table_guid), record);
    EXPECT_EQ(fw.live_pool().size(), 1u);
    // The flag is global and would otherwise make the next block return before it reaches the
    // refusal.
    exit_boot_services_called = false;
  }
  {
    SCOPED_TRACE("the firmware refuses");
    fake_firmware fw;
    fw.expect({service::allocate_pool, service::free_pool, service::install_configuration_table});
    framebuffer_record *record = create_framebuffer_table();
    ASSERT_NE(record, nullptr);
    // Call 1 was the installation inside create_framebuffer_table, so call 2 is the withdrawal.
    fw.fail_call(service::install_configuration_table, 2, EFI_OUT_OF_RESOURCES);
    drop_framebuffer_table(record);
    EXPECT_EQ(fw.table(framebuffer_table_guid), record);
    // Keeping the memory is deliberate: the table still points at it, and freeing it would leave
    // that pointer dangling.
    EXPECT_EQ(fw.live_pool().size(), 1u);
    EXPECT_EQ(fw.call_count(service::free_pool), 0u);
  }
}

// ---------------------------------------------------------------------------
// The graphics step as the boot runs it: probe, create, select, drop.

TEST_F(Graphics, WithoutGraphicsOutputTheStepOnlyProbes) {
  fake_firmware fw;
  fw.expect(service::locate_handle);  // nothing else may be called
  // With no device the probe finds no handle, so the step ends before it allocates or installs a
  // record.
  EXPECT_EQ(prepare_framebuffer_table(), nullptr);
  EXPECT_EQ(fw.log.size(), 1u);
  EXPECT_TRUE(fw.config_tables.empty());
  EXPECT_EQ(fw.console(), "");
}

// Goes through prepare_framebuffer_table, which does its own cleanup: a failure at whichever stage
// must end with no table entry and no live pool, unlike a bare selection, which leaves the record
// behind.
TEST_F(Graphics, TheStepLeavesARecordOnlyWhenItDescribesAMode) {
  const struct {
    const char *name;
    std::function<void(fake_firmware &)> arrange;
    bool published;
  } cases[] = {
      {"a usable device", [](fake_firmware &) {}, true},
      {"a probe that finds no handle list",
       [](fake_firmware &fw) { fw.fail_call(service::locate_handle, 1, EFI_INVALID_PARAMETER); }, false},
      {"no pool for the record", [](fake_firmware &fw) { fw.fail_allocation(1); }, false},
      {"the record cannot be installed",
       [](fake_firmware &fw) { fw.fail_call(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES); },
       false},
      {"no pool for the handle buffer", [](fake_firmware &fw) { fw.fail_allocation(2); }, false},
      {"the handle list fails", [](fake_firmware &fw) { fw.fail_call(service::locate_handle, 2, EFI_NOT_READY); },
       false},
      {"no usable device", [](fake_firmware &fw) { fw.graphics_devices[0]->current_info.PixelFormat = blt_only; },
       false},
      // The mode cannot be set: the current one is still described.
      {"SetMode fails", [](fake_firmware &fw) { fw.fail_always(service::set_mode, EFI_UNSUPPORTED); }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_stub_state();
    fake_firmware fw;
    expect_graphics_services(fw);
    fw.add_graphics_device({mode(640, 480, rgb), mode(800, 600, rgb)}, 0, {fb_base}, true);
    // Asks for a mode other than the current one, so that SetMode is reached and its failure can
    // be tested.
    parse_framebuffer_option("mode=1");
    // Comes after the device is added, because one case changes the format of graphics_devices[0].
    c.arrange(fw);
    framebuffer_record *record = prepare_framebuffer_table();
    if (c.published) {
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(fw.table(framebuffer_table_guid), record);
      EXPECT_EQ(record->type_tag, 0x70);
      expect_only_the_record_live(fw, record);
    } else {
      EXPECT_EQ(record, nullptr);
      EXPECT_EQ(fw.table(framebuffer_table_guid), nullptr);
      EXPECT_TRUE(fw.live_pool().empty());
    }
  }
}

}  // namespace
