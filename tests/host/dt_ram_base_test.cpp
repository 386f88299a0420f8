// The RAM-base check on device trees made with dtc (tests/host/fixtures/dt,
// tests/qemu/fixtures), on things that are not trees, and on damaged trees.
// Every blob sits in a heap buffer of exactly its size, so that the address
// sanitizer sees any read past its end.
#include "dt_ram_base.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libfdt.h>
}

namespace {

std::vector<uint8_t> load_fixture(const std::string &name) {
  const std::string path = std::string(DT_FIXTURE_DIR) + "/" + name + ".dtb";
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(blob.empty()) << "missing fixture " << path;
  return blob;
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

void store_be32(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

uint32_t load_be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

#define HEADER(field) offsetof(fdt_header, field)

uint32_t get_field(const std::vector<uint8_t> &blob, size_t offset) { return load_be32(&blob[offset]); }
void set_field(std::vector<uint8_t> &blob, size_t offset, uint32_t value) { store_be32(&blob[offset], value); }

struct tree_case {
  const char *name;
  const char *fixture;
  uint32_t guess;
  uint32_t expected;
};

const tree_case tree_cases[] = {
    {"guess_in_second_bank_stands", "two_banks", 0x88000000, 0x88000000},
    {"guess_at_bank_end_is_outside", "two_banks", 0x48000000, 0x40000000},
    {"guess_below_every_bank", "two_banks", 0x00000000, 0x40000000},
    {"start_rounded_up_to_2mib", "bank_unaligned", 0x40000000, 0x60200000},
    {"guess_inside_unaligned_bank_stands", "bank_unaligned", 0x68000000, 0x68000000},
    {"only_whole_memory_entries_count", "ignored_nodes", 0x40000000, 0x80000000},
    {"trailing_partial_entry_ignored", "reg_partial", 0x40000000, 0x80000000},
    {"usable_memory_replaces_reg", "usable_memory", 0x40000000, 0x44000000},
    {"range_inside_bank_beats_guess", "range_inside", 0x60000000, 0x61000000},
    {"banks_clipped_to_range", "range_clip", 0x40000000, 0x5f200000},
    {"empty_range_keeps_guess", "range_empty", 0x40000000, 0x40000000},
    {"range_outside_banks_keeps_guess", "range_disjoint", 0x40000000, 0x40000000},
    {"short_range_counts_as_none", "range_short", 0x40000000, 0x60000000},
    {"range_above_4gib_keeps_guess", "range_high", 0x40000000, 0x40000000},
    {"bank_end_beyond_4gib_holds_guess", "cells64", 0xf8000000, 0xf8000000},
    {"bank_above_4gib_skipped", "cells64", 0x40000000, 0x80000000},
    {"size_near_2_pow_64_does_not_wrap", "size64_saturate", 0x40000000, 0x40000000},
    {"address_cells_0_keeps_guess", "cells_zero", 0x40000000, 0x40000000},
    {"size_cells_3_keeps_guess", "cells_three", 0x40000000, 0x40000000},
    {"missing_or_short_cell_counts_are_1", "cells_default", 0x40000000, 0x61000000},
    {"start_above_last_2mib_boundary_keeps_guess", "top_high", 0x40000000, 0x40000000},
    {"start_on_last_2mib_boundary", "top_boundary", 0x40000000, 0xffe00000},
    {"bank_at_address_0", "zero_start", 0x40000000, 0x00000000},
    {"root_node_is_walked", "root_memory", 0x40000000, 0x70000000},
    {"no_memory_keeps_guess", "no_memory", 0x40000000, 0x40000000},
    // The trees prepared for the QEMU boots.
    {"qemu_bank_48000000", "qemu/ram_base_bank_48000000", 0x40000000, 0x48000000},
    {"qemu_usable_range", "qemu/ram_base_usable_range", 0x40000000, 0x45200000},
    {"qemu_guess_in_second_bank", "qemu/ram_base_guess_in_second_bank", 0x48000000, 0x48000000},
};

void PrintTo(const tree_case &c, std::ostream *os) { *os << c.fixture; }

class DtChooseRamBaseTree : public ::testing::TestWithParam<tree_case> {};

TEST_P(DtChooseRamBaseTree, ChoosesBase) {
  const tree_case &c = GetParam();
  const std::vector<uint8_t> blob = load_fixture(c.fixture);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(hex(dt_choose_ram_base(c.guess, blob.data())), hex(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DtChooseRamBaseTree, ::testing::ValuesIn(tree_cases),
                         [](const ::testing::TestParamInfo<tree_case> &info) {
                           return std::string(info.param.name);
                         });

TEST(DtChooseRamBase, KeepsGuessWithoutTree) {
  EXPECT_EQ(hex(dt_choose_ram_base(0x40000000, nullptr)), hex(0x40000000));

  // A tag list as a boot loader passes it: ATAG_CORE, ATAG_MEM at
  // 0x60000000, ATAG_NONE, in the processor's (little-endian) word order.
  const uint32_t tag_list[] = {5, 0x54410001, 0, 4096, 0, 4, 0x54410002, 0x10000000, 0x60000000, 0, 0};
  std::vector<uint8_t> blob(sizeof tag_list);
  std::memcpy(blob.data(), tag_list, sizeof tag_list);
  EXPECT_EQ(hex(dt_choose_ram_base(0x40000000, blob.data())), hex(0x40000000));

  // A good tree whose magic is stored in little-endian order.
  blob = load_fixture("bank_unaligned");
  ASSERT_FALSE(blob.empty());
  std::swap(blob[0], blob[3]);
  std::swap(blob[1], blob[2]);
  EXPECT_EQ(hex(dt_choose_ram_base(0x40000000, blob.data())), hex(0x40000000));
}

// Damage done to a tree whose sound result (0x60200000) differs from the guess.
// Each of these, unguarded, makes libfdt loop for ever, read outside the blob
// or load a misaligned word (a fault on the target while the MMU is off).
struct damage_case {
  const char *name;
  void (*apply)(std::vector<uint8_t> &blob);
  size_t misalignment;  // bytes between a 4-byte boundary and the blob
};

void set_reg_length(std::vector<uint8_t> &blob, uint32_t length) {
  const int node = fdt_path_offset(blob.data(), "/memory@60000001");
  ASSERT_GE(node, 0);
  int old_length = 0;
  const auto *value = static_cast<const uint8_t *>(fdt_getprop(blob.data(), node, "reg", &old_length));
  ASSERT_NE(value, nullptr);
  const size_t property = (value - blob.data()) - offsetof(struct fdt_property, data);
  set_field(blob, property + offsetof(struct fdt_property, len), length);
}

const damage_case damage_cases[] = {
    // 12 + length wraps to 0: fdt_next_tag hands back the same tag.
    {"property_length_loops", [](std::vector<uint8_t> &b) { set_reg_length(b, 0xfffffff4); }, 0},
    // The end offset passes INT_MAX: fdt_next_tag's int arithmetic overflows.
    {"property_length_past_block", [](std::vector<uint8_t> &b) { set_reg_length(b, 0x7ffffff0); }, 0},
    {"total_size_below_header",
     [](std::vector<uint8_t> &b) {
       set_field(b, HEADER(totalsize), 16);
       b.resize(16);
     },
     0},
    // A structure block that has lost its FDT_END and claims 16 bytes past
    // the blob's end (the strings block, unused here, is cut off).
    {"struct_block_past_total_size",
     [](std::vector<uint8_t> &b) {
       const uint32_t struct_end = get_field(b, HEADER(off_dt_struct)) + get_field(b, HEADER(size_dt_struct));
       ASSERT_EQ(get_field(b, struct_end - 4), uint32_t{FDT_END});
       set_field(b, struct_end - 4, FDT_NOP);
       b.resize(struct_end);
       set_field(b, HEADER(totalsize), struct_end);
       set_field(b, HEADER(off_dt_strings), struct_end);
       set_field(b, HEADER(size_dt_strings), 0);
       set_field(b, HEADER(size_dt_struct), get_field(b, HEADER(size_dt_struct)) + 16);
     },
     0},
    // A sound tree, but with its structure block 2 bytes off a word boundary.
    {"struct_block_misaligned",
     [](std::vector<uint8_t> &b) {
       const uint32_t struct_offset = get_field(b, HEADER(off_dt_struct));
       b.insert(b.begin() + struct_offset, 2, 0);
       set_field(b, HEADER(totalsize), get_field(b, HEADER(totalsize)) + 2);
       set_field(b, HEADER(off_dt_struct), struct_offset + 2);
       set_field(b, HEADER(off_dt_strings), get_field(b, HEADER(off_dt_strings)) + 2);
     },
     0},
    {"tree_at_odd_address", [](std::vector<uint8_t> &) {}, 1},
};

void PrintTo(const damage_case &c, std::ostream *os) { *os << c.name; }

class DtChooseRamBaseDamage : public ::testing::TestWithParam<damage_case> {};

TEST_P(DtChooseRamBaseDamage, KeepsGuess) {
  const damage_case &c = GetParam();
  std::vector<uint8_t> tree = load_fixture("bank_unaligned");
  ASSERT_FALSE(tree.empty());
  ASSERT_EQ(hex(dt_choose_ram_base(0x40000000, tree.data())), hex(0x60200000));
  c.apply(tree);
  if (HasFatalFailure()) return;

  std::vector<uint8_t> buffer(c.misalignment + tree.size());
  std::memcpy(buffer.data() + c.misalignment, tree.data(), tree.size());
  // A check that hangs ends the whole run here instead of stalling it.
  alarm(10);
  const uint32_t base = dt_choose_ram_base(0x40000000, buffer.data() + c.misalignment);
  alarm(0);
  EXPECT_EQ(hex(base), hex(0x40000000));
}

INSTANTIATE_TEST_SUITE_P(Trees, DtChooseRamBaseDamage, ::testing::ValuesIn(damage_cases),
                         [](const ::testing::TestParamInfo<damage_case> &info) {
                           return std::string(info.param.name);
                         });

TEST(DtRootCellCount, ReadsRootPropertyOrOne) {
  const struct {
    const char *fixture;
    const char *property;
    uint32_t expected;
  } cases[] = {
      {"cells64", "#address-cells", 2},
      {"cells64", "#size-cells", 2},
      {"cells_default", "#address-cells", 1},  // absent
      {"cells_default", "#size-cells", 1},     // 3 bytes holding 2
      {"cells_three", "#size-cells", 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.property);
    const std::vector<uint8_t> blob = load_fixture(c.fixture);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(dt_root_cell_count(blob.data(), c.property), c.expected);
  }
}

TEST(DtReadCells, BigEndianFirstCellHigh) {
  const uint8_t cells[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  const uint8_t ones[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const struct {
    const uint8_t *bytes;
    uint32_t count;
    uint64_t expected;
  } cases[] = {
      {cells, 1, 0x12345678},
      {cells, 2, 0x123456789abcdef0},
      {cells, 3, 0x123456789abcdef0},  // never more than two cells
      {ones, 1, 0xffffffff},           // zero-extended
  };
  // At every offset from a 4-byte boundary: trees need not be aligned.
  for (size_t offset = 0; offset < 4; ++offset) {
    for (const auto &c : cases) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " count " + std::to_string(c.count));
      std::vector<uint8_t> buffer(offset + 8);
      std::memcpy(buffer.data() + offset, c.bytes, 8);
      EXPECT_EQ(hex(dt_read_cells(buffer.data() + offset, c.count)), hex(c.expected));
    }
  }
}

}  // namespace
