// Page operations and the kernel's placement against the strict fake
// firmware: which pages are asked for, which are given back, and what the
// ledger holds afterwards on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "firmware/firmware.h"
#include "firmware/memory_attribute.h"
#include "image_landmarks.h"
#include "memory/kernel_placement.h"
#include "memory/pages.h"
#include "stub_state.h"

namespace {

constexpr uint64_t mib = 0x100000;
constexpr uint64_t B = 0x40000000;  // a 2 MiB boundary
// Shared by the tests in which place_kernel_reserve fails: whatever the cause, the console shows
// this one line, and the returned status tells the causes apart.
constexpr char unable_message[] = "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n";

// Holds no fake firmware: each test builds its own, so that some can expect no service at all and
// others can use a new one for each case. The carried kernel's size and the message threshold are
// globals, hence the reset on both sides of a test.
class Placement : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_state(); }
  void TearDown() override { reset_stub_state(); }
};

// --- alloc_pages_below, give_back_pages -----------------------------------

struct below_case {
  uint32_t size;
  uint32_t maximum;
  uint64_t limit;  // what AllocatePages is given
  // The size rounded up to 4096-byte pages: 0x1001 bytes need 2.
  uint64_t pages;
};

class PagesBelow : public Placement, public ::testing::WithParamInterface<below_case> {};

TEST_P(PagesBelow, AsksForWholePagesUpToTheLastWholePage) {
  const below_case c = GetParam();
  fake_firmware fw;
  fw.expect(service::allocate_pages);
  // The limits reach up to 4 GiB, where the test has no memory to hand out. Only the recorded
  // request matters here, so the address that comes back is not checked.
  fw.fail_call(service::allocate_pages, 1, EFI_SUCCESS);  // granted without taking memory
  uint32_t address = 0x1234;
  EXPECT_EQ(alloc_pages_below(c.size, &address, c.maximum), EFI_SUCCESS);
  ASSERT_EQ(fw.page_allocations.size(), 1u);
  EXPECT_EQ(fw.page_allocations[0].type, AllocateMaxAddress);
  EXPECT_EQ(fw.page_allocations[0].memory_type, EfiLoaderData);
  EXPECT_EQ(fw.page_allocations[0].address, c.limit);
  EXPECT_EQ(fw.page_allocations[0].pages, c.pages);
}

// The limit is the last byte of the last page lying wholly at or below the maximum. 0x20000FFE
// cuts page 0x20000000 one byte short, so the limit falls back to 0x1FFFFFFF, while 0x20000FFF
// completes that page and stays as it is. In the last row, rounding the size in 32 bits would give
// 0xFFFFFFFF + 0xFFF = 0xFFE and so 0 pages; the right count is 0x100000.
INSTANTIATE_TEST_SUITE_P(Limits, PagesBelow,
                         ::testing::Values(below_case{0x200000, 0xFFFFFFFF, 0xFFFFFFFF, 512},
                                           below_case{1, 0x20000000, 0x1FFFFFFF, 1},
                                           below_case{0x1001, 0x20000FFE, 0x1FFFFFFF, 2},
                                           below_case{0x1000, 0x20000FFF, 0x20000FFF, 1},
                                           // the last page of the space: no wrap to 0 pages
                                           below_case{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x100000}));

TEST_F(Placement, PagesBelowStoresTheAddressOnlyOnSuccess) {
  fake_firmware fw;
  fw.expect(service::allocate_pages);
  // Eight pages, numbered 0 to 7. 0x1800 bytes take two of them, 6 and 7, so the block starts at
  // page 6.
  const uint64_t arena = fw.add_arena(8 * 4096);
  uint32_t address = 0x1234;
  ASSERT_EQ(alloc_pages_below(0x1800, &address, 0xFFFFFFFF), EFI_SUCCESS);
  EXPECT_EQ(address, arena + 6 * 4096);  // the fake allocates top down
  EXPECT_EQ(fw.live_pages(), 2u);

  fw.fail_call(service::allocate_pages, 2, EFI_NOT_FOUND);
  // Put back to a marker value, so that a store on the failing path would be seen.
  address = 0x1234;
  EXPECT_EQ(alloc_pages_below(0x1000, &address, 0xFFFFFFFF), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0x1234u);
}

TEST_F(Placement, GiveBackPagesFreesCoveringPagesAndSizeZeroCallsNothing) {
  fake_firmware fw;  // FreePages not expected: any call fails the test
  // Size 0 counts as success without a firmware call, so a caller can give back an empty range
  // without testing for it first.
  EXPECT_EQ(give_back_pages(0, 0x40000000), EFI_SUCCESS);
  EXPECT_TRUE(fw.log.empty());

  fw.expect_memory_services();
  const uint64_t arena = fw.add_arena(4 * 4096);
  EFI_PHYSICAL_ADDRESS a = arena;
  // Takes all four pages straight from the firmware, so the ledger has something to free. The call
  // below gives back 0x1001 bytes, rounded up to 2 pages, and the other 2 must stay allocated: a
  // free may cover part of a block.
  ASSERT_EQ(boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, 4, &a), EFI_SUCCESS);
  (void)give_back_pages(0x1001, static_cast<uint32_t>(arena));
  ASSERT_EQ(fw.page_frees.size(), 1u);
  EXPECT_EQ(fw.page_frees[0].pages, 2u);
  EXPECT_EQ(fw.live_pages(), 2u);
}

// --- alloc_first_fit_above -------------------------------------------------

struct fit_descriptor {
  EFI_MEMORY_TYPE type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute;
};

struct fit_case {
  const char *name;
  std::vector<fit_descriptor> map;
  uint32_t size;
  // The block's start is rounded up to this, or to a page when it is smaller: 16 acts as 0x1000.
  uint32_t alignment;
  // Lowest address the block may start at. A descriptor that begins below it is still usable from
  // here up, after rounding: 0x40001001 with an alignment of 0x10000 becomes 0x40010000.
  uint32_t minimum;
  EFI_STATUS status;
  uint64_t address;  // expected block (on success)
  uint32_t refused;  // AllocatePages calls the firmware refuses, from the first
};

class FirstFit : public Placement, public ::testing::WithParamInterface<fit_case> {};

TEST_P(FirstFit, TakesTheFirstFittingBlockInMapOrder) {
  const fit_case &c = GetParam();
  fake_firmware fw;
  fw.expect_memory_services();
  for (const auto &d : c.map) fw.add_descriptor(d.type, d.start, d.pages, d.attribute);
  // Failures are numbered from call 1, so refused = 1 turns down the first candidate and lets the
  // second through.
  for (uint32_t i = 1; i <= c.refused; ++i) fw.fail_call(service::allocate_pages, i, EFI_NOT_FOUND);
  // A marker the function must leave alone unless it succeeds; the failing cases check that it is
  // still there.
  uint32_t address = 0xDEAD0000;
  EXPECT_EQ(alloc_first_fit_above(c.size, c.alignment, &address, c.minimum), c.status);
  if (c.status == EFI_SUCCESS) {
    EXPECT_EQ(address, c.address);
    ASSERT_FALSE(fw.page_allocations.empty());
    const auto &last = fw.page_allocations.back();
    EXPECT_EQ(last.type, AllocateAddress);
    EXPECT_EQ(last.memory_type, EfiLoaderData);
    EXPECT_EQ(last.address, c.address);
    // The ull suffix makes the addition 64-bit, so a size near 4 GiB would not wrap while being
    // rounded up.
    EXPECT_EQ(last.pages, (c.size + 0xFFFull) >> 12);
    EXPECT_EQ(fw.live_pages(), last.pages);
  } else {
    EXPECT_EQ(address, 0xDEAD0000u);
    EXPECT_EQ(fw.live_pages(), 0u);
  }
  // One call for each refused candidate plus the one that is granted. Descriptors that are
  // unsuitable must be passed over without asking the firmware, so an extra call fails here.
  EXPECT_EQ(fw.call_count(service::allocate_pages), c.refused + (c.status == EFI_SUCCESS ? 1 : 0));
  EXPECT_TRUE(fw.live_pool().empty()) << "the snapshot is freed on every path";
  EXPECT_EQ(fw.console(), "") << "the first fit prints nothing";
}

// Attribute 0 means not hot-pluggable, which makes the region a candidate by type and attribute;
// only its place and size can still rule it out.
fit_descriptor conventional(uint64_t start, uint64_t pages) {
  return {EfiConventionalMemory, start, pages, 0};
}

// Map order decides, not address: 0x30000000 is taken before the lower 0x20000000. The whole block
// must lie below 4 GiB, so 0x200000 bytes at 0xFFF00000 do not fit however long the descriptor is,
// while the same size at 0xFFE00000 ends exactly at the boundary and does. Fit is judged after
// alignment: 0x40001000 rounds up to 0x40200000, past that region's end at 0x40101000. 0xFF pages
// are one short of 0x100000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFit,
    ::testing::Values(
        fit_case{"first_conventional_in_map_order",
                 {{EfiBootServicesData, 0x10000000, 0x10000, 0}, conventional(0x30000000, 0x100),
                  conventional(0x20000000, 0x10000)},
                 0x100000, 0x1000, 0, EFI_SUCCESS, 0x30000000, 0},
        fit_case{"hot_pluggable_skipped",
                 {{EfiConventionalMemory, 0x40000000, 0x40000, EFI_MEMORY_HOT_PLUGGABLE}, conventional(0x80000000, 0x400)},
                 0x400000, 0x1000, 0, EFI_SUCCESS, 0x80000000, 0},
        fit_case{"only_hot_pluggable", {{EfiConventionalMemory, 0x40000000, 0x40000, EFI_MEMORY_HOT_PLUGGABLE}},
                 0x400000, 0x1000, 0, EFI_NOT_FOUND, 0, 0},
        fit_case{"above_4_gib_skipped",
                 {conventional(0xFFF00000, 0x10000), conventional(0x100000000ull, 0x10000),
                  conventional(0x60000000, 0x1000)},
                 0x200000, 0x1000, 0, EFI_SUCCESS, 0x60000000, 0},
        // A nonsense start whose rounding would wrap the 64-bit space.
        fit_case{"wrapping_descriptor_skipped",
                 {conventional(0xFFFFFFFFFFFFF000ull, 1), conventional(0x40000000, 0x100)}, 0x1000, 0x1000, 0,
                 EFI_SUCCESS, 0x40000000, 0},
        fit_case{"ending_exactly_at_4_gib", {conventional(0xFFE00000, 0x200)}, 0x200000, 0x1000, 0, EFI_SUCCESS,
                 0xFFE00000, 0},
        fit_case{"refused_goes_on_to_the_next",
                 {conventional(0x40000000, 0x1000), conventional(0x50000000, 0x1000)}, 0x100000, 0x1000, 0,
                 EFI_SUCCESS, 0x50000000, 1},
        fit_case{"all_refused_is_not_found",
                 {conventional(0x40000000, 0x1000), conventional(0x50000000, 0x1000)}, 0x100000, 0x1000, 0,
                 EFI_NOT_FOUND, 0, 2},
        fit_case{"too_small_skipped", {conventional(0x40000000, 0xFF), conventional(0x50000000, 0x100)}, 0x100000,
                 0x1000, 0, EFI_SUCCESS, 0x50000000, 0},
        fit_case{"starts_below_minimum_used_from_minimum_rounded_up", {conventional(0x40000000, 0x10000)},
                 0x100000, 0x10000, 0x40001001, EFI_SUCCESS, 0x40010000, 0},
        fit_case{"exact_size_pushed_past_its_end_by_alignment",
                 {conventional(0x40001000, 0x100), conventional(0x50000000, 0x100)}, 0x100000, 0x200000, 0,
                 EFI_SUCCESS, 0x50000000, 0},
        fit_case{"alignment_below_a_page_is_a_page", {conventional(0x40001000, 0x100)}, 0x1000, 16, 0x40001801,
                 EFI_SUCCESS, 0x40002000, 0},
        fit_case{"nothing_fits", {conventional(0x40000000, 0x10)}, 0x100000, 0x1000, 0, EFI_NOT_FOUND, 0, 0}),
    [](const ::testing::TestParamInfo<fit_case> &i) { return std::string(i.param.name); });

TEST_F(Placement, FirstFitPassesOnTheSnapshotsFailure) {
  const struct {
    const char *name;
    // Changes the fake once its map has been filled in.
    std::function<void(fake_firmware &)> arrange;
    EFI_STATUS status;
  } cases[] = {
      {"no pool for the snapshot", [](fake_firmware &fw) { fw.fail_allocation(1); }, EFI_OUT_OF_RESOURCES},
      // Walked as claimed (nothing in it fits), the map would be read past
      // the snapshot's end.
      {"a map that claims more than its buffer",
       [](fake_firmware &fw) {
         // With its type changed, the only real descriptor cannot match. A walk by the claimed
         // size would then go on into the extra 4096 bytes, so the size must be checked against
         // the buffer first, and the result is EFI_LOAD_ERROR rather than EFI_NOT_FOUND.
         fw.map[0].type = EfiBootServicesData;
         fw.size_beyond_buffer[service::get_memory_map] = 4096;
       },
       EFI_LOAD_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case restarts the call numbering and drops the failures set up by the
    // case before.
    fake_firmware fw;
    fw.expect_memory_services();
    // Must come before arrange, since one of the cases edits map[0].
    fw.add_descriptor(EfiConventionalMemory, 0x40000000, 0x10000);
    c.arrange(fw);
    uint32_t address = 0;
    EXPECT_EQ(alloc_first_fit_above(0x1000, 0x1000, &address, 0), c.status);
    EXPECT_EQ(fw.call_count(service::allocate_pages), 0u);
    EXPECT_TRUE(fw.live_pool().empty());
  }
}

// --- place_kernel_reserve --------------------------------------------------

struct worked_case {
  uint64_t base;         // where the first fit lands
  // The 2 MiB boundary chosen for the kernel. It may lie below the allocated block, as long as the
  // reserve, which starts 0x3000 above it, does not.
  uint64_t kernel_base;
  uint64_t pages_below;  // freed below the reserve (0: no call)
  uint64_t pages_above;
  // Whether the line about free memory is printed. In the table that is the row where kernel_base
  // had to move above the start of the block.
  bool information;
};

class WorkedCases : public Placement, public ::testing::WithParamInterface<worked_case> {};

TEST_P(WorkedCases, KeepExactlyTheReserveOnA2MiBBoundary) {
  const worked_case c = GetParam();
  fake_firmware fw;
  fw.expect_memory_services();
  fw.add_descriptor(EfiConventionalMemory, c.base, 0x10000);
  // image_size starts at 7 so that the 0 expected below must have been written by the call.
  uint32_t image = 0, image_size = 7, reserve = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel_reserve(&image, &image_size, &reserve, &reserve_size), EFI_SUCCESS);
  EXPECT_EQ(image, c.kernel_base + 0x8000);
  EXPECT_EQ(image_size, 0u);
  EXPECT_EQ(reserve, c.kernel_base + 0x3000);
  EXPECT_EQ(reserve_size, 0x2000000u);

  ASSERT_EQ(fw.page_allocations.size(), 1u);
  // 32 MiB of reserve plus 2 MiB of slack, 8704 pages. The slack guarantees a fitting 2 MiB
  // boundary wherever the block starts, and afterwards it is given back, so the pages freed below
  // and above always add up to 512.
  EXPECT_EQ(fw.page_allocations[0].pages, 34 * mib / 4096);
  std::vector<std::pair<uint64_t, uint64_t>> frees;
  for (const auto &f : fw.page_frees) frees.push_back({f.address, f.pages});
  std::vector<std::pair<uint64_t, uint64_t>> expected;
  // When the reserve begins exactly at the block's start, there must be no FreePages call for the
  // empty part below it.
  if (c.pages_below != 0) expected.push_back({c.base, c.pages_below});
  expected.push_back({c.kernel_base + 0x3000 + 0x2000000, c.pages_above});
  EXPECT_EQ(frees, expected);
  // What stays is the reserve and nothing else.
  ASSERT_EQ(fw.pages.size(), 1u);
  // The ledger must hold one run of 0x2000 pages, 32 MiB, starting at the address reported to the
  // caller; a free that is off by a page would change its start or its length.
  EXPECT_EQ(fw.pages[0].address, reserve);
  EXPECT_EQ(fw.pages[0].pages, 0x2000u);
  EXPECT_TRUE(fw.live_pool().empty());

  char line[128];
  snprintf(line, sizeof line, "EFI stub: Free memory starts at 0x%llx, setting kernel_base to 0x%llx\n",
           static_cast<unsigned long long>(c.base), static_cast<unsigned long long>(c.kernel_base));
  EXPECT_EQ(fw.console(), c.information ? std::string(line) : std::string());
}

// From B, the reserve starts at B + 0x3000, leaving 3 pages below and 512 - 3 = 509 above. From B
// + 0x3000 it starts right at the block, so all 512 are above. From B + 0x4000 the reserve for B
// would start one page too low, so the base moves up to B + 0x200000 and the reserve to B +
// 0x203000: 511 pages below and 1 above.
INSTANTIATE_TEST_SUITE_P(Table, WorkedCases,
                         ::testing::Values(worked_case{B, B, 3, 509, false},
                                           worked_case{B + 0x3000, B, 0, 512, false},
                                           worked_case{B + 0x4000, B + 0x200000, 511, 1, true}));

TEST_F(Placement, DebugMessageNamesTheImageAndTheReserve) {
  message_threshold = message_threshold_debug;
  fake_firmware fw;
  fw.expect_memory_services();
  // Memory starting on the boundary itself keeps the free-memory line away, so the debug line is
  // the whole output.
  fw.add_descriptor(EfiConventionalMemory, B, 0x10000);
  uint32_t image = 0, image_size = 0, reserve = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel_reserve(&image, &image_size, &reserve, &reserve_size), EFI_SUCCESS);
  EXPECT_EQ(fw.console(), "EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\n");
}

TEST_F(Placement, ReserveEndingAt4GiBIsKeptWhole) {
  fake_firmware fw;
  fw.expect_memory_services();
  // The 34 MiB block starts at 0xFDE00000 and ends exactly at 4 GiB, an end that 32 bits cannot
  // hold. The reserve runs from 0xFDE03000 to 0xFFE03000, and the tail up to 4 GiB must be freed
  // without its end wrapping to 0.
  fw.add_descriptor(EfiConventionalMemory, 0x100000000ull - 34 * mib, 34 * mib / 4096);
  uint32_t image = 0, image_size = 0, reserve = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel_reserve(&image, &image_size, &reserve, &reserve_size), EFI_SUCCESS);
  EXPECT_EQ(reserve, 0xFDE03000u);
  ASSERT_EQ(fw.pages.size(), 1u);
  EXPECT_EQ(fw.pages[0].address, 0xFDE03000u);
  EXPECT_EQ(fw.pages[0].pages, 0x2000u);
}

// A kernel larger than the 32 MiB reserve (the size of the one this image was
// first built for) gets a reserve that holds it and what it uses beyond it.
TEST_F(Placement, ReserveIsSizedFromTheCarriedKernel) {
  constexpr uint32_t decompressed = 40897264, extra = 243360;
  set_carried_kernel(decompressed, extra);
  fake_firmware fw;
  fw.expect_memory_services();
  fw.add_descriptor(EfiConventionalMemory, B, 0x10000);
  uint32_t image = 0, image_size = 0, reserve = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel_reserve(&image, &image_size, &reserve, &reserve_size), EFI_SUCCESS);
  // 0x5000 is the distance from the reserve's start at 0x3000 to the image at 0x8000, both counted
  // from kernel_base. Then 20480 + 40897264 + 243360 = 41161104 bytes, rounded up to whole pages.
  constexpr uint32_t expected = (0x5000 + decompressed + extra + 0xFFF) & ~0xFFFu;
  static_assert(expected == 0x2742000, "10,050 pages");
  EXPECT_EQ(reserve_size, expected);
  EXPECT_EQ(reserve, B + 0x3000);
  // Added in 64 bits so that a wrapped sum could not pass: the reserve must reach at least to the
  // end of the image and its extra bytes.
  EXPECT_GE(uint64_t{reserve} + reserve_size, uint64_t{image} + decompressed + extra);
  ASSERT_EQ(fw.page_allocations.size(), 1u);
  EXPECT_EQ(fw.page_allocations[0].pages, (expected + 0x200000) / 4096);
  ASSERT_EQ(fw.pages.size(), 1u);
  EXPECT_EQ(fw.pages[0].address, reserve);
  EXPECT_EQ(fw.pages[0].pages, expected / 4096);
}

TEST_F(Placement, SmallKernelStillGets32MiB) {
  // The computed need is only 0x5000 + 0x1000 = 0x6000 bytes, so the 32 MiB minimum applies.
  set_carried_kernel(0x1000, 0);
  fake_firmware fw;
  fw.expect_memory_services();
  fw.add_descriptor(EfiConventionalMemory, B, 0x10000);
  uint32_t image = 0, image_size = 0, reserve = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel_reserve(&image, &image_size, &reserve, &reserve_size), EFI_SUCCESS);
  EXPECT_EQ(reserve_size, 0x2000000u);
}

struct refusal_case {
  const char *name;
  uint32_t decompressed;
  uint32_t extra;
};

class ReserveRefused : public Placement, public ::testing::WithParamInterface<refusal_case> {};

// The reserve with its 2 MiB of slack must fit the 32-bit space; otherwise no
// firmware call is made (none is expected) and the message says why.
TEST_P(ReserveRefused, SizeBeyondThe32BitSpace) {
  set_carried_kernel(GetParam().decompressed, GetParam().extra);
  fake_firmware fw;
  // Four different values, so that the checks below would catch a store to any of the outputs, or
  // one output written with another's value.
  uint32_t image = 1, image_size = 2, reserve = 3, reserve_size = 4;
  EXPECT_EQ(place_kernel_reserve(&image, &image_size, &reserve, &reserve_size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), unable_message);
  EXPECT_EQ(image, 1u);
  EXPECT_EQ(image_size, 2u);
  EXPECT_EQ(reserve, 3u);
  EXPECT_EQ(reserve_size, 4u);
}

// In 32 bits, 0xFFFFF000 + 0x2000 wraps to 0x1000. 0xFFFFA001 + 0x5000 = 0xFFFFF001 still fits,
// but rounding it up to a page gives 0. 0xFFE00000 + 0x5000 = 0xFFE05000 survives the rounding,
// yet adding the 0x200000 of slack passes 4 GiB. Unnoticed, a wrap would ask for far too little
// memory.
INSTANTIATE_TEST_SUITE_P(Sizes, ReserveRefused,
                         ::testing::Values(refusal_case{"sum_wraps", 0xFFFFF000, 0x2000},
                                           refusal_case{"rounding_wraps", 0xFFFFA001, 0},
                                           refusal_case{"slack_wraps", 0xFFE00000, 0}),
                         [](const ::testing::TestParamInfo<refusal_case> &i) { return std::string(i.param.name); });

TEST_F(Placement, NoFitIsRefusedWithTheMessageAndNothingHeld) {
  fake_firmware fw;
  fw.expect_memory_services();
  fw.add_descriptor(EfiConventionalMemory, B, 0x10000, EFI_MEMORY_HOT_PLUGGABLE);
  // 33 MiB would hold the reserve itself but not the 2 MiB of slack, and the larger region above
  // is ruled out as hot-pluggable. So no page request succeeds and there is nothing to give back.
  fw.add_descriptor(EfiConventionalMemory, 0x80000000, 33 * mib / 4096);
  uint32_t image = 1, image_size = 2, reserve = 3, reserve_size = 4;
  EXPECT_EQ(place_kernel_reserve(&image, &image_size, &reserve, &reserve_size), EFI_NOT_FOUND);
  EXPECT_EQ(fw.console(), unable_message);
  EXPECT_EQ(fw.live_pages(), 0u);
  EXPECT_TRUE(fw.live_pool().empty());
  EXPECT_EQ(reserve, 3u);
  EXPECT_EQ(reserve_size, 4u);
}

TEST_F(Placement, SnapshotFailureIsRefusedWithItsStatus) {
  fake_firmware fw;
  fw.expect_memory_services();
  // A size probe that reports success gives no usable buffer size, so the snapshot fails with
  // EFI_LOAD_ERROR. That status must come through unchanged, not turned into EFI_NOT_FOUND.
  fw.fail_call(service::get_memory_map, 1, EFI_SUCCESS);
  uint32_t image = 0, image_size = 0, reserve = 0, reserve_size = 0;
  EXPECT_EQ(place_kernel_reserve(&image, &image_size, &reserve, &reserve_size), EFI_LOAD_ERROR);
  EXPECT_EQ(fw.console(), unable_message);
  EXPECT_TRUE(fw.live_pool().empty());
}

// --- move_image_to_new_pages ------------------------------------------------

TEST_F(Placement, MoveImageRefusesBadArguments) {
  fake_firmware fw;  // no service may be called
  uint32_t address = 0x1000;
  EXPECT_EQ(move_image_to_new_pages(nullptr, 16, 4096, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(move_image_to_new_pages(&address, 0, 4096, 0, 0, 0), EFI_INVALID_PARAMETER);
  // One byte more than the allocation would hold. An image exactly as large as its allocation is
  // not covered by this refusal.
  EXPECT_EQ(move_image_to_new_pages(&address, 4097, 4096, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(address, 0x1000u);
}

TEST_F(Placement, MoveImageCopiesToThePreferredAddressElseTheFirstFit) {
  fake_firmware fw;
  fw.expect_memory_services();
  const uint64_t arena = fw.add_arena(8 * 4096);
  std::vector<uint8_t> image(5000);
  // Varying bytes, so that a copy that was left out or stopped early shows up in the comparison.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.data()));

  // The image has 5000 bytes but 8192 are asked for, so this takes pages 1 and 2 of the arena.
  ASSERT_EQ(move_image_to_new_pages(&address, 5000, 8192, static_cast<uint32_t>(arena + 4096), 0, 0),
            EFI_SUCCESS);
  EXPECT_EQ(address, arena + 4096);
  EXPECT_EQ(memcmp(reinterpret_cast<void *>(address), image.data(), image.size()), 0);

  // The preferred pages are now taken: the first fit above the minimum.
  address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image.data()));
  // Page 1 is still held by the first move, so the preferred address is refused. The minimum of
  // page 3 leads the first fit to pages 3 and 4. Falling back is not an error, and the console
  // stays empty.
  ASSERT_EQ(move_image_to_new_pages(&address, 5000, 8192, static_cast<uint32_t>(arena + 4096), 0,
                                    static_cast<uint32_t>(arena + 3 * 4096)),
            EFI_SUCCESS);
  EXPECT_EQ(address, arena + 3 * 4096);
  EXPECT_EQ(memcmp(reinterpret_cast<void *>(address), image.data(), image.size()), 0);
  EXPECT_EQ(fw.console(), "");
}

TEST_F(Placement, MoveImageWithoutMemoryPrintsAndReturnsTheStatus) {
  fake_firmware fw;
  fw.expect_memory_services();
  uint32_t address = 0x1000;
  // No memory was described, so both the preferred address and the first fit fail. There is no
  // image at 0x1000: the allocation must come before the copy, or the test would read from that
  // address. The address stays unchanged, so the caller still knows where its image is.
  EXPECT_EQ(move_image_to_new_pages(&address, 16, 4096, 0x40000000, 0, 0), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0x1000u);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");
}

// --- protect_image_region -----------------------------------------------------

struct attribute_call {
  char op;  // 'g'et, 's'et, 'c'lear
  uint64_t base, length, attributes;
};

// Stands in for the firmware's protocol: the three functions below log their arguments and return
// the status set here. Setting or clearing does not alter current, so only the calls can be
// checked, not a resulting state.
struct fake_memory_attribute {
  EFI_MEMORY_ATTRIBUTE_PROTOCOL protocol;
  std::vector<attribute_call> calls;
  uint64_t current = 0;
  EFI_STATUS get_status = EFI_SUCCESS, set_status = EFI_SUCCESS, clear_status = EFI_SUCCESS;
};

// The three callbacks ignore their protocol argument and reach the fake through this pointer, so
// it must be set before protect_image_region is called.
fake_memory_attribute *attribute_fake = nullptr;

EFI_STATUS EFIAPI get_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                 UINT64 *attributes) {
  // The value is stored even when get_status is an error, so the code under test has to go by the
  // status and not by the stored value.
  attribute_fake->calls.push_back({'g', base, length, 0});
  *attributes = attribute_fake->current;
  return attribute_fake->get_status;
}

EFI_STATUS EFIAPI set_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                 UINT64 attributes) {
  attribute_fake->calls.push_back({'s', base, length, attributes});
  return attribute_fake->set_status;
}

EFI_STATUS EFIAPI clear_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL *, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                   UINT64 attributes) {
  attribute_fake->calls.push_back({'c', base, length, attributes});
  return attribute_fake->clear_status;
}

struct protect_case {
  const char *name;
  uint64_t current;
  EFI_STATUS get_status, set_status, clear_status;
  // One letter for each call, so "gsc" is a get, a set and a clear. A call that must not follow a
  // failure shows up as an extra letter.
  std::string calls;  // ops in order
  std::string message;
};

class Protect : public Placement, public ::testing::WithParamInterface<protect_case> {};

TEST_P(Protect, CodeReadOnlyAndExecutableDataNonExecutable) {
  const protect_case &c = GetParam();
  fake_firmware fw;
  fw.expect(service::locate_protocol);
  // Fills the protocol's function table in the order get, set, clear; the other members keep their
  // defaults until the case overrides them.
  fake_memory_attribute fake{{get_attributes, set_attributes, clear_attributes}};
  fake.current = c.current;
  fake.get_status = c.get_status;
  fake.set_status = c.set_status;
  fake.clear_status = c.clear_status;
  attribute_fake = &fake;
  fw.add_protocol(fw.add_handle(), EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &fake.protocol);

  // A region of 0x30000 bytes whose first 0x10000 are code, which leaves 0x20000 bytes of data
  // from 0x40010000.
  protect_image_region(0x40000000, 0x30000, 0x10000);
  std::string ops;
  for (const auto &call : fake.calls) ops += call.op;
  EXPECT_EQ(ops, c.calls);
  // The ops check above does not stop the test when it fails, so each group of checks looks at the
  // number of calls before indexing.
  if (!fake.calls.empty()) {
    EXPECT_EQ(fake.calls[0].base, 0x40000000u);
    EXPECT_EQ(fake.calls[0].length, 0x30000u);
  }
  if (fake.calls.size() >= 2) {
    EXPECT_EQ(fake.calls[1].base, 0x40000000u);
    EXPECT_EQ(fake.calls[1].length, 0x10000u);
    EXPECT_EQ(fake.calls[1].attributes, EFI_MEMORY_RO);
  }
  if (fake.calls.size() == 3) {
    // The third call depends on what the region was. If it was non-executable as a whole, the
    // attribute is cleared on the code; if it was executable, the attribute is set on the data.
    // Either way the code ends up executable and the data does not.
    const bool clear = fake.calls[2].op == 'c';
    EXPECT_EQ(fake.calls[2].base, clear ? 0x40000000u : 0x40010000u);
    EXPECT_EQ(fake.calls[2].length, clear ? 0x10000u : 0x20000u);
    EXPECT_EQ(fake.calls[2].attributes, EFI_MEMORY_XP);
  }
  EXPECT_EQ(fw.console(), c.message);
  // The fake is a local of this test, so the global pointer must not outlive it.
  attribute_fake = nullptr;
}

// A failed get or a failed read-only step ends the work, which is why those rows stop at "g" and
// "gs". The get's warning also prints the status, 0x80000003, which is EFI_UNSUPPORTED with the
// error bit at the top of a 32-bit value. Each failure gives a warning only, since
// protect_image_region returns nothing to its caller.
INSTANTIATE_TEST_SUITE_P(
    Cases, Protect,
    ::testing::Values(
        protect_case{"region_not_executable", EFI_MEMORY_XP, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, "gsc", ""},
        protect_case{"region_executable", 0, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS, "gss", ""},
        protect_case{"get_fails", 0, EFI_UNSUPPORTED, EFI_SUCCESS, EFI_SUCCESS, "g",
                     "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000003\n"},
        protect_case{"read_only_fails", 0, EFI_SUCCESS, EFI_UNSUPPORTED, EFI_SUCCESS, "gs",
                     "EFI stub: WARNING: Failed to remap code region read-only\n"},
        protect_case{"clear_fails", EFI_MEMORY_XP, EFI_SUCCESS, EFI_SUCCESS, EFI_UNSUPPORTED, "gsc",
                     "EFI stub: WARNING: Failed to remap code region executable\n"}),
    [](const ::testing::TestParamInfo<protect_case> &i) { return std::string(i.param.name); });

TEST_F(Placement, ProtectWithoutTheProtocolIsSilent) {
  fake_firmware fw;
  fw.expect(service::locate_protocol);
  // No handle carries the protocol, so the one lookup finds nothing. Firmware may lack this
  // protocol, so that is not worth a warning.
  protect_image_region(0x40000000, 0x30000, 0x10000);
  EXPECT_EQ(fw.call_count(service::locate_protocol), 1u);
  EXPECT_EQ(fw.console(), "");
}

}  // namespace
