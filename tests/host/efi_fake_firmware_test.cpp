// The fake firmware itself: a fake that lets a wrong call pass, or keeps a
// wrong ledger, would hide faults in every test built on it.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "console/console.h"
#include "fake_firmware.h"
#include "firmware/firmware.h"

namespace {

// Drives the fake through the interfaces that stub code uses, such as the boot services table, the
// configuration table helpers and host_cpu, and then inspects its ledgers. A service has to be
// announced with expect or expect_memory_services before it is called. Ordinary firmware refusals
// come back as a status, while misuse is reported as a test failure. Those failures are caught
// with EXPECT_NONFATAL_FAILURE, which passes only if its statement produces exactly one nonfatal
// failure containing the given text.
TEST(FakeFirmware, AnUnexpectedServiceFailsTheTest) {
  // The inner status check must hold as well: if it failed, there would be two failures and the
  // outer check would not pass.
  EXPECT_NONFATAL_FAILURE(
      {
        fake_firmware fw;
        void *p = nullptr;
        EXPECT_EQ(boot_services()->AllocatePool(EfiLoaderData, 16, &p), EFI_UNSUPPORTED);
      },
      "unexpected call to AllocatePool");
}

TEST(FakeFirmware, PoolLedgerAndMapKey) {
  fake_firmware fw;
  fw.expect_memory_services();
  const UINTN key = fw.map_key;
  void *p = nullptr;
  ASSERT_EQ(boot_services()->AllocatePool(EfiACPIReclaimMemory, 24, &p), EFI_SUCCESS);
  // An allocation changes the memory map, so a key taken earlier must no longer match.
  EXPECT_NE(fw.map_key, key);
  ASSERT_EQ(fw.live_pool().size(), 1u);
  EXPECT_EQ(fw.live_pool()[0]->type, EfiACPIReclaimMemory);
  // Gives the block known contents, so that the copy taken at the free can be compared byte for
  // byte.
  memset(p, 0, 24);
  ASSERT_EQ(boot_services()->FreePool(p), EFI_SUCCESS);
  EXPECT_TRUE(fw.live_pool().empty());
  // The record of a freed block stays available for lookup by its old address; p serves only as a
  // key here and is not dereferenced.
  EXPECT_EQ(fw.pool_block_at(p)->contents_at_free, std::vector<uint8_t>(24, 0));
  EXPECT_NONFATAL_FAILURE(boot_services()->FreePool(p), "not live");
}

TEST(FakeFirmware, PagesSplitOnPartialFreeAndComeTopDown) {
  fake_firmware fw;
  fw.expect_memory_services();
  const uint64_t arena = fw.add_arena(16 * 4096);
  // For AllocateMaxAddress this is the highest address allowed on input and the chosen address on
  // output. Of 16 free pages the top four are taken, so the block starts at page 12.
  EFI_PHYSICAL_ADDRESS a = 0xFFFFFFFF;
  ASSERT_EQ(boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 4, &a), EFI_SUCCESS);
  EXPECT_EQ(a, arena + 12 * 4096);
  EFI_PHYSICAL_ADDRESS b = arena;
  ASSERT_EQ(boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, 4, &b), EFI_SUCCESS);
  // Page 2 lies inside the block just placed on pages 0 to 3.
  EFI_PHYSICAL_ADDRESS c = arena + 2 * 4096;
  EXPECT_EQ(boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, 1, &c), EFI_NOT_FOUND);
  // Frees pages 1 and 2 from the middle of that block. Pages 0 and 3 stay live as separate pieces,
  // which with the four at the top makes 6.
  ASSERT_EQ(boot_services()->FreePages(arena + 4096, 2), EFI_SUCCESS);
  EXPECT_EQ(fw.live_pages(), 6u);
  EXPECT_TRUE(fw.pages_live_at(arena));
  EXPECT_FALSE(fw.pages_live_at(arena + 4096));
  EXPECT_TRUE(fw.pages_live_at(arena + 3 * 4096));
  EXPECT_NONFATAL_FAILURE(boot_services()->FreePages(arena + 4096, 1), "not allocated");
}

TEST(FakeFirmware, NthCallAndNthAllocationFail) {
  fake_firmware fw;
  fw.expect_memory_services();
  fw.fail_call(service::allocate_pool, 2, EFI_NOT_READY);
  // The two counters run side by side, and the call that fails as the second AllocatePool still
  // counts as an allocation attempt. That is why the next one is the third and gets
  // EFI_OUT_OF_RESOURCES.
  fw.fail_allocation(3);
  void *p[3] = {};
  EXPECT_EQ(boot_services()->AllocatePool(EfiLoaderData, 8, &p[0]), EFI_SUCCESS);
  EXPECT_EQ(boot_services()->AllocatePool(EfiLoaderData, 8, &p[1]), EFI_NOT_READY);
  EXPECT_EQ(boot_services()->AllocatePool(EfiLoaderData, 8, &p[2]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.live_pool().size(), 1u);
}

TEST(FakeFirmware, MapProbeThenFetchAndExitWithTheKey) {
  fake_firmware fw;
  fw.expect_memory_services();
  fw.expect(service::exit_boot_services);
  fw.add_descriptor(EfiConventionalMemory, 0x40000000, 0x1000);
  UINTN size = 0, key = 0, dsize = 0;
  UINT32 version = 0;
  // With no room the call reports the size needed. The entry size of 48 is larger than the 40-byte
  // structure, so callers have to step through the map by dsize and not by sizeof.
  EXPECT_EQ(boot_services()->GetMemoryMap(&size, nullptr, &key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(dsize, 48u);
  alignas(8) uint8_t buffer[96];
  // The probe overwrote size with 48; the fetch reads it as the capacity of the buffer, so it is
  // set again.
  size = sizeof buffer;
  ASSERT_EQ(boot_services()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(buffer), &key,
                                          &dsize, &version),
            EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(buffer)->PhysicalStart, 0x40000000u);
  // A wrong key is refused, but boot services do not return to normal: console output is now
  // reported as misuse. The correct key remains valid, so the second attempt succeeds.
  EXPECT_EQ(boot_services()->ExitBootServices(nullptr, key + 1), EFI_INVALID_PARAMETER);
  EXPECT_NONFATAL_FAILURE((void)console_write_utf16(u"x"), "after a failed ExitBootServices");
  EXPECT_EQ(boot_services()->ExitBootServices(nullptr, key), EFI_SUCCESS);
  void *p = nullptr;
  EXPECT_NONFATAL_FAILURE(boot_services()->AllocatePool(EfiLoaderData, 8, &p), "after ExitBootServices");
}

TEST(FakeFirmware, ConfigurationTablesAreReplacedAndWithdrawn) {
  fake_firmware fw;
  fw.expect(service::install_configuration_table);
  const EFI_GUID g = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  int a = 0, b = 0;
  EXPECT_EQ(install_config_table(g, &a), EFI_SUCCESS);
  EXPECT_EQ(install_config_table(g, &b), EFI_SUCCESS);
  // Installing under a GUID already present replaces the pointer and adds no entry.
  EXPECT_EQ(firmware_system_table->NumberOfTableEntries, 1u);
  EXPECT_EQ(lookup_config_table_by_guid(g), &b);
  // A null table withdraws the entry; withdrawing it again finds nothing and says so.
  EXPECT_EQ(install_config_table(g, nullptr), EFI_SUCCESS);
  EXPECT_EQ(lookup_config_table_by_guid(g), nullptr);
  EXPECT_EQ(install_config_table(g, nullptr), EFI_NOT_FOUND);
}

TEST(FakeFirmware, TheMachineRefusesHsctlrOutsideHypMode) {
  fake_firmware fw;
  EXPECT_EQ(host_cpu.cpsr & PSR_MODE_MASK, PSR_MODE_SVC);
  EXPECT_NONFATAL_FAILURE((void)read_hsctlr(), "HSCTLR read outside HYP mode");
  // Replaces the mode bits alone and keeps the rest of CPSR, after which the same read is allowed.
  host_cpu.cpsr = (host_cpu.cpsr & ~PSR_MODE_MASK) | PSR_MODE_HYP;
  host_cpu.hsctlr = 0x1234;
  EXPECT_EQ(read_hsctlr(), 0x1234u);
}

// The generator and the PCI functions are as strict as the services: their
// calls must be expected, and configuration space takes only accesses that
// fit it.
TEST(FakeFirmware, GeneratorAndPciFunctionsAreStrict) {
  fake_firmware fw;
  fake_firmware::rng &rng = fw.add_rng();
  uint8_t bytes[2] = {};
  EXPECT_NONFATAL_FAILURE(rng.protocol.GetRNG(&rng.protocol, nullptr, 2, bytes), "unexpected call to GetRNG");
  fw.expect(service::get_rng);
  EFI_GUID raw = EFI_RNG_ALGORITHM_RAW;
  // Refuses the raw algorithm when asked for by name, while a null algorithm, meaning the default,
  // still works.
  rng.raw_supported = false;
  EXPECT_EQ(rng.protocol.GetRNG(&rng.protocol, &raw, 2, bytes), EFI_UNSUPPORTED);
  EXPECT_EQ(rng.protocol.GetRNG(&rng.protocol, nullptr, 2, bytes), EFI_SUCCESS);
  // The sequence starts at 01 although two calls came before, so neither of them used up any
  // bytes.
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x02);

  fake_firmware::pci_function &f = fw.add_pci_function(1, 2, 3, 0x0604, 0x0007);
  fw.expect({service::pci_read, service::pci_write});
  uint16_t word = 0;
  EXPECT_EQ(f.protocol.Pci.Read(&f.protocol, EfiPciIoWidthUint16, 0x0a, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(word, 0x0604);
  // Configuration space here is 256 bytes. Two bytes at 0xff would reach 0x100, and two words at
  // 0xfe would reach 0x101, so both the width and the count enter the range check.
  EXPECT_EQ(f.protocol.Pci.Read(&f.protocol, EfiPciIoWidthUint16, 0xff, 1, &word), EFI_UNSUPPORTED);
  EXPECT_EQ(f.protocol.Pci.Read(&f.protocol, EfiPciIoWidthUint16, 0xfe, 2, &word), EFI_UNSUPPORTED);
  word = 0x0003;
  EXPECT_EQ(f.protocol.Pci.Write(&f.protocol, EfiPciIoWidthUint16, 0x04, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(f.word(0x04), 0x0003);
  // The three reads, two of them refused, leave the write counter alone.
  EXPECT_EQ(f.writes, 1u);
}

TEST(FakeFirmware, PoolBeyondItsLimitIsRefused) {
  fake_firmware fw;
  fw.expect(service::allocate_pool);
  void *p = nullptr;
  // The service is expected here, so one byte over the limit is an ordinary refusal by status, and
  // no block enters the ledger.
  EXPECT_EQ(boot_services()->AllocatePool(EfiLoaderData, fw.pool_limit + 1, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(fw.live_pool().empty());
}

}  // namespace
