// The boot heap's rules: 8-byte alignment, the limit test that stores first,
// reuse only once every block is back, and the counter going below zero.
#include <gtest/gtest.h>

#include <cstdint>

#include "boot_heap.h"

namespace {

// Drives boot_heap_alloc and boot_heap_free over a 256-byte arena, checking returned addresses
// together with the allocator's globals. Those globals outlast a test, so SetUp resets them before
// each one.
alignas(8) unsigned char arena[256];

class BootHeap : public ::testing::Test {
 protected:
  void SetUp() override { reset(reinterpret_cast<uintptr_t>(arena), sizeof arena); }
  // With next_free at 0 the next allocation begins at heap_start; a size of 0 leaves heap_end at
  // 0, which lifts the upper limit.
  static void reset(uint32_t start, uint32_t size) {
    heap_start = start;
    heap_end = size ? start + size : 0;
    next_free = 0;
    live_count = 0;
  }
  static uint32_t addr(void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
};

// Offsets: 3 rounds up to 8, the empty block leaves 8, 8 + 1 rounds up to 16, and 16 + 16 gives
// 32.
TEST_F(BootHeap, BlocksAreCarvedUpwardOnEightByteBoundaries) {
  EXPECT_EQ(addr(boot_heap_alloc(3)), heap_start);
  EXPECT_EQ(addr(boot_heap_alloc(0)), heap_start + 8);  // size 0 still counts
  EXPECT_EQ(addr(boot_heap_alloc(1)), heap_start + 8);
  EXPECT_EQ(addr(boot_heap_alloc(16)), heap_start + 16);
  EXPECT_EQ(live_count, 4);
  EXPECT_EQ(next_free, heap_start + 32);
}

TEST_F(BootHeap, NegativeSizeChangesNothing) {
  ASSERT_NE(boot_heap_alloc(8), nullptr);
  const uint32_t before = next_free;
  EXPECT_EQ(boot_heap_alloc(-1), nullptr);
  EXPECT_EQ(next_free, before);
  EXPECT_EQ(live_count, 1);
}

TEST_F(BootHeap, ABlockMayEndAtMostOneByteBeforeTheEnd) {
  EXPECT_NE(boot_heap_alloc(sizeof arena - 1), nullptr);
  reset(heap_start, sizeof arena);
  EXPECT_EQ(boot_heap_alloc(sizeof arena), nullptr);
}

// The refused request moves next_free to offset 1064 but is not counted, so freeing the one live
// block brings the count to 0 and rewinds.
TEST_F(BootHeap, AFailedRequestBlocksLaterOnesUntilEveryBlockIsBack) {
  void *a = boot_heap_alloc(64);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(boot_heap_alloc(1000), nullptr);
  EXPECT_EQ(live_count, 1);
  EXPECT_EQ(boot_heap_alloc(1), nullptr) << "next_free stays advanced past the end";
  boot_heap_free(a);
  EXPECT_EQ(next_free, heap_start);
  EXPECT_EQ(addr(boot_heap_alloc(1)), heap_start);
}

TEST_F(BootHeap, GivingBackOneOfSeveralMakesNoRoom) {
  void *a = boot_heap_alloc(8);
  boot_heap_alloc(8);
  boot_heap_free(a);
  EXPECT_EQ(addr(boot_heap_alloc(8)), heap_start + 16);
}

// A null pointer counts as a block given back, taking live_count from 1 to 0, then to -1.
TEST_F(BootHeap, MoreFreesThanAllocsGoBelowZeroWithoutResetting) {
  boot_heap_alloc(8);
  boot_heap_free(nullptr);
  const uint32_t after_zero = next_free;
  boot_heap_free(nullptr);
  EXPECT_EQ(live_count, -1);
  EXPECT_EQ(next_free, after_zero);
}

TEST_F(BootHeap, MisalignedNextFreeRoundsUp) {
  next_free = heap_start + 3;
  EXPECT_EQ(addr(boot_heap_alloc(4)), heap_start + 8);
}

// 0xFFFFFF00 + 0x200 wraps to 0x100, which must be refused even without a limit.
TEST_F(BootHeap, WrapPastTheAddressSpaceFails) {
  reset(0xFFFFFF00u, 0);  // no upper limit
  EXPECT_EQ(boot_heap_alloc(0x200), nullptr);
  EXPECT_EQ(live_count, 0);
}

}  // namespace
