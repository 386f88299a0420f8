// The kernel's device tree and the hand-off, against the fake firmware: the
// tree built from the firmware's (fixtures made with dtc) or an empty one, the
// /chosen properties and their encodings, the exit with its runtime map, and
// every failure with its messages and what is given back.
#include <gtest/gtest.h>
#include "fdt/libfdt_c.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "fake_protocols.h"
#include "fdt/kernel_tree.h"
#include "firmware/firmware.h"
#include "handoff_double.h"
#include "options/options.h"
#include "stub_state.h"
#include "uefi_records.h"

namespace {

// The tests pass this address into the step and check that the same value comes out in the
// hand-off record, so it is only compared here and never dereferenced.
constexpr uint32_t kernel_image_address = 0x40008000;
// Size in bytes of the buffer for the kernel's tree: 0x200000 is 2 MiB, or 512 pages of 4096
// bytes. The page checks, the arena sizes and the tree made to leave no room are all derived from
// it.
constexpr uint32_t tree_buffer = 0x200000;

// Console text is compared as a whole, by joining these pieces in the order they should appear. A
// line printed twice, missing or out of order therefore fails a test just as a wrong wording does.
const std::string using_firmware_tree = "EFI stub: Using DTB from configuration table\n";
const std::string generating_empty = "EFI stub: Generating empty DTB\n";
const std::string exiting = "EFI stub: Exiting boot services...\n";
const std::string closing = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";
const std::string cannot_construct = "EFI stub: ERROR: Unable to construct new device tree.\n";

// EXPECT is used because ASSERT cannot return from a function that yields a value. A missing
// fixture is reported here and the caller carries on with an empty blob, so look at this message
// before any later failure.
std::vector<uint8_t> load_fixture(const std::string &name) {
  const std::string path = std::string(KERNEL_TREE_FIXTURE_DIR) + "/" + name + ".dtb";
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this a variable; without them it would
  // parse as a function declaration.
  std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(blob.empty()) << "missing fixture " << path;
  return blob;
}

// Device tree cells are big-endian. The result is a string so that cells can be joined with + and
// compared directly with what property() returns: be32(0) + be32(0x40000000) is one 64-bit address
// in two cells.
std::string be32(uint32_t v) {
  const fdt32_t be = cpu_to_fdt32(v);
  return std::string(reinterpret_cast<const char *>(&be), sizeof be);
}

std::string be64(uint64_t v) {
  const fdt64_t be = cpu_to_fdt64(v);
  return std::string(reinterpret_cast<const char *>(&be), sizeof be);
}

// Bytes of big-endian words: a tree laid out by hand, its header first.
std::vector<uint8_t> be_words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (const uint32_t w : words) {
    const std::string bytes = be32(w);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Offsets of header fields.
constexpr uint32_t header_off_mem_rsvmap = 16;
constexpr uint32_t header_version = 20;
constexpr uint32_t header_size_dt_strings = 32;

// The tree is taken by value, so the caller's fixture stays intact and calls can be nested to
// change several words. There is no range check: at + 4 must not pass the end of the tree.
std::vector<uint8_t> with_word(std::vector<uint8_t> tree, uint32_t at, uint32_t value) {
  const std::string bytes = be32(value);
  std::copy(bytes.begin(), bytes.end(), tree.begin() + at);
  return tree;
}

// A property's bytes, or a marker for what is missing.
std::string property(const void *tree, const char *path, const char *name) {
  // The markers differ for a missing node and a missing property, so a failed comparison tells
  // which of the two was not found. An empty property gives an empty string and is not confused
  // with either.
  const int node = fdt_path_offset(tree, path);
  if (node < 0) return "<no node>";
  int length = 0;
  const void *value = fdt_getprop(tree, node, name, &length);
  if (value == nullptr) return "<absent>";
  // The length comes from the property, not from a search for a NUL, so terminators and zero bytes
  // are kept. Text values are therefore compared with an explicit '\0' added at the end.
  return std::string(static_cast<const char *>(value), static_cast<size_t>(length));
}

// Names come back in the order they are stored in the tree; callers that do not care about the
// order sort them. A path that does not exist gives a negative node offset, at which the walk ends
// at once with an empty list.
std::vector<std::string> property_names(const void *tree, const char *path) {
  std::vector<std::string> names;
  const int node = fdt_path_offset(tree, path);
  int offset = 0;
  fdt_for_each_property_offset(offset, tree, node) {
    const char *name = nullptr;
    fdt_getprop_by_offset(tree, offset, &name, nullptr);
    names.emplace_back(name);
  }
  return names;
}

// Direct children only, in tree order, with their unit addresses, as in "uart@9000000".
std::vector<std::string> subnode_names(const void *tree, const char *path) {
  std::vector<std::string> names;
  const int node = fdt_path_offset(tree, path);
  int child = 0;
  fdt_for_each_subnode(child, tree, node) names.emplace_back(fdt_get_name(tree, child, nullptr));
  return names;
}

const void *tree_at(const handoff_arguments &a) {
  return reinterpret_cast<const void *>(static_cast<uintptr_t>(a.device_tree));
}

// The step is the map's own descriptor_size, not sizeof(EFI_MEMORY_DESCRIPTOR), because firmware
// may use a longer stride: with a stride of 48 and a 40-byte structure, stepping by the structure
// would misread the second entry. The stride must not be zero, or the loop would not advance.
std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const boot_memory_map *map) {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (uint32_t offset = 0; offset < map->memory_map_size; offset += map->descriptor_size) {
    EFI_MEMORY_DESCRIPTOR d;
    // Copied out rather than cast, as an entry at an arbitrary stride need not be aligned for the
    // structure.
    memcpy(&d, map->descriptors + offset, sizeof d);
    out.push_back(d);
  }
  return out;
}

// Checks that every runtime descriptor kept its physical address (no virtual
// map reached the firmware); their number.
uint32_t runtime_descriptors_at_physical_addresses(const boot_memory_map *map) {
  // Callers compare the count too: without it, a map holding no runtime descriptors at all would
  // pass with nothing checked.
  uint32_t runtime = 0;
  for (const auto &d : descriptors_of(map)) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
    ++runtime;
    EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
  }
  return runtime;
}

// Shared ground for the tests that run the whole step. SetUp prepares fw with the services the
// step may call, an arena and three descriptors; a test then adds a tree or arranges a failure,
// calls run() and inspects fw, handed and status. Tests that loop over cases build a fresh
// fake_firmware for each one instead of reusing fw.
struct kernel_tree_fixture : ::testing::Test {
  void SetUp() override {
    // The stub keeps global state, such as no_virtual_map_flag, that outlives a test. It is reset
    // before and after each one so that no test inherits another's settings.
    reset_stub_state();
    fw.expect_memory_services();
    fw.expect(service::get_variable);  // the Secure Boot state
    fw.expect({service::exit_boot_services, service::set_virtual_address_map});
    fw.add_arena(2 * tree_buffer);  // room for the tree's pages
    // Runtime regions: 3 pages 4 KiB above a 64 KiB boundary, then 2 MiB on a
    // 2 MiB boundary; and a region the kernel may reuse.
    fw.add_descriptor(EfiRuntimeServicesCode, 0x5E001000, 3, EFI_MEMORY_RUNTIME);
    // 512 pages of 4 KiB are 2 MiB, and 0x5E400000 is a multiple of 2 MiB. The virtual addresses
    // expected below depend on both this alignment and the 4 KiB offset of the region before it.
    fw.add_descriptor(EfiRuntimeServicesData, 0x5E400000, 512, EFI_MEMORY_RUNTIME);
    // Has no runtime attribute, so its VirtualStart must still be zero after the exit.
    fw.add_descriptor(EfiBootServicesData, 0x5F000000, 16);
  }
  void TearDown() override { reset_stub_state(); }

  // The configuration table holds a bare pointer, so the blob is moved into the member first and
  // its data() installed afterwards. The member must not be resized or reassigned while the step
  // may still read the tree.
  void give_firmware_tree(std::vector<uint8_t> blob) {
    firmware_tree = std::move(blob);
    fw.install_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
  }

  // Runs the step; true when it handed over.
  bool run(const char *command_line) {
    // Set afresh so that a status left by an earlier run cannot be mistaken for this one's. When
    // the step hands over, the assignment in the lambda is not reached and the value stays
    // EFI_SUCCESS.
    status = EFI_SUCCESS;
    return runs_to_handoff(
        [&] { status = prepare_tree_and_leave_firmware(image, &loaded_image, kernel_image_address, command_line); },
        &handed);
  }

  // Looks in the fixture's own fw. A test that runs on a local fake firmware has to ask that one
  // for the table instead.
  boot_memory_map *published_map() const {
    return static_cast<boot_memory_map *>(fw.table(boot_memory_map_table_guid));
  }

  // Nothing left behind: no pool, no pages, no published map.
  void expect_nothing_held() const {
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_EQ(fw.live_pages(), 0u);
    EXPECT_EQ(published_map(), nullptr);
  }

  fake_firmware fw;
  // Any non-null value would do as a handle. Taking the address of loaded_image before that member
  // is initialised is fine, because only the address is used here.
  EFI_HANDLE image = &loaded_image;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  // Owns the bytes that the firmware's table entry points to.
  std::vector<uint8_t> firmware_tree;
  EFI_STATUS status = EFI_SUCCESS;
  // Filled in by the hand-off double; meaningful only after a run that handed over.
  handoff_arguments handed{};
};

// ---- What the kernel receives ----------------------------------------------

TEST_F(kernel_tree_fixture, FirmwareTreeIsRebuiltForTheKernel) {
  give_firmware_tree(load_fixture("firmware"));
  // Taken before the run, so that the comparison at the end of the test shows any write to the
  // firmware's copy.
  const std::vector<uint8_t> original = firmware_tree;
  // Spaces and quotes are included because the text has to reach bootargs byte for byte, without
  // splitting or unquoting.
  const char *command_line = "console=ttyAMA0 root=/dev/vda2 \"a b\"";
  ASSERT_TRUE(run(command_line));
  EXPECT_EQ(fw.console(), using_firmware_tree + exiting);
  EXPECT_EQ(handed.kernel_image_address, kernel_image_address);

  const void *tree = tree_at(handed);
  ASSERT_EQ(fdt_check_header(tree), 0);
  EXPECT_EQ(fdt_version(tree), 17u);
  // The buffer is 2 MiB but the fixture is far smaller, so an unpacked tree would show up here as
  // a total size equal to the buffer's.
  EXPECT_EQ(handed.device_tree_size, fdt_totalsize(tree)) << "the packed size, not the buffer's";
  EXPECT_LT(handed.device_tree_size, tree_buffer);
  EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
  // At the start of 2 MiB of loader pages, left to the kernel.
  ASSERT_EQ(fw.pages.size(), 1u);
  EXPECT_EQ(fw.pages[0].address, handed.device_tree);
  EXPECT_EQ(fw.pages[0].pages, tree_buffer / 4096);
  EXPECT_EQ(fw.pages[0].type, EfiLoaderData);

  // /chosen: bootargs with its NUL, the five properties with their final
  // lengths whatever the firmware's were.
  EXPECT_EQ(property(tree, "/chosen", "bootargs"), std::string(command_line) + '\0');
  EXPECT_EQ(property(tree, "/chosen", "tavro,uefi-system-table"),
            be64(reinterpret_cast<uintptr_t>(&fw.system_table)));
  // The map is found through the configuration table, the way the kernel could find it, and the
  // /chosen values are then checked against that record.
  const boot_memory_map *map = published_map();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(property(tree, "/chosen", "tavro,uefi-mmap-start"),
            be64(reinterpret_cast<uintptr_t>(map) + BOOT_MEMORY_MAP_HEADER_SIZE));
  // The size property is one cell while the start address takes two. A placeholder of the wrong
  // width would shift the properties that follow it.
  EXPECT_EQ(property(tree, "/chosen", "tavro,uefi-mmap-size"), be32(map->memory_map_size));
  EXPECT_EQ(property(tree, "/chosen", "tavro,uefi-mmap-desc-size"), be32(48));
  EXPECT_EQ(property(tree, "/chosen", "tavro,uefi-mmap-desc-ver"), be32(1));
  // Ties the record to the firmware's state at the end: as many 48-byte descriptors as the current
  // map has, so a size left from an earlier, shorter map would fail.
  EXPECT_EQ(map->memory_map_size, fw.current_map().size() * 48);

  // Everything else as the firmware had it.
  EXPECT_EQ(property(tree, "/chosen", "stdout-path"), std::string("/uart@9000000") + '\0');
  EXPECT_EQ(property(tree, "/", "compatible"), std::string("tavro,test-board") + '\0');
  EXPECT_EQ(property(tree, "/memory@40000000", "reg"),
            be32(0) + be32(0x40000000) + be32(0) + be32(0x20000000));
  EXPECT_EQ(property(tree, "/uart@9000000", "compatible"), std::string("arm,pl011") + '\0');
  // Not sorted, so this checks that the copy keeps the order of the nodes as well as their names.
  EXPECT_EQ(subnode_names(tree, "/"), (std::vector<std::string>{"memory@40000000", "chosen", "uart@9000000"}));
  EXPECT_EQ(firmware_tree, original) << "the firmware's own tree is not written";
}

TEST_F(kernel_tree_fixture, RuntimeRegionsGetTheirVirtualAddresses) {
  give_firmware_tree(load_fixture("firmware"));
  ASSERT_TRUE(run("quiet"));
  const boot_memory_map *map = published_map();
  ASSERT_NE(map, nullptr);
  // Collected in map order, because the addresses are given out one after another and each depends
  // on the region before it.
  std::vector<uint64_t> runtime_virtual;
  for (const auto &d : descriptors_of(map)) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) {
      runtime_virtual.push_back(d.VirtualStart);
    } else {
      EXPECT_EQ(d.VirtualStart, 0u) << "only runtime descriptors are written";
    }
  }
  // The values follow from the layout. 0x5E001000 lies 0x1000 above a 64 KiB boundary, so it lands
  // at 0x20000000 + 0x1000 = 0x20001000 and its 3 pages end at 0x20004000. The 2 MiB region then
  // goes to the next 2 MiB boundary, 0x20200000.
  EXPECT_EQ(runtime_virtual, (std::vector<uint64_t>{0x20001000, 0x20200000}));
  // The firmware got the two runtime descriptors, with the reserved stride.
  ASSERT_EQ(fw.call_count(service::set_virtual_address_map), 1u);
  // Two entries of 48 bytes make 96: the buffer passed on holds just the runtime descriptors, not
  // the whole map.
  ASSERT_EQ(fw.virtual_map.size(), 2u * 48);
  EXPECT_EQ(fw.virtual_map_descriptor_size, 48u);
  EFI_MEMORY_DESCRIPTOR first;
  memcpy(&first, fw.virtual_map.data(), sizeof first);
  EXPECT_EQ(first.PhysicalStart, 0x5E001000u);
  EXPECT_EQ(first.VirtualStart, 0x20001000u);
  // Left for the kernel: the virtual map buffer and the published record.
  EXPECT_EQ(fw.live_pool().size(), 2u);
}

TEST_F(kernel_tree_fixture, NoFirmwareTreeGivesAnEmptyOne) {
  ASSERT_TRUE(run("quiet"));
  EXPECT_EQ(fw.console(), generating_empty + exiting);
  const void *tree = tree_at(handed);
  ASSERT_EQ(fdt_check_header(tree), 0);
  EXPECT_EQ(fdt_version(tree), 17u);
  EXPECT_EQ(handed.device_tree_size, fdt_totalsize(tree));
  EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
  // The count, together with the two names checked next, shows that the generated root has nothing
  // but its cell sizes.
  EXPECT_EQ(property_names(tree, "/").size(), 2u);
  // Two cells each for addresses and sizes, so that 64-bit values fit.
  EXPECT_EQ(property(tree, "/", "#address-cells"), be32(2));
  EXPECT_EQ(property(tree, "/", "#size-cells"), be32(2));
  EXPECT_EQ(subnode_names(tree, "/"), std::vector<std::string>{"chosen"});
  EXPECT_EQ(subnode_names(tree, "/chosen"), std::vector<std::string>{});
  std::vector<std::string> chosen = property_names(tree, "/chosen");
  // The order in which properties are inserted is not part of the contract, so the names are
  // sorted before the comparison. The list is complete: an extra property in /chosen fails as
  // well.
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{"bootargs", "tavro,uefi-mmap-desc-size", "tavro,uefi-mmap-desc-ver",
                                              "tavro,uefi-mmap-size", "tavro,uefi-mmap-start",
                                              "tavro,uefi-system-table"}));
}

TEST_F(kernel_tree_fixture, DamagedFirmwareTreeIsPassedOver) {
  std::vector<uint8_t> blob = load_fixture("firmware");
  // Turns the first byte from 0xD0 into 0x2F, so the header check fails before anything else in
  // the blob is looked at. The rest stays intact, which makes any node carried over from it easy
  // to see.
  blob[0] ^= 0xFF;  // the magic
  give_firmware_tree(blob);
  ASSERT_TRUE(run(""));
  EXPECT_EQ(fw.console(),
            "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n" + generating_empty + exiting);
  const void *tree = tree_at(handed);
  // The fixture also has memory and uart nodes; finding "chosen" alone shows that nothing was
  // taken from the damaged tree.
  EXPECT_EQ(subnode_names(tree, "/"), std::vector<std::string>{"chosen"});
  EXPECT_EQ(property(tree, "/", "#size-cells"), be32(2));
  EXPECT_EQ(property(tree, "/chosen", "bootargs"), "<absent>");
}

// Both forms of "no command line" are run against both sources of a tree. With an empty tree
// bootargs stays absent; with the firmware's tree its own bootargs survives, where writing an
// empty string would have wiped it out.
TEST_F(kernel_tree_fixture, EmptyCommandLineWritesNoBootargs) {
  // The cast gives both elements the type const char *; a bare nullptr would leave the list
  // without a common type to deduce.
  for (const char *line : {"", static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(line == nullptr ? "NULL" : "empty");
    {
      // The inner braces end this fake firmware's life before the next one is built for the second
      // half of the case.
      fake_firmware case_fw;
      case_fw.expect_memory_services();
      case_fw.expect(service::get_variable);  // the Secure Boot state
      case_fw.expect({service::exit_boot_services, service::set_virtual_address_map});
      case_fw.add_arena(2 * tree_buffer);
      ASSERT_TRUE(runs_to_handoff([&] { (void)prepare_tree_and_leave_firmware(image, &loaded_image, 0, line); },
                                  &handed));
      EXPECT_EQ(property(tree_at(handed), "/chosen", "bootargs"), "<absent>") << "empty tree";
    }
    reset_stub_state();
    fake_firmware case_fw;
    case_fw.expect_memory_services();
    case_fw.expect(service::get_variable);  // the Secure Boot state
    case_fw.expect({service::exit_boot_services, service::set_virtual_address_map});
    case_fw.add_arena(2 * tree_buffer);
    std::vector<uint8_t> blob = load_fixture("firmware");
    case_fw.install_table(EFI_DTB_TABLE_GUID, blob.data());
    ASSERT_TRUE(
        runs_to_handoff([&] { (void)prepare_tree_and_leave_firmware(image, &loaded_image, 0, line); }, &handed));
    // This text comes from the fixture's own /chosen, so it shows that the old value was kept, not
    // rewritten.
    EXPECT_EQ(property(tree_at(handed), "/chosen", "bootargs"), std::string("from the firmware") + '\0');
    reset_stub_state();
  }
}

TEST_F(kernel_tree_fixture, ChosenIsAddedWhenAbsent) {
  give_firmware_tree(load_fixture("no_chosen"));
  ASSERT_TRUE(run("quiet"));
  const void *tree = tree_at(handed);
  std::vector<std::string> nodes = subnode_names(tree, "/");
  // Where the new node lands among its siblings does not matter, hence the sort.
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<std::string>{"chosen", "memory@80000000"}));
  EXPECT_EQ(property(tree, "/chosen", "bootargs"), std::string("quiet") + '\0');
  // The generated empty tree has 2 here. Finding 1 shows that the defaults for an empty tree are
  // not applied to a copied one.
  EXPECT_EQ(property(tree, "/", "#address-cells"), be32(1)) << "a copied tree keeps its own cells";
  EXPECT_EQ(property(tree, "/chosen", "tavro,uefi-mmap-desc-size"), be32(48));
}

TEST_F(kernel_tree_fixture, NovamapReservesNothingAndCallsNothing) {
  // Set directly instead of through option parsing; the text "efi=novamap" given to run() below is
  // only the command line for bootargs.
  no_virtual_map_flag = 1;
  // Built after the fixture's fw, and the one the step then works on, which is why every check
  // below asks strict. Leaving SetVirtualAddressMap out of the expected services makes a call to
  // it fail the test.
  fake_firmware strict;  // SetVirtualAddressMap not expected
  strict.expect_memory_services();
  strict.expect(service::get_variable);  // the Secure Boot state
  strict.expect(service::exit_boot_services);
  strict.add_arena(2 * tree_buffer);
  strict.add_descriptor(EfiRuntimeServicesCode, 0x5E001000, 3, EFI_MEMORY_RUNTIME);
  strict.add_descriptor(EfiRuntimeServicesData, 0x5E400000, 512, EFI_MEMORY_RUNTIME);
  ASSERT_TRUE(run("efi=novamap"));
  // One pool block only: the published map.
  ASSERT_EQ(strict.pool.size(), 1u);
  EXPECT_EQ(strict.pool[0].type, EfiACPIReclaimMemory);
  const auto *map = static_cast<boot_memory_map *>(strict.table(boot_memory_map_table_guid));
  ASSERT_NE(map, nullptr);
  // Both regions stay usable at their physical addresses; a count of 2 rules out a map that lost
  // them.
  EXPECT_EQ(runtime_descriptors_at_physical_addresses(map), 2u);
}

TEST_F(kernel_tree_fixture, RefusedVirtualMapMarksRuntimeRegionsAndStillHandsOver) {
  give_firmware_tree(load_fixture("firmware"));
  // By this point boot services have ended, so there is no way back to the firmware: the step must
  // go on to the kernel although the call was refused.
  fw.fail_call(service::set_virtual_address_map, 1, EFI_UNSUPPORTED);
  ASSERT_TRUE(run("quiet"));
  EXPECT_EQ(fw.console(), using_firmware_tree + exiting) << "nothing printed after the exit";
  uint32_t runtime = 0;
  for (const auto &d : descriptors_of(published_map())) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) {
      ++runtime;
      // All ones replaces the address that had been assigned, so the published map does not offer
      // an address the firmware never accepted. Descriptors without the runtime attribute keep
      // their zero.
      EXPECT_EQ(d.VirtualStart, ~uint64_t{0});
    } else {
      EXPECT_EQ(d.VirtualStart, 0u);
    }
  }
  EXPECT_EQ(runtime, 2u);
}

TEST_F(kernel_tree_fixture, RetriedExitLeavesTheFinalMapsValues) {
  give_firmware_tree(load_fixture("firmware"));
  // The first ExitBootServices finds a stale key, and meanwhile the firmware
  // has added a runtime region ahead of the others.
  fw.fail_call(service::exit_boot_services, 1, EFI_INVALID_PARAMETER);
  // The count already includes the call in progress, so 1 is the first attempt. Changing the map
  // on that call alone makes the retry see a different map, while a third attempt would show up in
  // the call count.
  fw.on_call = [&](service s) {
    if (s == service::exit_boot_services && fw.call_count(s) == 1) {
      fw.map.insert(fw.map.begin(), {EfiRuntimeServicesData, 0x5D000000, 1, EFI_MEMORY_RUNTIME, false});
    }
  };
  ASSERT_TRUE(run("quiet"));
  EXPECT_EQ(fw.call_count(service::exit_boot_services), 2u);
  const boot_memory_map *map = published_map();
  const void *tree = tree_at(handed);
  // The retried map is one descriptor longer, so both the record and the property in the tree must
  // have been written again after the first attempt.
  EXPECT_EQ(map->memory_map_size, fw.current_map().size() * 48);
  EXPECT_EQ(property(tree, "/chosen", "tavro,uefi-mmap-size"), be32(map->memory_map_size));
  std::vector<uint64_t> runtime_virtual;
  for (const auto &d : descriptors_of(map)) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) runtime_virtual.push_back(d.VirtualStart);
  }
  // The new page takes 0x20000000 and ends at 0x20001000. The next region starts from the
  // following 64 KiB boundary, 0x20010000, and keeps its 0x1000 offset, giving 0x20011000. The 2
  // MiB region still lands on 0x20200000.
  EXPECT_EQ(runtime_virtual, (std::vector<uint64_t>{0x20000000, 0x20011000, 0x20200000}));
  // Three entries, not five: the second attempt refills the virtual map from its start instead of
  // appending to the two entries of the first.
  ASSERT_EQ(fw.virtual_map.size(), 3u * 48);
  EFI_MEMORY_DESCRIPTOR first;
  memcpy(&first, fw.virtual_map.data(), sizeof first);
  EXPECT_EQ(first.PhysicalStart, 0x5D000000u);
  EXPECT_EQ(first.VirtualStart, 0x20000000u);
}

TEST_F(kernel_tree_fixture, OverflowingVirtualMapFallsBackToPhysicalAddresses) {
  give_firmware_tree(load_fixture("firmware"));
  // After the buffer was sized for 5 descriptors, the firmware gains runtime
  // regions enough that the final map holds more runtime descriptors.
  fw.on_call = [&](service s) {
    // The second GetMemoryMap call comes after the virtual map buffer has been reserved, so its
    // size can no longer follow the change.
    if (s == service::get_memory_map && fw.call_count(s) == 2) {
      for (uint64_t i = 0; i < 4; ++i) {
        fw.map.push_back({EfiRuntimeServicesData, 0x60000000 + i * 0x10000, 1, EFI_MEMORY_RUNTIME, false});
      }
    }
  };
  ASSERT_TRUE(run("quiet"));
  EXPECT_EQ(fw.call_count(service::set_virtual_address_map), 0u);
  // The two original regions and the four added ones make 6, one more than the 5 the buffer holds.
  // None may keep a partly assigned virtual address, so all six are checked at their physical
  // ones.
  EXPECT_EQ(runtime_descriptors_at_physical_addresses(published_map()), 6u);
}

// SetVirtualAddressMap would be told the stride the buffer was reserved with
// while the copies in it have the final map's: treated like an overflow.
TEST_F(kernel_tree_fixture, AStrideChangedSinceTheReservationFallsBackToPhysicalAddresses) {
  // One stride below and one above the 48 used elsewhere. The shorter one would still fit in the
  // reserved buffer, so a check of the space alone would not catch it.
  for (const uint32_t final_stride : {40u, 56u}) {
    SCOPED_TRACE(final_stride);
    reset_stub_state();
    fake_firmware case_fw;
    case_fw.expect_memory_services();
    case_fw.expect({service::get_variable, service::exit_boot_services});  // no SetVirtualAddressMap
    case_fw.add_arena(2 * tree_buffer);
    case_fw.add_descriptor(EfiRuntimeServicesCode, 0x5E001000, 3, EFI_MEMORY_RUNTIME);
    case_fw.add_descriptor(EfiRuntimeServicesData, 0x5E400000, 512, EFI_MEMORY_RUNTIME);
    std::vector<uint8_t> blob = load_fixture("firmware");
    case_fw.install_table(EFI_DTB_TABLE_GUID, blob.data());
    // The virtual map's probe is the first GetMemoryMap; the final map's own
    // probe the second.
    case_fw.on_call = [&](service s) {
      // Changed between the two probes: the reservation was made for 48 while the final map and
      // its copies use the new stride.
      if (s == service::get_memory_map && case_fw.call_count(s) == 2) case_fw.descriptor_size = final_stride;
    };
    ASSERT_TRUE(runs_to_handoff(
        [&] { status = prepare_tree_and_leave_firmware(image, &loaded_image, kernel_image_address, "quiet"); },
        &handed));
    const auto *map = static_cast<const boot_memory_map *>(case_fw.table(boot_memory_map_table_guid));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->descriptor_size, final_stride);
    // The kernel walks the map with this value, so it has to be the final map's stride and not the
    // one seen at the reservation.
    EXPECT_EQ(property(tree_at(handed), "/chosen", "tavro,uefi-mmap-desc-size"), be32(final_stride));
    EXPECT_EQ(runtime_descriptors_at_physical_addresses(map), 2u);
  }
}

// ---- Failures --------------------------------------------------------------

// A tree that fits the 2 MiB buffer but leaves too little room for /chosen.
std::vector<uint8_t> tree_without_room() {
  // This fixture has no /chosen, so the whole node and all its properties still have to be added
  // to the nearly full buffer.
  const std::vector<uint8_t> base = load_fixture("no_chosen");
  // A work area of twice the buffer, so that the filler can be inserted while the tree is still
  // unpacked.
  std::vector<uint8_t> tree(2 * tree_buffer);
  EXPECT_EQ(fdt_open_into(base.data(), tree.data(), static_cast<int>(tree.size())), 0);
  const uint32_t before = fdt_totalsize(base.data());
  // A property costs 12 bytes of structure, its value and its name.
  const uint32_t filler = (tree_buffer - 32 - before - 12 - 7) & ~3u;
  const std::vector<uint8_t> value(filler);
  EXPECT_EQ(fdt_setprop(tree.data(), 0, "filler", value.data(), static_cast<int>(filler)), 0);
  // Packing first sets totalsize to the bytes in use; the resize below would otherwise keep the
  // whole work area.
  EXPECT_EQ(fdt_pack(tree.data()), 0);
  tree.resize(fdt_totalsize(tree.data()));
  EXPECT_LE(tree.size(), tree_buffer);
  // At most 63 bytes remain. bootargs and the five other properties need 6 * 12 = 72 bytes for
  // their tags, lengths and name offsets alone, so /chosen cannot fit whatever the values are.
  EXPECT_GT(tree.size(), tree_buffer - 64);
  return tree;
}

// One way for the step to fail before the exit, with the status and the complete console output it
// must give.
struct failure_case {
  const char *name;
  // Called after the services, the arena and the firmware tree are in place, so it only has to add
  // the fault.
  std::function<void(fake_firmware &)> arrange;
  // Normally the name of a fixture file; "<no room>" is a marker for the tree built by
  // tree_without_room().
  const char *fixture;  // firmware tree, or nullptr
  EFI_STATUS status;
  std::string console;
};

// The numbers given to the fake count calls within one run. Allocation 1 is the virtual map, 2 the
// new tree's pages and 3 the final map; GetMemoryMap call 1 is the virtual map's probe, 2 the
// final map's probe and 3 its fetch. Adding an allocation or a map call to the step shifts these
// numbers.
std::vector<failure_case> failure_cases() {
  // Printed once the tree's source is settled. The two virtual map failures come earlier, so their
  // expected text does not have it.
  const std::string before_exit = using_firmware_tree + exiting;
  return {
      {"the virtual map's probe fails",
       [](fake_firmware &f) { f.fail_call(service::get_memory_map, 1, EFI_UNSUPPORTED); }, "firmware",
       EFI_LOAD_ERROR, "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n" + closing},
      {"the virtual map's pool is exhausted", [](fake_firmware &f) { f.fail_allocation(1); }, "firmware",
       EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Unable to retrieve UEFI memory map.\n" + closing},
      {"no pages for the new tree", [](fake_firmware &f) { f.fail_allocation(2); }, "firmware", EFI_LOAD_ERROR,
       before_exit + "EFI stub: ERROR: Unable to allocate memory for new device tree.\n" + closing},
      {"a tree too big for 2 MiB", [](fake_firmware &) {}, "too_big", EFI_LOAD_ERROR,
       before_exit + cannot_construct + closing},
      {"a tree without room for /chosen", [](fake_firmware &) {}, "<no room>", EFI_LOAD_ERROR,
       before_exit + cannot_construct + closing},
      {"no pool for the final map", [](fake_firmware &f) { f.fail_allocation(3); }, "firmware", EFI_LOAD_ERROR,
       before_exit + "EFI stub: ERROR: Exit boot services failed.\n" + closing},
      {"the final map cannot be fetched",
       [](fake_firmware &f) { f.fail_call(service::get_memory_map, 3, EFI_BUFFER_TOO_SMALL); }, "firmware",
       EFI_LOAD_ERROR, before_exit + "EFI stub: ERROR: Exit boot services failed.\n" + closing},
      {"the final map claims more than its buffer",
       [](fake_firmware &f) { f.size_beyond_buffer[service::get_memory_map] = 48; }, "firmware", EFI_LOAD_ERROR,
       before_exit + "EFI stub: ERROR: Exit boot services failed.\n" + closing},
      // With "novamap" there is no virtual map: FreePool of it would fail the
      // test in the fake.
      {"novamap: no pages for the new tree",
       [](fake_firmware &f) {
         no_virtual_map_flag = 1;
         // Without a virtual map to allocate, the tree's pages move up from second to first.
         f.fail_allocation(1);
       },
       "firmware", EFI_LOAD_ERROR,
       before_exit + "EFI stub: ERROR: Unable to allocate memory for new device tree.\n" + closing},
      {"novamap: a tree too big for 2 MiB", [](fake_firmware &) { no_virtual_map_flag = 1; }, "too_big",
       EFI_LOAD_ERROR, before_exit + cannot_construct + closing},
      {"novamap: no pool for the final map",
       [](fake_firmware &f) {
         no_virtual_map_flag = 1;
         // Likewise the final map is the second allocation here, not the third.
         f.fail_allocation(2);
       },
       "firmware", EFI_LOAD_ERROR, before_exit + "EFI stub: ERROR: Exit boot services failed.\n" + closing},
  };
}

TEST_F(kernel_tree_fixture, FailuresBeforeTheExitReleaseEverything) {
  for (const auto &c : failure_cases()) {
    SCOPED_TRACE(c.name);
    // Needed for each case: some of them set no_virtual_map_flag, and a flag carried over would
    // change the allocation numbers of the next.
    reset_stub_state();
    fake_firmware case_fw;
    case_fw.expect_memory_services();
    case_fw.expect(service::get_variable);  // the Secure Boot state
    case_fw.add_arena(2 * tree_buffer);
    case_fw.add_descriptor(EfiRuntimeServicesCode, 0x5E001000, 3, EFI_MEMORY_RUNTIME);
    // Declared outside the if so that the bytes behind the installed table live until the step has
    // run.
    std::vector<uint8_t> blob;
    if (c.fixture != nullptr) {
      blob = std::string(c.fixture) == "<no room>" ? tree_without_room() : load_fixture(c.fixture);
      case_fw.install_table(EFI_DTB_TABLE_GUID, blob.data());
    }
    c.arrange(case_fw);
    EFI_STATUS result = EFI_SUCCESS;
    ASSERT_FALSE(runs_to_handoff(
        [&] { result = prepare_tree_and_leave_firmware(image, &loaded_image, kernel_image_address, "quiet"); },
        &handed));
    EXPECT_EQ(result, c.status);
    // Equality also checks the order: the specific cause first, the general closing message last.
    EXPECT_EQ(case_fw.console(), c.console);
    EXPECT_TRUE(case_fw.live_pool().empty());
    EXPECT_EQ(case_fw.live_pages(), 0u);
    EXPECT_EQ(case_fw.table(boot_memory_map_table_guid), nullptr);
    // ExitBootServices was not even attempted, which is why printing and freeing were still
    // allowed in these cases.
    EXPECT_EQ(case_fw.call_count(service::exit_boot_services), 0u);
  }
}

// Once ExitBootServices has been called, even a refusal limits what the step may still do. This
// differs from the earlier failures in two ways: no closing message is printed, and the published
// map stays both installed and allocated.
TEST_F(kernel_tree_fixture, FailedExitGivesMemoryBackSilentlyAndKeepsTheTables) {
  struct exit_case {
    const char *name;
    // Pairs of a call number and the status for that call. Two entries of EFI_INVALID_PARAMETER
    // refuse both the first attempt and the retry with a fresh map.
    std::vector<std::pair<uint32_t, EFI_STATUS>> exit_answers;
  };
  const std::vector<exit_case> cases = {
      {"refused outright", {{1, EFI_UNSUPPORTED}}},
      {"stale key twice", {{1, EFI_INVALID_PARAMETER}, {2, EFI_INVALID_PARAMETER}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_stub_state();
    fake_firmware case_fw;
    case_fw.expect_memory_services();
    case_fw.expect(service::get_variable);  // the Secure Boot state
    case_fw.expect(service::exit_boot_services);
    case_fw.add_arena(2 * tree_buffer);
    std::vector<uint8_t> blob = load_fixture("firmware");
    case_fw.install_table(EFI_DTB_TABLE_GUID, blob.data());
    for (const auto &a : c.exit_answers) case_fw.fail_call(service::exit_boot_services, a.first, a.second);
    EFI_STATUS result = EFI_SUCCESS;
    ASSERT_FALSE(runs_to_handoff(
        [&] { result = prepare_tree_and_leave_firmware(image, &loaded_image, kernel_image_address, "quiet"); },
        &handed));
    // Whatever status the firmware gave, the caller sees EFI_LOAD_ERROR.
    EXPECT_EQ(result, EFI_LOAD_ERROR);
    // The firmware may have stopped its console: the closing messages are
    // not written, and no configuration table is touched (the fake fails the
    // test on either). Memory is still given back.
    EXPECT_EQ(case_fw.console(), using_firmware_tree + exiting);
    EXPECT_EQ(case_fw.live_pages(), 0u);
    const auto *map = case_fw.table(boot_memory_map_table_guid);
    ASSERT_NE(map, nullptr) << "the published map stays installed";
    // One block is left of the two that were allocated: the virtual map buffer was freed, and the
    // survivor has to be the map the table still points to. Freeing that one would leave the table
    // pointing at released memory.
    ASSERT_EQ(case_fw.live_pool().size(), 1u);
    EXPECT_EQ(case_fw.live_pool()[0]->address, map);
  }
}

// ---- A tree from "dtb=" files and Secure Boot --------------------------------

const EFI_GUID global_variable = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
const std::string using_command_line_tree = "EFI stub: Using DTB from command line\n";
const std::string ignoring = "EFI stub: ERROR: Ignoring DTB from command line.\n";
const std::string failed_to_load = "EFI stub: ERROR: Failed to load device tree!\n";
const std::string truncated = "EFI stub: ERROR: Truncated device tree! foo!\n";

// Adds a volume behind the loaded image's device and two trees that can be told apart: the
// firmware's has no /chosen, and the user's carries a "tavro,user-tree" property. Looking for that
// property tells which of them the kernel's tree was built from.
struct dtb_fixture : kernel_tree_fixture {
  void SetUp() override {
    // Must come first: it resets the stub state and sets up fw, to which the lines below add.
    kernel_tree_fixture::SetUp();
    fw.expect({service::handle_protocol, service::locate_protocol});
    loaded_image.DeviceHandle = add_volume(fw, volume);
    give_firmware_tree(load_fixture("no_chosen"));
    user_tree = load_fixture("user");
  }
  // The file names reach the step through the image's UTF-16 load options, separately from the
  // char command line given to run(). A test can therefore name a file in one and not in the
  // other.
  void name_files(const std::u16string &text) {
    // Kept in a member because LoadOptions is a bare pointer that must stay valid during the run.
    options = text;
    loaded_image.LoadOptions = options.data();
    // In bytes, two per character, without the terminating NUL: u"dtb=t.dtb" has 9 characters and
    // gives 18. An empty text gives 0.
    loaded_image.LoadOptionsSize = static_cast<uint32_t>(2 * options.size());
  }
  // Pages held besides the kernel's tree.
  uint64_t other_pages() const { return fw.live_pages() - tree_buffer / 4096; }

  // Runs the step on a fresh fake firmware with v as the image's volume and,
  // unless NULL, firmware_tree as the firmware's tree: it must fail before
  // the exit, with every page and pool block given back and every file
  // closed. Returns its console.
  std::string failing_run(fake_volume &v, void *firmware_tree) {
    reset_stub_state();
    fake_firmware case_fw;
    case_fw.expect_memory_services();
    case_fw.expect({service::get_variable, service::handle_protocol, service::locate_protocol});
    case_fw.add_arena(2 * tree_buffer);
    // The handle is made by this run's fake firmware, so it has to be set again for each run and
    // is of no use after it.
    loaded_image.DeviceHandle = add_volume(case_fw, v);
    if (firmware_tree != nullptr) case_fw.install_table(EFI_DTB_TABLE_GUID, firmware_tree);
    EFI_STATUS result = EFI_SUCCESS;
    EXPECT_FALSE(runs_to_handoff(
        [&] { result = prepare_tree_and_leave_firmware(image, &loaded_image, kernel_image_address, "quiet"); },
        &handed));
    EXPECT_EQ(result, EFI_LOAD_ERROR);
    EXPECT_TRUE(case_fw.live_pool().empty());
    EXPECT_EQ(case_fw.live_pages(), 0u);
    EXPECT_EQ(case_fw.call_count(service::exit_boot_services), 0u);
    // Memory alone does not show this: a file left open on an error path would otherwise go
    // unnoticed.
    EXPECT_EQ(v.open_handles(), 0u);
    return case_fw.console();
  }

  fake_volume volume;
  // Backs loaded_image.LoadOptions.
  std::u16string options;
  std::vector<uint8_t> user_tree;
};

TEST_F(dtb_fixture, AFileTreeReplacesTheFirmwaresWhileSecureBootIsOff) {
  volume.files[u"t.dtb"] = fake_file{user_tree};
  name_files(u"dtb=\\t.dtb");
  ASSERT_TRUE(run("dtb=\\t.dtb"));
  EXPECT_EQ(fw.console(), using_command_line_tree + exiting);
  // The leading backslash of the option is gone from the name that was opened, and the file was
  // opened just once.
  EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"t.dtb"});
  const void *tree = tree_at(handed);
  EXPECT_EQ(property(tree, "/", "tavro,user-tree"), std::string("marker") + '\0');
  EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
  EXPECT_EQ(property(tree, "/chosen", "bootargs"), std::string("dtb=\\t.dtb") + '\0');
  // The file's pages stay for the kernel, as the tree's do.
  EXPECT_EQ(other_pages(), 1u);
  EXPECT_EQ(volume.open_handles(), 0u);
}

TEST_F(dtb_fixture, AFileLongerThanItsTreeIsAccepted) {
  std::vector<uint8_t> longer = user_tree;
  // The tree's own header gives its size, so bytes after it are ignored. The filler is not zero,
  // so that copying it by mistake would not look like padding.
  longer.resize(longer.size() + 100, 0xEE);
  volume.files[u"t.dtb"] = fake_file{longer};
  name_files(u"dtb=t.dtb");
  ASSERT_TRUE(run(""));
  EXPECT_EQ(property(tree_at(handed), "/", "tavro,user-tree"), std::string("marker") + '\0');
}

TEST_F(dtb_fixture, AVersion16TreeIsStillCopied) {
  // The size of the structure block entered the header with version 17, so for a version 16 tree
  // that word may not be relied on and the size has to be found by walking the tree.
  volume.files[u"t.dtb"] = fake_file{with_word(user_tree, header_version, 16)};  // no structure size then
  name_files(u"dtb=t.dtb");
  ASSERT_TRUE(run(""));
  const void *tree = tree_at(handed);
  EXPECT_EQ(fdt_version(tree), 17u);
  EXPECT_EQ(property(tree, "/", "tavro,user-tree"), std::string("marker") + '\0');
  // One cell each for address and size here, where the firmware fixture uses two: the value is
  // copied as it is.
  EXPECT_EQ(property(tree, "/memory@40000000", "reg"), be32(0x40000000) + be32(0x10000000));
}

struct refusal_case {
  const char *name;
  // Contents of the SecureBoot variable. One byte of 1 means enabled; two bytes are not the single
  // byte the variable is defined to hold, so the state cannot be determined and is treated like
  // enabled.
  std::vector<uint8_t> secure_boot;
  const char *command_line;
  std::string console;
};

TEST_F(dtb_fixture, UnderSecureBootTheFilesAreNotRead) {
  const std::string enabled = "EFI stub: UEFI Secure Boot is enabled.\n";
  const std::string undetermined = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";
  // The "Ignoring" message depends on the command line containing "dtb=" anywhere, even inside
  // "xdtb=y". Without it the file is still not read, though the load options name it, but nothing
  // is said about it.
  const refusal_case cases[] = {
      {"enabled", {1}, "quiet dtb=t.dtb", enabled + ignoring},
      {"undetermined", {1, 1}, "dtb=t.dtb", undetermined + ignoring},
      {"inside a longer word", {1}, "xdtb=y", enabled + ignoring},
      {"no dtb= on the command line", {1}, "quiet", enabled},
  };
  // The file exists and is named in every case, so an empty list of opened files is due to the
  // Secure Boot state and not to a missing file.
  volume.files[u"t.dtb"] = fake_file{user_tree};
  name_files(u"dtb=t.dtb");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_stub_state();
    fake_firmware case_fw;
    case_fw.expect_memory_services();
    case_fw.expect({service::get_variable, service::exit_boot_services, service::set_virtual_address_map,
                    service::handle_protocol});
    case_fw.add_arena(2 * tree_buffer);
    case_fw.set_variable(u"SecureBoot", global_variable, c.secure_boot);
    // The tree set up by the fixture, without the marker property. The step falls back to it and
    // still hands over.
    case_fw.install_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
    loaded_image.DeviceHandle = add_volume(case_fw, volume);
    ASSERT_TRUE(run(c.command_line));
    EXPECT_EQ(case_fw.console(), c.console + using_firmware_tree + exiting);
    EXPECT_TRUE(volume.opened.empty());
    // Confirms by content what the empty list of opened files shows by access.
    EXPECT_EQ(property(tree_at(handed), "/", "tavro,user-tree"), "<absent>");
  }
}

struct bad_file_case {
  const char *name;
  std::vector<uint8_t> contents;  // empty: no such file
  std::string console;
};

// While Secure Boot does not forbid the file, a bad one ends the step instead of falling back to
// another tree. The missing file fails during loading, before the tree's source is announced; the
// others fail once the tree is being built.
TEST_F(dtb_fixture, ABadFileEndsTheStepWithNothingHeld) {
  // 64 bytes are more than the 40-byte header, so this is not reported as truncated but gets as
  // far as the check of the header itself.
  std::vector<uint8_t> garbage(64, 0x42);
  const std::string before_exit = using_command_line_tree + exiting;
  const bad_file_case cases[] = {
      {"missing", {}, "EFI stub: ERROR: Failed to open file: t.dtb\n" + failed_to_load + closing},
      {"one byte short", std::vector<uint8_t>(user_tree.begin(), user_tree.end() - 1),
       before_exit + truncated + cannot_construct + closing},
      {"shorter than a header", std::vector<uint8_t>(user_tree.begin(), user_tree.begin() + 8),
       before_exit + truncated + cannot_construct + closing},
      {"not a tree", garbage, before_exit + "EFI stub: ERROR: Device Tree header not valid!\n" + cannot_construct + closing},
  };
  name_files(u"dtb=t.dtb");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new volume for each case, so that neither files nor open handles carry over.
    fake_volume v;
    if (!c.contents.empty()) v.files[u"t.dtb"] = fake_file{c.contents};
    EXPECT_EQ(failing_run(v, nullptr), c.console);
  }
}

// ---- Damaged trees -------------------------------------------------------------

// Where in the blob the first property of the node at path begins (its tag).
uint32_t first_property_at(const std::vector<uint8_t> &tree, const char *path) {
  // The node must have a property; otherwise the negative error is reported below and the returned
  // position is useless.
  const int offset = fdt_first_property_offset(tree.data(), fdt_path_offset(tree.data(), path));
  EXPECT_GE(offset, 0) << path;
  // libfdt counts offsets from the start of the structure block, while with_word() counts from the
  // start of the blob.
  return fdt_off_dt_struct(tree.data()) + static_cast<uint32_t>(offset);
}

// A property is its tag, its length and its name's offset, one word each, then the value: the
// length is at byte 4, the name offset at 8 and the value at 12.
constexpr uint32_t property_length = 4;  // after the property's tag
constexpr uint32_t property_name = 8;

struct damaged_tree_case {
  const char *name;
  std::vector<uint8_t> tree;
  bool as_file;  // else only as the firmware's tree (a file cannot claim more than it holds)
};

// Trees whose header fdt_check_header accepts but whose blocks libfdt would
// walk off, loop in, read misaligned, or carry damaged into the kernel's tree.
std::vector<damaged_tree_case> damaged_tree_cases() {
  const std::vector<uint8_t> user = load_fixture("user");
  const std::vector<uint8_t> firmware = load_fixture("firmware");
  // A length of 0xFFFFFFF4 here is -12 when the sum wraps: the value starts 12 bytes after the
  // tag, so the next tag would be found at this same place and a walk would never end.
  const uint32_t user_property = first_property_at(user, "/");
  // Damage behind /chosen is not met when looking up or editing /chosen, so it is found only if
  // the whole tree is walked.
  const uint32_t uart_property = first_property_at(firmware, "/uart@9000000");  // after /chosen
  // Blocks in order, the structure 2 bytes after the reservations' end.
  std::vector<uint8_t> misaligned_structure = be_words({FDT_MAGIC, 74, 58, 74, 40, 17, 16, 0, 0, 16, 0, 0, 0, 0});
  // The header takes 40 bytes and the terminating reservation 16, which ends at 56. Two zero bytes
  // move the structure to 58, and its 16 bytes end at 74, the total size given in the header.
  misaligned_structure.resize(misaligned_structure.size() + 2);
  for (const uint8_t b : be_words({FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END})) misaligned_structure.push_back(b);
  return {
      // magic, totalsize, off_dt_struct, off_dt_strings, off_mem_rsvmap,
      // version, last_comp_version, boot_cpuid_phys, size_dt_strings,
      // size_dt_struct; one reservation of size 1 and no terminating entry
      // before the structure: BEGIN_NODE "", END_NODE, END.
      {"the reservations meet the end before their terminator",
       be_words({FDT_MAGIC, 72, 56, 72, 40, 17, 16, 0, 0, 16, 0, 0, 0, 1, FDT_BEGIN_NODE, 0, FDT_END_NODE, FDT_END}),
       true},
      {"a property length that leads back to its own tag",
       with_word(user, user_property + property_length, 0xFFFFFFF4), true},
      {"a property length past 2 GiB", with_word(user, user_property + property_length, 0x7FFFFFF0), true},
      {"a property cut off after its length",
       be_words({FDT_MAGIC, 72, 56, 72, 40, 17, 16, 0, 0, 16, 0, 0, 0, 0, FDT_BEGIN_NODE, 0, FDT_PROP, 0x7FFFFFF0}),
       true},
      {"version 16 with its names past the strings' size",
       with_word(with_word(user, header_version, 16), header_size_dt_strings, 0), true},
      {"reservations at an odd offset", with_word(user, header_off_mem_rsvmap, fdt_off_mem_rsvmap(user.data()) + 1),
       true},
      {"the structure off its 4-byte alignment", misaligned_structure, true},
      {"an unknown tag in a node after /chosen", with_word(firmware, uart_property, 0x41), true},
      {"a property name outside the strings", with_word(firmware, uart_property + property_name, 0x10000), true},
      {"the root left open at the end",
       be_words({FDT_MAGIC, 68, 56, 68, 40, 17, 16, 0, 0, 12, 0, 0, 0, 0, FDT_BEGIN_NODE, 0, FDT_END}), true},
      // Version 2 names nodes by paths; this root has none.
      {"version 2 with a root named by no path",
       be_words({FDT_MAGIC, 64, 48, 64, 32, 2, 2, 0, 0, 0, 0, 0, FDT_BEGIN_NODE, 0x78000000, FDT_END_NODE, FDT_END}),
       true},
      // Misordered blocks make the copy add their sizes, which wrap.
      {"block sizes whose sum passes 2 GiB",
       be_words({FDT_MAGIC, 0x7FFFFFF8, 56, 72, 40, 17, 16, 0, 0x7FFF0000, 0x7FFF0000, 0, 0, 0, 0, FDT_BEGIN_NODE, 0,
                 FDT_END_NODE, FDT_END}),
       false},
  };
}

// These trees pass the header check, so unlike a blob with a wrong magic the firmware's is not
// passed over in favour of an empty one: construction fails and the step returns an error.
TEST_F(dtb_fixture, ADamagedTreeFailsConstructionWithNothingHeld) {
  for (const auto &c : damaged_tree_cases()) {
    for (const bool as_file : {true, false}) {
      // The tree with wrapping block sizes claims 0x7FFFFFF8 bytes but has 72. As a file it would
      // be refused as truncated, before the fault it is meant to show is reached.
      if (as_file && !c.as_file) continue;
      SCOPED_TRACE(std::string(c.name) + (as_file ? ", as a dtb= file" : ", as the firmware's tree"));
      fake_volume v;
      // The step gets a copy, so that c.tree is left to compare with afterwards.
      std::vector<uint8_t> firmware_copy = c.tree;
      if (as_file) v.files[u"t.dtb"] = fake_file{c.tree};
      // Empty options name no file, which sends the step to the firmware's tree.
      name_files(as_file ? u"dtb=t.dtb" : u"");
      EXPECT_EQ(failing_run(v, as_file ? nullptr : firmware_copy.data()),
                (as_file ? using_command_line_tree : using_firmware_tree) + exiting + cannot_construct + closing);
      EXPECT_EQ(firmware_copy, c.tree) << "the firmware's own tree is not written";
    }
  }
}

TEST_F(dtb_fixture, NoPagesForTheNewTreeGiveTheFileBackToo) {
  volume.files[u"t.dtb"] = fake_file{user_tree};
  name_files(u"dtb=t.dtb");
  fw.fail_allocation(3);  // the virtual map, the file, the new tree
  ASSERT_FALSE(run("quiet"));
  EXPECT_EQ(status, EFI_LOAD_ERROR);
  EXPECT_EQ(fw.console(), using_command_line_tree + exiting +
                              "EFI stub: ERROR: Unable to allocate memory for new device tree.\n" + closing);
  // The file was loaded successfully before this failure, so its pages must be released too, along
  // with the virtual map.
  expect_nothing_held();
}

// ---- The exit callback ------------------------------------------------------

struct callback_case {
  const char *name;
  // Applied once to a tree that already has all the placeholders; chosen is the node's offset at
  // that moment and may be stale after the change.
  std::function<void(void *tree, int chosen)> damage;
  EFI_STATUS status;
};

// Calls the exit callback directly, with a hand-made record and tree and no fake firmware. It may
// only overwrite values of the same length, so a placeholder that is missing or has another length
// has to be an error and not a reason to resize the tree.
TEST(FillMemoryMapProperties, WritesThePlaceholdersInPlaceOrFails) {
  const std::vector<callback_case> cases = {
      {"placeholders of the final lengths", [](void *, int) {}, EFI_SUCCESS},
      {"no /chosen", [](void *t, int c) { fdt_del_node(t, c); }, EFI_LOAD_ERROR},
      {"mmap-start of another length",
       [](void *t, int c) { fdt_setprop_u32(t, c, "tavro,uefi-mmap-start", 1); }, EFI_LOAD_ERROR},
      {"mmap-size of another length",
       [](void *t, int c) { fdt_setprop_u64(t, c, "tavro,uefi-mmap-size", 1); }, EFI_LOAD_ERROR},
      {"desc-ver missing", [](void *t, int c) { fdt_delprop(t, c, "tavro,uefi-mmap-desc-ver"); }, EFI_LOAD_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    reset_stub_state();
    // With no virtual map in use, the otherwise empty context below is enough for the callback.
    no_virtual_map_flag = 1;
    std::vector<uint8_t> tree(4096);
    ASSERT_EQ(fdt_create_empty_tree(tree.data(), 4096), 0);
    const int chosen = fdt_add_subnode(tree.data(), 0, "chosen");
    ASSERT_GE(chosen, 0);
    // Start takes 8 bytes and the other three 4 each, the lengths of the final values. All ones
    // cannot be confused with the results checked below, so a value left unwritten is seen.
    fdt_setprop_u64(tree.data(), chosen, "tavro,uefi-mmap-start", ~uint64_t{0});
    fdt_setprop_u32(tree.data(), chosen, "tavro,uefi-mmap-size", ~0u);
    fdt_setprop_u32(tree.data(), chosen, "tavro,uefi-mmap-desc-size", ~0u);
    fdt_setprop_u32(tree.data(), chosen, "tavro,uefi-mmap-desc-ver", ~0u);
    c.damage(tree.data(), chosen);

    // Room for the record's header and two 40-byte descriptors, aligned to 8 because it is then
    // used as a boot_memory_map.
    alignas(8) uint8_t storage[BOOT_MEMORY_MAP_HEADER_SIZE + 2 * 40] = {};
    auto *record = reinterpret_cast<boot_memory_map *>(storage);
    record->memory_map_size = 80;
    // A stride of 40 and a version of 3 differ from the 48 and 1 seen in the other tests, so the
    // properties can match only if they are read from this record.
    record->descriptor_size = 40;
    record->descriptor_version = 3;
    record->capacity = 80;
    exit_boot_context context{};
    context.new_tree = tree.data();
    EXPECT_EQ(fill_memory_map_properties(record, &context), c.status);
    // Checked for the failing cases as well: the context must know the record whatever the
    // outcome.
    EXPECT_EQ(context.memory_map, record);
    // In the failing cases the tree lacks a property or has one of another length, so the final
    // values are not compared.
    if (c.status != EFI_SUCCESS) continue;
    EXPECT_EQ(property(tree.data(), "/chosen", "tavro,uefi-mmap-start"),
              be64(reinterpret_cast<uintptr_t>(record->descriptors)));
    EXPECT_EQ(property(tree.data(), "/chosen", "tavro,uefi-mmap-size"), be32(80));
    EXPECT_EQ(property(tree.data(), "/chosen", "tavro,uefi-mmap-desc-size"), be32(40));
    EXPECT_EQ(property(tree.data(), "/chosen", "tavro,uefi-mmap-desc-ver"), be32(3));
  }
  // This test has no fixture to clean up after it; without the reset the flag would stay set for
  // the tests that follow.
  reset_stub_state();
}

}  // namespace
