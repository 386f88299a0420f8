// The runtime regions' virtual addresses: rising in map order from
// 0x20000000, each region keeping its offset within 64 KiB (2 MiB for large
// aligned ones), copied into the virtual map only when all of them fit it at
// the stride it was reserved with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/memory_map.h"
#include "options/options.h"
#include "stub_state.h"

namespace {

constexpr uint32_t stride = 48;  // as EDK2 reports it: 8 bytes beyond the descriptor
constexpr uint64_t untouched = 0xDEADBEEFCAFEF00Dull;
constexpr uint8_t buffer_pattern = 0xC3;

constexpr int32_t type_by_runtime_bit = -1;

struct region {
  uint64_t start;
  uint64_t pages;
  bool runtime;            // EFI_MEMORY_RUNTIME set
  uint64_t virtual_start;  // expected (runtime ones)
  int32_t type = type_by_runtime_bit;  // else runtime-services data or conventional memory
};

// A map as the firmware lays it out, with the stride's spare bytes marked.
std::vector<uint8_t> build_map(const std::vector<region> &regions) {
  std::vector<uint8_t> map(regions.size() * stride);
  for (size_t i = 0; i < regions.size(); ++i) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = regions[i].type != type_by_runtime_bit ? static_cast<EFI_MEMORY_TYPE>(regions[i].type)
             : regions[i].runtime                    ? EfiRuntimeServicesData
                                                     : EfiConventionalMemory;
    d.PhysicalStart = regions[i].start;
    d.VirtualStart = untouched;
    d.NumberOfPages = regions[i].pages;
    d.Attribute = regions[i].runtime ? EFI_MEMORY_RUNTIME : 0;
    memcpy(&map[i * stride], &d, sizeof d);
    memset(&map[i * stride + sizeof d], static_cast<int>(0x70 + i), stride - sizeof d);
  }
  return map;
}

EFI_MEMORY_DESCRIPTOR descriptor_at(const uint8_t *at) {
  EFI_MEMORY_DESCRIPTOR d;
  memcpy(&d, at, sizeof d);
  return d;
}

class RuntimeMap : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_state(); }
  void TearDown() override { reset_stub_state(); }

  // Runs one pass with room for `room` bytes in a buffer that has guard bytes
  // behind it.
  void assign(std::vector<uint8_t> &map, uint32_t room) {
    buffer_.assign(room + 4 * stride, buffer_pattern);
    context_.virtual_map = buffer_.data();
    context_.virtual_map_capacity = room;
    context_.virtual_map_descriptor_size = stride;
    assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), stride, &context_);
  }

  bool buffer_untouched_from(size_t offset) const {
    for (size_t i = offset; i < buffer_.size(); ++i) {
      if (buffer_[i] != buffer_pattern) return false;
    }
    return true;
  }

  std::vector<uint8_t> buffer_;
  exit_boot_context context_{};
};

struct assignment_case {
  const char *name;
  std::vector<region> regions;
};

class Assignment : public RuntimeMap, public ::testing::WithParamInterface<assignment_case> {};

TEST_P(Assignment, VirtualAddressesAndCopies) {
  const auto &regions = GetParam().regions;
  std::vector<uint8_t> map = build_map(regions);
  const std::vector<uint8_t> original = map;
  assign(map, static_cast<uint32_t>(map.size()));

  int32_t runtime = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    const EFI_MEMORY_DESCRIPTOR d = descriptor_at(&map[i * stride]);
    if (!regions[i].runtime) {
      EXPECT_EQ(memcmp(&map[i * stride], &original[i * stride], stride), 0) << "descriptor " << i << " modified";
      continue;
    }
    EXPECT_EQ(d.VirtualStart, regions[i].virtual_start) << "descriptor " << i;
    // The copy is the whole descriptor at the stride, its VirtualStart included.
    EXPECT_EQ(memcmp(&buffer_[runtime * stride], &map[i * stride], stride), 0) << "copy of descriptor " << i;
    ++runtime;
  }
  EXPECT_EQ(context_.virtual_map_count, runtime);
  EXPECT_FALSE(context_.virtual_map_overflowed);
  EXPECT_TRUE(buffer_untouched_from(runtime * stride));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Assignment,
    ::testing::Values(
        // 3 pages 4 KiB above a 64 KiB boundary leave base at 0x20004000; a
        // 2 MiB region on a 2 MiB boundary then goes to the next one.
        assignment_case{"small_then_large_aligned",
                        {{0x40001000, 3, true, 0x20001000}, {0x40200000, 512, true, 0x20200000}}},
        // A 1 MiB region on a 2 MiB boundary, and a 3 MiB one off it, both
        // follow the 64 KiB rule.
        assignment_case{"one_mib_aligned_and_three_mib_unaligned_follow_64_kib",
                        {{0x50000000, 1, true, 0x20000000},
                         {0x40000000, 256, true, 0x20010000},
                         {0x40410000, 768, true, 0x20110000}}},
        assignment_case{"offset_within_64_kib_kept",
                        {{0x4000F000, 2, true, 0x2000F000}, {0x48008000, 1, true, 0x20028000}}},
        assignment_case{"decreasing_physical_addresses_still_rise",
                        {{0x80000000, 1, true, 0x20000000},
                         {0x60000000, 16, false, 0},
                         {0x40000000, 1, true, 0x20010000}}},
        assignment_case{"no_runtime_descriptors", {{0x40000000, 16, false, 0}, {0x50000000, 16, false, 0}}},
        // The runtime bit decides, not the type: device registers the
        // firmware reaches at run time get an address, runtime-services
        // data it does not need then gets none.
        assignment_case{"the_runtime_bit_decides_not_the_type",
                        {{0x09000000, 1, true, 0x20000000, EfiMemoryMappedIO},
                         {0x40000000, 16, false, 0, EfiRuntimeServicesData},
                         {0x40101000, 2, true, 0x20011000, EfiRuntimeServicesCode}}}),
    [](const ::testing::TestParamInfo<assignment_case> &i) { return std::string(i.param.name); });

TEST_F(RuntimeMap, NovamapKeepsPhysicalAddressesAndCopiesNothing) {
  no_virtual_map_flag = 1;
  std::vector<uint8_t> map = build_map({{0x40001000, 3, true, 0}, {0x60000000, 1, false, 0},
                                        {0x40200000, 512, true, 0}});
  assign(map, static_cast<uint32_t>(map.size()));
  EXPECT_EQ(descriptor_at(&map[0]).VirtualStart, 0x40001000u);
  EXPECT_EQ(descriptor_at(&map[stride]).VirtualStart, untouched);
  EXPECT_EQ(descriptor_at(&map[2 * stride]).VirtualStart, 0x40200000u);
  EXPECT_EQ(context_.virtual_map_count, 0);
  EXPECT_FALSE(context_.virtual_map_overflowed);
  EXPECT_TRUE(buffer_untouched_from(0));
}

// The final map may have more runtime descriptors than the buffer reserved
// before it: then nothing is copied at all and every runtime region keeps its
// physical address, as with "novamap".
TEST_F(RuntimeMap, OverflowFallsBackToPhysicalAddressesWithoutWritingTheBuffer) {
  std::vector<uint8_t> map = build_map({{0x40001000, 3, true, 0}, {0x60000000, 1, false, 0},
                                        {0x40200000, 512, true, 0}, {0x41000000, 1, true, 0}});
  assign(map, 2 * stride);
  EXPECT_TRUE(context_.virtual_map_overflowed);
  EXPECT_EQ(context_.virtual_map_count, 0);
  EXPECT_EQ(descriptor_at(&map[0]).VirtualStart, 0x40001000u);
  EXPECT_EQ(descriptor_at(&map[stride]).VirtualStart, untouched);
  EXPECT_EQ(descriptor_at(&map[2 * stride]).VirtualStart, 0x40200000u);
  EXPECT_EQ(descriptor_at(&map[3 * stride]).VirtualStart, 0x41000000u);
  EXPECT_TRUE(buffer_untouched_from(0));

  // A later pass on a re-read map that fits starts afresh.
  std::vector<uint8_t> reread = build_map({{0x40001000, 3, true, 0}, {0x40200000, 512, true, 0}});
  assign(reread, 2 * stride);
  EXPECT_FALSE(context_.virtual_map_overflowed);
  EXPECT_EQ(context_.virtual_map_count, 2);
  EXPECT_EQ(descriptor_at(&reread[0]).VirtualStart, 0x20001000u);
  EXPECT_EQ(descriptor_at(&reread[stride]).VirtualStart, 0x20200000u);
  EXPECT_TRUE(buffer_untouched_from(2 * stride));
}

// SetVirtualAddressMap is told the stride the buffer was reserved with: a
// final map with another one is treated like one that outgrew the buffer.
TEST_F(RuntimeMap, AStrideOtherThanTheReservedOneFallsBackToPhysicalAddresses) {
  for (const uint32_t reserved : {40u, 56u}) {
    SCOPED_TRACE(reserved);
    std::vector<uint8_t> map = build_map({{0x40001000, 3, true, 0}, {0x60000000, 1, false, 0}});
    buffer_.assign(8 * stride, buffer_pattern);
    context_.virtual_map = buffer_.data();
    context_.virtual_map_capacity = 4 * stride;
    context_.virtual_map_descriptor_size = reserved;
    assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), stride, &context_);
    EXPECT_TRUE(context_.virtual_map_overflowed);
    EXPECT_EQ(context_.virtual_map_count, 0);
    EXPECT_EQ(descriptor_at(&map[0]).VirtualStart, 0x40001000u);
    EXPECT_EQ(descriptor_at(&map[stride]).VirtualStart, untouched);
    EXPECT_TRUE(buffer_untouched_from(0));
  }
}

TEST_F(RuntimeMap, NoBufferAtAllIsAnOverflow) {
  std::vector<uint8_t> map = build_map({{0x40001000, 3, true, 0}});
  context_.virtual_map = nullptr;
  context_.virtual_map_capacity = 0;
  context_.virtual_map_descriptor_size = stride;
  assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), stride, &context_);
  EXPECT_TRUE(context_.virtual_map_overflowed);
  EXPECT_EQ(context_.virtual_map_count, 0);
  EXPECT_EQ(descriptor_at(&map[0]).VirtualStart, 0x40001000u);
}

// The count starts again from 0 on every pass (the retry re-reads the map).
TEST_F(RuntimeMap, EachPassStartsFromCountZeroAndTheBase) {
  std::vector<uint8_t> map = build_map({{0x40001000, 3, true, 0x20001000}});
  assign(map, stride);
  map = build_map({{0x40001000, 3, true, 0x20001000}});
  assign(map, stride);
  EXPECT_EQ(context_.virtual_map_count, 1);
  EXPECT_EQ(descriptor_at(&map[0]).VirtualStart, 0x20001000u);
}

}  // namespace
