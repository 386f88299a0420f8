// The random seed: its three sources (generator, "RandomSeed" variable, an
// earlier seed table) in every combination and their failures, against the
// strict fake firmware. The pool ledger shows that seed bytes never go back
// to the firmware unzeroed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "firmware/rng.h"
#include "random/random_seed.h"
#include "random_seed_record.h"
#include "stub_state.h"

namespace {

// Variable and configuration table share random_seed_table_guid in these tests, so only this name
// tells the variable lookup apart from the table lookup.
const std::u16string seed_variable = u"RandomSeed";

// Distinct bytes per source, so that order and origin show in the record.
constexpr uint8_t generator_first_byte = 0x01;
// What the fake generator hands out when next_byte starts at generator_first_byte: 0x01 to 0x20
// for 32 bytes. Tests that compare with this without setting next_byte rely on the fake starting
// from the same value.
std::vector<uint8_t> generator_bytes() {
  std::vector<uint8_t> b;
  for (uint32_t i = 0; i < rng_seed_bytes; ++i) b.push_back(static_cast<uint8_t>(generator_first_byte + i));
  return b;
}
// Runs from 0x40 to 0x7F and repeats after 64 bytes. No byte is zero, so a span that was not wiped
// cannot pass all_zero. With n = 0 the result is empty.
std::vector<uint8_t> variable_bytes(uint32_t n) {
  std::vector<uint8_t> b;
  for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0x40 + (i & 0x3F)));
  return b;
}
// The top bit is always set, so these bytes (0x80 to 0xFF, repeating after 128) overlap neither
// the generator's 0x01 to 0x20 nor the variable's 0x40 to 0x7F.
std::vector<uint8_t> earlier_bytes(uint32_t n) {
  std::vector<uint8_t> b;
  for (uint32_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0x80 | (i & 0x7F)));
  return b;
}

// An empty vector, or a from at or beyond its end, gives true. A caller that needs bytes to be
// present must check the size first.
bool all_zero(const std::vector<uint8_t> &bytes, size_t from = 0) {
  for (size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The tests compare these texts with the whole console output, so an extra, missing or reordered
// warning fails them too.
const std::string alloc_warning = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const std::string no_seed_warning = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
const std::string retain_warning = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

class RandomSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // Googletest builds a new fixture, and so a new fw, for each test; the stub's own state lies
    // outside the fixture and has to be reset here.
    reset_stub_state();
    fw.expect({service::locate_protocol, service::get_variable, service::set_variable, service::allocate_pool,
               service::free_pool, service::install_configuration_table, service::get_rng});
  }

  void add_variable(uint32_t n) { fw.set_variable(seed_variable, random_seed_table_guid, variable_bytes(n)); }
  bool variable_exists() const { return fw.find_variable(seed_variable, random_seed_table_guid) != nullptr; }

  // An earlier stage's table of n seed bytes, in the firmware's pool.
  random_seed_record *add_earlier_table(uint32_t n) {
    // Layout of a record: the header with the 32-bit seed length, then the seed bytes. With n = 0
    // the block is the header alone, which is still a valid table.
    std::vector<uint8_t> block(RANDOM_SEED_RECORD_HEADER_SIZE);
    memcpy(block.data(), &n, sizeof n);
    const std::vector<uint8_t> bytes = earlier_bytes(n);
    block.insert(block.end(), bytes.begin(), bytes.end());
    // The block is placed and installed through the fake's own helpers, not through boot services,
    // so neither step shows up in the call counts and allocation sizes that tests check later.
    auto *t = static_cast<random_seed_record *>(fw.add_pool_block(block, EfiACPIReclaimMemory));
    fw.install_table(random_seed_table_guid, t);
    // Remembered so that expect_freed_seed_blocks_zeroed can skip this block, whose count word
    // stays set when the stub frees it.
    earlier = t;
    return t;
  }

  const random_seed_record *installed() const {
    return static_cast<const random_seed_record *>(fw.table(random_seed_table_guid));
  }
  // Needs an installed table, since the pointer is not checked. The length comes from byte_count,
  // not from the block, so room that was reserved but not filled does not appear here.
  std::vector<uint8_t> installed_bytes() const {
    const random_seed_record *r = installed();
    return std::vector<uint8_t>(r->seed_bytes, r->seed_bytes + r->byte_count);
  }

  // Sizes of every AllocatePool call, in order.
  std::vector<uint64_t> allocation_sizes() const {
    // Refused requests are listed as well: HugeVariableSizeSaturates finds its size here although
    // the allocation failed.
    std::vector<uint64_t> sizes;
    for (const auto &c : fw.log) {
      if (c.which == service::allocate_pool) sizes.push_back(c.argument);
    }
    return sizes;
  }

  // Every block the stub allocated and gave back held only zeros by then.
  void expect_freed_seed_blocks_zeroed() const {
    // Passes when nothing was freed. Tests that require a free also check the free_pool count or
    // the live blocks.
    for (const auto &b : fw.pool) {
      if (b.live || b.address == earlier) continue;
      EXPECT_TRUE(all_zero(b.contents_at_free)) << "a seed block of " << b.size << " bytes went back unzeroed";
    }
  }

  fake_firmware fw;
  const random_seed_record *earlier = nullptr;
};

// raw_unsupported refuses the RAW algorithm but serves the default one; fails answers every
// request with EFI_NOT_READY.
enum class generator { none, works, raw_unsupported, fails };

struct source_case {
  const char *name;
  generator gen;
  uint32_t variable;    // bytes of "RandomSeed", 0: no variable
  int32_t earlier;      // seed bytes of an earlier table, -1: none
  // Counts just the bytes obtained, so it can be smaller than the block allows. With a failing
  // generator, 16 variable bytes and 8 earlier ones it is 24.
  uint32_t byte_count;  // of the installed record
  // Fixed before any source is read: 4 for the header, 32 if a generator is present, the
  // variable's size and a mergeable earlier seed. A failing generator still has its share, as in 4
  // + 32 + 16 + 8 = 60.
  uint32_t block_size;  // asked from AllocatePool
};

// Every combination of the three sources; a generator counts with its 32
// bytes, the variable only once deleted, an earlier table when <= 512 bytes.
const source_case source_cases[] = {
    {"GeneratorOnly", generator::works, 0, -1, 32, 36},
    {"VariableOnly", generator::none, 64, -1, 64, 68},
    {"GeneratorAndVariable", generator::works, 64, -1, 96, 100},
    {"GeneratorAndEarlier", generator::works, 0, 16, 48, 52},
    {"VariableAndEarlier", generator::none, 24, 16, 40, 44},
    {"AllThree", generator::works, 64, 16, 112, 116},
    {"RawUnsupportedFallsBackToDefault", generator::raw_unsupported, 0, -1, 32, 36},
    {"RawUnsupportedWithVariableAndEarlier", generator::raw_unsupported, 8, 4, 44, 48},
    {"GeneratorFailingLeavesVariableFirst", generator::fails, 16, -1, 16, 52},
    {"GeneratorFailingWithVariableAndEarlier", generator::fails, 16, 8, 24, 60},
    {"EarlierAtTheLimitIsMerged", generator::works, 0, 512, 544, 548},
    {"EarlierOverTheLimitIsLeftAlone", generator::works, 0, 513, 32, 36},
    {"EarlierOverTheLimitWithVariable", generator::none, 8, 513, 8, 12},
    {"EarlierEmpty", generator::works, 0, 0, 32, 36},
};

// Googletest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const source_case &c, std::ostream *os) { *os << c.name; }

// WithParamInterface is mixed in because the fixture already derives from Test; TestWithParam
// would bring in a second Test base.
class SeedSources : public RandomSeed, public ::testing::WithParamInterface<source_case> {};

TEST_P(SeedSources, RecordHoldsTheSourcesInOrder) {
  const source_case &c = GetParam();
  // Stays null without a generator, which skips the check of the requested algorithms below.
  fake_firmware::rng *rng = nullptr;
  if (c.gen != generator::none) {
    rng = &fw.add_rng();
    rng->next_byte = generator_first_byte;
    rng->raw_supported = c.gen != generator::raw_unsupported;
    if (c.gen == generator::fails) fw.fail_always(service::get_rng, EFI_NOT_READY);
  }
  if (c.variable != 0) add_variable(c.variable);
  // An empty earlier table counts as not merged: the new record replaces it in the configuration
  // table, but its block is expected to stay allocated.
  const bool merges = c.earlier >= 0 && static_cast<uint32_t>(c.earlier) <= earlier_seed_merge_limit && c.earlier != 0;
  random_seed_record *old = c.earlier >= 0 ? add_earlier_table(static_cast<uint32_t>(c.earlier)) : nullptr;

  EXPECT_EQ(gather_seed_table(), EFI_SUCCESS);

  // The expected record is built in the order generator, variable, earlier seed, leaving out
  // sources that gave nothing. For AllThree that is 32 + 64 + 16 = 112 bytes.
  std::vector<uint8_t> want;
  if (c.gen == generator::works || c.gen == generator::raw_unsupported) {
    const auto g = generator_bytes();
    want.insert(want.end(), g.begin(), g.end());
  }
  const auto v = variable_bytes(c.variable);
  want.insert(want.end(), v.begin(), v.end());
  if (merges) {
    const auto e = earlier_bytes(static_cast<uint32_t>(c.earlier));
    want.insert(want.end(), e.begin(), e.end());
  }
  // Both checks are fatal because the lines below dereference the table, and because a leftover
  // earlier table must not be taken for the new record.
  ASSERT_NE(installed(), nullptr);
  ASSERT_NE(installed(), old);
  EXPECT_EQ(installed()->byte_count, c.byte_count);
  EXPECT_EQ(installed_bytes(), want);
  // Comparing the whole list also proves that there was a single allocation.
  EXPECT_EQ(allocation_sizes(), std::vector<uint64_t>{c.block_size});
  const auto *block = fw.pool_block_at(installed());
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->live);
  // An operating system keeps ACPI reclaim memory until it has finished with the tables in it, so
  // the record outlives the boot services.
  EXPECT_EQ(block->type, EfiACPIReclaimMemory);
  // A used seed must be gone from the store, or the next boot would be fed the same bytes again.
  EXPECT_FALSE(variable_exists());
  EXPECT_EQ(fw.console(), "");

  if (rng != nullptr) {
    // RAW first; the default algorithm only when RAW is unsupported.
    const std::vector<bool> raw_then_default{true, false}, raw_only{true};
    // A generator failing with EFI_NOT_READY also ends after the RAW request, since only
    // EFI_UNSUPPORTED leads to a second one.
    EXPECT_EQ(rng->raw_requests, c.gen == generator::raw_unsupported ? raw_then_default : raw_only);
  }
  if (old != nullptr) {
    const auto *b = fw.pool_block_at(old);
    // The earlier block is freed only if its bytes went into the new record; with 0 or 513 bytes
    // it stays live.
    EXPECT_EQ(b->live, !merges);
    if (merges) {
      // Seed bytes zeroed before the free; the count word left as it was.
      ASSERT_EQ(b->contents_at_free.size(), RANDOM_SEED_RECORD_HEADER_SIZE + c.earlier);
      EXPECT_TRUE(all_zero(b->contents_at_free, RANDOM_SEED_RECORD_HEADER_SIZE));
      uint32_t count = 0;
      memcpy(&count, b->contents_at_free.data(), sizeof count);
      EXPECT_EQ(count, static_cast<uint32_t>(c.earlier));
    } else {
      // Reading through old is valid here because the block was not freed.
      EXPECT_EQ(old->byte_count, static_cast<uint32_t>(c.earlier));
      EXPECT_EQ(std::vector<uint8_t>(old->seed_bytes, old->seed_bytes + c.earlier),
                earlier_bytes(static_cast<uint32_t>(c.earlier)));
    }
  }
  expect_freed_seed_blocks_zeroed();
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(RandomSeed, SeedSources, ::testing::ValuesIn(source_cases),
                         [](const ::testing::TestParamInfo<source_case> &i) { return std::string(i.param.name); });

TEST_F(RandomSeed, NoGeneratorNoVariableDoesNothing) {
  EXPECT_EQ(gather_seed_table(), EFI_NOT_FOUND);
  // The sources are looked for before memory is requested, so a machine without them costs no
  // allocation and gets no warning.
  EXPECT_EQ(fw.call_count(service::allocate_pool), 0u);
  EXPECT_EQ(fw.console(), "");
  EXPECT_EQ(installed(), nullptr);
}

TEST_F(RandomSeed, NoGeneratorNoVariableLeavesAnEarlierTable) {
  // An earlier table is no reason by itself to build a new record: without a generator or variable
  // it stays installed as it was.
  random_seed_record *old = add_earlier_table(16);
  EXPECT_EQ(gather_seed_table(), EFI_NOT_FOUND);
  EXPECT_EQ(fw.call_count(service::allocate_pool), 0u);
  EXPECT_EQ(fw.call_count(service::install_configuration_table), 0u);
  EXPECT_EQ(fw.console(), "");
  EXPECT_EQ(installed(), old);
  EXPECT_EQ(std::vector<uint8_t>(old->seed_bytes, old->seed_bytes + 16), earlier_bytes(16));
}

TEST_F(RandomSeed, GeneratorWithoutInterfaceCountsAsAbsent) {
  // The protocol is found, but its interface pointer is null. The exact error status is left open;
  // what matters is that no block is allocated.
  fw.add_protocol(fw.add_handle(), EFI_RNG_PROTOCOL_GUID, nullptr);
  EXPECT_NE(gather_seed_table(), EFI_SUCCESS);
  EXPECT_EQ(fw.call_count(service::allocate_pool), 0u);
  EXPECT_EQ(installed(), nullptr);
}

TEST_F(RandomSeed, RawAndDefaultBothFailingLeavesTheVariable) {
  fake_firmware::rng &rng = fw.add_rng();
  fw.fail_always(service::get_rng, EFI_UNSUPPORTED);
  add_variable(16);
  EXPECT_EQ(gather_seed_table(), EFI_SUCCESS);
  // Both algorithms were tried before giving up. The variable's bytes then start the record, with
  // no gap for the 32 missing ones.
  EXPECT_EQ(rng.raw_requests, (std::vector<bool>{true, false}));
  EXPECT_EQ(installed_bytes(), variable_bytes(16));
}

TEST_F(RandomSeed, GeneratorFailingOtherwiseIsNotRetried) {
  fake_firmware::rng &rng = fw.add_rng();
  // Only the first request fails, so a retry would succeed and put generator bytes into the
  // record, where the comparison below would show them.
  fw.fail_call(service::get_rng, 1, EFI_NOT_READY);
  add_variable(16);
  EXPECT_EQ(gather_seed_table(), EFI_SUCCESS);
  EXPECT_EQ(rng.raw_requests, std::vector<bool>{true});
  EXPECT_EQ(installed_bytes(), variable_bytes(16));
}

// A variable whose read or deletion fails is not used: its span is zeroed and
// it stays in the store.
struct variable_failure {
  const char *name;
  // The first call asks for the size and the second reads the data. In both call fields 0 means
  // that the call is not made to fail.
  uint32_t get_variable_call;  // 2: the read fails
  uint32_t set_variable_call;  // 1: the deletion fails
};
const variable_failure variable_failures[] = {
    {"ReadFails", 2, 0},
    {"DeletionRefused", 0, 1},
};

void PrintTo(const variable_failure &c, std::ostream *os) { *os << c.name; }

class SeedVariableFailure : public RandomSeed, public ::testing::WithParamInterface<variable_failure> {};

TEST_P(SeedVariableFailure, WithGeneratorTheRecordHoldsItsBytesOnly) {
  const variable_failure &c = GetParam();
  fw.add_rng();
  add_variable(24);
  if (c.get_variable_call != 0) fw.fail_call(service::get_variable, c.get_variable_call, EFI_NOT_READY);
  if (c.set_variable_call != 0) fw.fail_call(service::set_variable, c.set_variable_call, EFI_NOT_READY);
  EXPECT_EQ(gather_seed_table(), EFI_SUCCESS);
  EXPECT_EQ(installed_bytes(), generator_bytes());
  // The room kept for the variable holds no trace of it.
  const uint8_t *room = installed()->seed_bytes + rng_seed_bytes;
  // These bytes lie beyond byte_count (32) but inside the block of 4 + 32 + 24 = 60 bytes, so
  // reading them is in bounds.
  EXPECT_TRUE(all_zero(std::vector<uint8_t>(room, room + 24)));
  EXPECT_TRUE(variable_exists());
  // Deletion is tried only after a successful read.
  EXPECT_EQ(fw.call_count(service::set_variable), c.get_variable_call != 0 ? 0u : 1u);
  EXPECT_EQ(fw.console(), "");
}

TEST_P(SeedVariableFailure, AloneNoSeedIsObtained) {
  const variable_failure &c = GetParam();
  add_variable(24);
  // At 600 bytes the table is over the merge limit, so it adds nothing to the allocation, which is
  // 28 bytes for header and variable.
  add_earlier_table(600);
  if (c.get_variable_call != 0) fw.fail_call(service::get_variable, c.get_variable_call, EFI_NOT_READY);
  if (c.set_variable_call != 0) fw.fail_call(service::set_variable, c.set_variable_call, EFI_NOT_READY);
  // The status of the last firmware call: the failed read or deletion.
  EXPECT_EQ(gather_seed_table(), EFI_NOT_READY);
  EXPECT_EQ(installed(), earlier);
  EXPECT_EQ(fw.console(), no_seed_warning + retain_warning);
  EXPECT_TRUE(variable_exists());
  ASSERT_EQ(allocation_sizes(), std::vector<uint64_t>{4 + 24});
  expect_freed_seed_blocks_zeroed();
  EXPECT_EQ(fw.live_pool().size(), 1u);  // the earlier table only
}

INSTANTIATE_TEST_SUITE_P(RandomSeed, SeedVariableFailure, ::testing::ValuesIn(variable_failures),
                         [](const ::testing::TestParamInfo<variable_failure> &i) { return std::string(i.param.name); });

TEST_F(RandomSeed, VariableShorterThanReportedCountsWhatWasRead) {
  fw.add_rng();
  fw.set_variable(seed_variable, random_seed_table_guid, variable_bytes(40));
  // The size query answers 64 while the read delivers 40. begin() is the right entry because the
  // store holds just this variable.
  fw.variables.begin()->second.reported_size = 64;
  add_earlier_table(8);
  EXPECT_EQ(gather_seed_table(), EFI_SUCCESS);
  std::vector<uint8_t> want = generator_bytes();
  const auto v = variable_bytes(40), e = earlier_bytes(8);
  want.insert(want.end(), v.begin(), v.end());
  want.insert(want.end(), e.begin(), e.end());
  EXPECT_EQ(installed_bytes(), want);
  // Room is reserved for the reported 64 bytes, 108 in all, but the earlier seed follows directly
  // after the 40 bytes read, giving a record of 32 + 40 + 8 = 80.
  EXPECT_EQ(allocation_sizes(), std::vector<uint64_t>{4 + 32 + 64 + 8});
}

TEST_F(RandomSeed, GeneratorFailingAloneZeroesAndFreesTheBlock) {
  fw.add_rng();
  fw.fail_always(service::get_rng, EFI_NOT_READY);
  random_seed_record *old = add_earlier_table(16);
  EXPECT_EQ(gather_seed_table(), EFI_NOT_READY);
  EXPECT_EQ(fw.console(), no_seed_warning + retain_warning);
  EXPECT_EQ(installed(), old);
  EXPECT_TRUE(fw.pool_block_at(old)->live);
  EXPECT_EQ(std::vector<uint8_t>(old->seed_bytes, old->seed_bytes + 16), earlier_bytes(16));
  EXPECT_EQ(fw.call_count(service::install_configuration_table), 0u);
  // The one free is the stub's own block, as the earlier table was just seen to be live.
  EXPECT_EQ(fw.call_count(service::free_pool), 1u);
  expect_freed_seed_blocks_zeroed();
}

TEST_F(RandomSeed, NothingObtainedWithoutEarlierTableWarnsOnce) {
  fw.add_rng();
  fw.fail_always(service::get_rng, EFI_NOT_READY);
  EXPECT_EQ(gather_seed_table(), EFI_NOT_READY);
  // The warning about retaining a seed is left out when there is no earlier table to retain.
  EXPECT_EQ(fw.console(), no_seed_warning);
  EXPECT_EQ(installed(), nullptr);
  EXPECT_TRUE(fw.live_pool().empty());
  expect_freed_seed_blocks_zeroed();
}

TEST_F(RandomSeed, AllocationFailureWarnsAndChangesNothing) {
  fw.add_rng();
  add_variable(16);
  random_seed_record *old = add_earlier_table(16);
  // Makes the stub's first allocation fail; the earlier table was placed beforehand and does not
  // count.
  fw.fail_allocation(1);
  EXPECT_EQ(gather_seed_table(), EFI_OUT_OF_RESOURCES);
  // The second warning ends without a line feed.
  EXPECT_EQ(fw.console(), alloc_warning + retain_warning);
  EXPECT_EQ(installed(), old);
  EXPECT_TRUE(variable_exists());
  // Memory comes first: had the generator been read or the variable deleted before the allocation,
  // a failure here would lose the stored seed.
  EXPECT_EQ(fw.call_count(service::get_rng), 0u);
  EXPECT_EQ(fw.call_count(service::set_variable), 0u);
  EXPECT_EQ(std::vector<uint8_t>(old->seed_bytes, old->seed_bytes + 16), earlier_bytes(16));
}

TEST_F(RandomSeed, AllocationFailureWithEarlierTableOverTheLimitStillRetains) {
  fw.add_rng();
  // A table too large to merge still brings the second warning, which depends on the table being
  // there and not on its size.
  add_earlier_table(1000);
  fw.fail_allocation(1);
  EXPECT_EQ(gather_seed_table(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), alloc_warning + retain_warning);
}

TEST_F(RandomSeed, AllocationFailureWithoutEarlierTableWarnsOnce) {
  fw.add_rng();
  fw.fail_allocation(1);
  EXPECT_EQ(gather_seed_table(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), alloc_warning);
}

// A variable that claims nearly 4 GiB: the size saturates instead of
// wrapping to a small block that the read would overrun.
TEST_F(RandomSeed, HugeVariableSizeSaturates) {
  fw.add_rng();
  fw.set_variable(seed_variable, random_seed_table_guid, variable_bytes(8));
  fw.variables.begin()->second.reported_size = 0xFFFFFFF0u;
  add_earlier_table(16);
  EXPECT_EQ(gather_seed_table(), EFI_OUT_OF_RESOURCES);
  // The true sum 4 + 32 + 0xFFFFFFF0 + 16 is 0x100000024. Cut to 32 bits it would ask for just 36
  // bytes.
  EXPECT_EQ(allocation_sizes(), std::vector<uint64_t>{0xFFFFFFFFu});
  EXPECT_EQ(fw.console(), alloc_warning + retain_warning);
  EXPECT_TRUE(variable_exists());
}

TEST_F(RandomSeed, InstallationFailureZeroesAndFrees) {
  fw.add_rng();
  add_variable(16);
  random_seed_record *old = add_earlier_table(16);
  // The record is complete by now, so this covers the last step that can fail.
  fw.fail_call(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gather_seed_table(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), no_seed_warning + retain_warning);
  EXPECT_EQ(installed(), old);
  EXPECT_TRUE(fw.pool_block_at(old)->live);
  // The earlier seed may be wiped and freed only once the new table is installed. Done sooner,
  // this failure would leave the firmware pointing at a freed or emptied table.
  EXPECT_EQ(std::vector<uint8_t>(old->seed_bytes, old->seed_bytes + 16), earlier_bytes(16));
  EXPECT_EQ(fw.live_pool().size(), 1u);
  expect_freed_seed_blocks_zeroed();
}

TEST_F(RandomSeed, FetchRngBytesUsesTheDefaultAlgorithm) {
  fake_firmware::rng &rng = fw.add_rng();
  rng.next_byte = 0x10;
  uint8_t buffer[5] = {};
  EXPECT_EQ(fetch_rng_bytes(sizeof buffer, buffer), EFI_SUCCESS);
  // Unlike gather_seed_table, this function does not ask for RAW first.
  EXPECT_EQ(rng.raw_requests, std::vector<bool>{false});
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14}));
  // Calls are counted from the start of the test, so the second one belongs to the next fetch. Its
  // status must reach the caller unchanged.
  fw.fail_call(service::get_rng, 2, EFI_NOT_READY);
  EXPECT_EQ(fetch_rng_bytes(sizeof buffer, buffer), EFI_NOT_READY);
  EXPECT_EQ(fw.console(), "");
}

TEST_F(RandomSeed, FetchRngBytesWithoutGenerator) {
  uint8_t buffer[4] = {};
  EXPECT_EQ(fetch_rng_bytes(sizeof buffer, buffer), EFI_NOT_FOUND);
  // The fetch above made the first lookup. A different status on the second shows that the
  // lookup's own result is returned, not a fixed EFI_NOT_FOUND.
  fw.fail_call(service::locate_protocol, 2, EFI_INVALID_PARAMETER);
  EXPECT_EQ(fetch_rng_bytes(sizeof buffer, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.call_count(service::get_rng), 0u);
}

}  // namespace
