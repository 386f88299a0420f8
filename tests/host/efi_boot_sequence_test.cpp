// The UEFI stub from the firmware's call to the hand-off, against the fake
// firmware: what the firmware gets back on each failure, what stays held,
// and what the kernel receives on success.
#include <gtest/gtest.h>
#include "fdt/libfdt_c.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "cpu/cpu_registers.h"
#include "entry/boot_sequence.h"
#include "fake_firmware.h"
#include "fake_protocols.h"
#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "firmware/loaded_image.h"
#include "framebuffer_record.h"
#include "handoff_double.h"
#include "image_landmarks.h"
#include "firmware/pci_io.h"
#include "initrd_record.h"
#include "options/options.h"
#include "random_seed_record.h"
#include "stub_state.h"
#include "tpm_log_record.h"
#include "uefi_records.h"

namespace {

constexpr EFI_GUID dtb_table_guid = {
    0xB1B621D5, 0xF19C, 0x41A5, {0x83, 0x0B, 0xD9, 0x15, 0x2C, 0x69, 0xAA, 0xE0}};
constexpr EFI_GUID rt_properties_guid = {
    0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}};

constexpr uint32_t psr_svc = 0x600001D3;
constexpr uint32_t sctlr_mmu_on = 0x00C5187D;
constexpr uint32_t vmsa_long_descriptors = 5;

// Where the kernel reserve can be had: memory the stub never writes, just
// below the backed arena, so that the arena lies under the initial RAM
// disk's limit (512 MiB above the kernel).
constexpr uint64_t ram_pages = (96u << 20) / 4096;
constexpr uint64_t two_mib = 0x200000;

struct boot_result {
  bool handed_off = false;
  EFI_STATUS status = EFI_SUCCESS;
  handoff_arguments handoff{};
};

// A machine as the boot finds it: firmware with RAM, runtime regions, a
// device tree in its configuration table, the image's loaded-image protocol,
// a 4 MiB kernel, and an ARMv7 processor in SVC mode with the MMU on.
struct test_machine {
  fake_firmware fw;
  EFI_HANDLE image_handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  std::u16string options;
  std::vector<uint8_t> firmware_tree;
  fake_firmware::pci_function *root_port = nullptr;
  static constexpr uint32_t seed_variable_bytes = 24;
  fake_tcg2 tpm;
  std::vector<uint8_t> tpm_log;
  fake_load_file2 initrd;
  uint64_t ram_start = 0;

  test_machine() {
    reset_stub_state();
    host_cpu = {psr_svc, sctlr_mmu_on, 0, vmsa_long_descriptors};
    fw.expect_memory_services();
    fw.expect({service::handle_protocol, service::exit_boot_services, service::set_virtual_address_map,
               service::locate_handle, service::query_mode, service::set_mode, service::locate_device_path});
    // The random seed's sources and the PCI shutdown's services.
    fw.expect({service::locate_protocol, service::get_variable, service::set_variable, service::get_rng,
               service::disconnect_controller, service::pci_get_location, service::pci_read, service::pci_write});
    const uint64_t arena = fw.add_arena(8u << 20);  // backed: the device tree's 2 MiB, the RAM disk, the pool
    ram_start = (arena - ram_pages * 4096 - two_mib) & ~(two_mib - 1);
    fw.add_descriptor(EfiConventionalMemory, ram_start, ram_pages);
    std::rotate(fw.map.begin(), fw.map.end() - 1, fw.map.end());  // the RAM first in the map
    fw.add_descriptor(EfiRuntimeServicesCode, 0x5C000000, 16, EFI_MEMORY_RUNTIME);
    fw.add_descriptor(EfiRuntimeServicesData, 0x5C010000, 8, EFI_MEMORY_RUNTIME);
    image_handle = fw.add_handle();
    fw.add_protocol(image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image);
    set_carried_kernel(4 << 20, 0x10000);
    firmware_tree.resize(4096);
    EXPECT_EQ(fdt_create_empty_tree(firmware_tree.data(), 4096), 0);
    EXPECT_GE(fdt_add_subnode(firmware_tree.data(), 0, "memory@40000000"), 0);
    fw.install_table(dtb_table_guid, firmware_tree.data());
    set_options(u"console=ttyAMA0 root=/dev/vda");
  }

  // A display on the console: 640x480 and 800x600 (current), both
  // blue-green-red.
  fake_firmware::graphics_device *add_display() {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION small{}, large{};
    small.HorizontalResolution = small.PixelsPerScanLine = 640;
    small.VerticalResolution = 480;
    small.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    large = small;
    large.HorizontalResolution = large.PixelsPerScanLine = 800;
    large.VerticalResolution = 600;
    return fw.add_graphics_device({small, large}, 1, {0x50000000}, true);
  }

  // A TPM whose firmware keeps a TCG 1.2 log of one event.
  void offer_tpm() {
    tpm_log.assign(32 + 5, 0x11);
    const uint32_t head[2] = {0, 8};
    memcpy(tpm_log.data(), head, sizeof head);
    const uint32_t event_size = 5;
    memcpy(tpm_log.data() + 28, &event_size, 4);
    const uint64_t at = reinterpret_cast<uintptr_t>(tpm_log.data());
    tpm.formats[EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2] = {EFI_SUCCESS, at, at};
    fw.add_protocol(fw.add_handle(), EFI_TCG2_PROTOCOL_GUID, &tpm.protocol);
  }

  // A firmware that offers an initial RAM disk on its load-file-2 path.
  void offer_initrd(size_t size) {
    initrd.data.resize(size);
    for (size_t i = 0; i < size; ++i) initrd.data[i] = static_cast<uint8_t>(i * 13 + 1);
    add_initrd_provider(fw, initrd);
  }

  void set_options(const std::u16string &text) {
    options = text;
    loaded_image.LoadOptions = options.empty() ? nullptr : &options[0];
    loaded_image.LoadOptionsSize = static_cast<UINT32>(options.size() * 2);
  }

  // A generator, a "RandomSeed" variable, and a root port with a disk behind
  // it whose bus mastering "efi=disable_early_pci_dma" stops.
  void add_seed_sources_and_pci() {
    fw.add_rng();
    fw.set_variable(u"RandomSeed", random_seed_table_guid, std::vector<uint8_t>(seed_variable_bytes, 0x5E));
    root_port = &fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, 0x0007);
    fw.add_pci_function(1, 0, 0, 0x0106, 0x0007);
    set_options(u"console=ttyAMA0 efi=disable_early_pci_dma");
  }

  boot_result boot() {
    boot_result r;
    r.handed_off = runs_to_handoff(
        [&] { r.status = uefi_app_entry(image_handle, &fw.system_table); }, &r.handoff);
    return r;
  }

  // After a failed boot: no pages held, and every live pool block is the
  // command line or a record that a configuration table still publishes.
  // The kernel's memory map is withdrawn unless ExitBootServices was called,
  // after which the firmware may take no table changes.
  void expect_only_published_records_left() const {
    // A published initial RAM disk keeps its pages.
    const auto *ramdisk = static_cast<const initrd_record *>(fw.table(TAVRO_EFI_INITRD_MEDIA_GUID));
    const uint64_t ramdisk_pages = ramdisk == nullptr ? 0 : (uint64_t{ramdisk->length} + 4095) / 4096;
    EXPECT_EQ(fw.live_pages(), ramdisk_pages) << fw.console();
    if (ramdisk != nullptr && ramdisk_pages != 0) EXPECT_TRUE(fw.pages_live_at(ramdisk->start));
    int unpublished = 0;
    for (const auto *b : fw.live_pool()) {
      bool published = false;
      for (const auto &t : fw.config_tables) published |= t.VendorTable == b->address;
      if (!published) ++unpublished;
    }
    EXPECT_LE(unpublished, 1) << "only the command line may stay unpublished\n" << fw.console();
    if (fw.call_count(service::exit_boot_services) == 0) {
      EXPECT_EQ(fw.table(boot_memory_map_table_guid), nullptr);
    }
  }
};

class BootSequence : public ::testing::Test, public test_machine {};

TEST_F(BootSequence, HandsOverWithTheTreeAndTheTables) {
  const boot_result r = boot();
  ASSERT_TRUE(r.handed_off) << fw.console();
  EXPECT_EQ(r.handoff.kernel_image_address & 0x1FFFFF, 0x8000u);
  EXPECT_GE(r.handoff.kernel_image_address, ram_start);
  const auto *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(r.handoff.device_tree));
  EXPECT_EQ(fdt_totalsize(tree), r.handoff.device_tree_size);
  const int chosen = fdt_path_offset(tree, "/chosen");
  ASSERT_GE(chosen, 0);
  EXPECT_STREQ(static_cast<const char *>(fdt_getprop(tree, chosen, "bootargs", nullptr)),
               "console=ttyAMA0 root=/dev/vda");
  EXPECT_NE(fdt_path_offset(tree, "/memory@40000000"), -FDT_ERR_NOTFOUND);

  EXPECT_NE(fw.table(cpu_state_table_guid), nullptr);
  EXPECT_NE(fw.table(memory_reservation_table_guid), nullptr);
  EXPECT_NE(fw.table(boot_memory_map_table_guid), nullptr);
  const auto *reservations = static_cast<const uint8_t *>(fw.table(memory_reservation_table_guid));
  EXPECT_EQ(std::vector<uint8_t>(reservations, reservations + 16), std::vector<uint8_t>(16, 0));

  EXPECT_EQ(fw.console(),
            "EFI stub: Booting Tavro Kernel...\n"
            "EFI stub: Entering in SVC mode with MMU enabled\n"
            "EFI stub: Using DTB from configuration table\n"
            "EFI stub: Exiting boot services...\n");
  const auto *state = static_cast<const cpu_state_record *>(fw.table(cpu_state_table_guid));
  EXPECT_EQ(state->mode_at_entry, psr_svc);
  EXPECT_EQ(state->mode_after_exit, psr_svc);
  EXPECT_EQ(fw.call_count(service::set_virtual_address_map), 1u);
}

TEST_F(BootSequence, NothingCallsTheFirmwareBetweenTheLastMapAndTheExit) {
  fw.fail_call(service::exit_boot_services, 1, EFI_INVALID_PARAMETER);
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_EQ(fw.call_count(service::exit_boot_services), 2u);
  std::vector<service> tail;
  for (const auto &c : fw.log) {
    if (c.which != service::output_string) tail.push_back(c.which);
  }
  // ... GetMemoryMap, ExitBootServices (refused), GetMemoryMap, ExitBootServices, SetVirtualAddressMap
  ASSERT_GE(tail.size(), 5u);
  const std::vector<service> last(tail.end() - 5, tail.end());
  EXPECT_EQ(last, (std::vector<service>{service::get_memory_map, service::exit_boot_services,
                                        service::get_memory_map, service::exit_boot_services,
                                        service::set_virtual_address_map}));
}

// Steps that never end the boot: each row changes one thing and the boot
// still hands over, with the effect the row names.
TEST_F(BootSequence, QuietHidesTheAnnouncementButNotErrors) {
  set_options(u"quiet");
  fw.fail_call(service::install_configuration_table, 2, EFI_OUT_OF_RESOURCES);  // memreserve
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to install memreserve config table!\n");
}

TEST_F(BootSequence, EmptyLoadOptionsBootWithDefaultsAndNoBootargs) {
  set_options(u"");
  const boot_result r = boot();
  ASSERT_TRUE(r.handed_off) << fw.console();
  const auto *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(r.handoff.device_tree));
  EXPECT_EQ(fdt_getprop(tree, fdt_path_offset(tree, "/chosen"), "bootargs", nullptr), nullptr);
  EXPECT_EQ(message_threshold, message_threshold_default);
}

TEST_F(BootSequence, FirmwareWithoutVirtualMapSupportGetsNone) {
  struct {
    uint16_t version, length;
    uint32_t supported;
  } properties = {1, 8, 0x3FFF & ~0x80u};
  fw.install_table(rt_properties_guid, &properties);
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_NE(no_virtual_map_flag, 0);
  EXPECT_EQ(fw.call_count(service::set_virtual_address_map), 0u);
  const auto *map = static_cast<const boot_memory_map *>(fw.table(boot_memory_map_table_guid));
  for (uint32_t at = 0; at < map->memory_map_size; at += map->descriptor_size) {
    const auto *d = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(map->descriptors + at);
    if (d->Attribute & EFI_MEMORY_RUNTIME) EXPECT_EQ(d->VirtualStart, d->PhysicalStart);
  }
}

TEST_F(BootSequence, PropertiesWithVirtualMapSupportKeepNovamapFromTheCommandLine) {
  struct {
    uint16_t version, length;
    uint32_t supported;
  } properties = {1, 8, 0x80};
  fw.install_table(rt_properties_guid, &properties);
  set_options(u"efi=novamap");
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_EQ(fw.call_count(service::set_virtual_address_map), 0u);
}

TEST_F(BootSequence, NoMemoryForTheReservationRecordStillBoots) {
  // Pool requests before it: the command line, its work copy, the first
  // fit's map snapshot and the processor-state record.
  fw.fail_call(service::allocate_pool, 5, EFI_OUT_OF_RESOURCES);
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_NE(fw.console().find("EFI stub: ERROR: Failed to allocate memreserve entry!\n"), std::string::npos)
      << fw.console();
  EXPECT_EQ(fw.table(memory_reservation_table_guid), nullptr);
}

// The seed is gathered once, before the memory reservations are published,
// and the variable's bytes are gone from the store; the bridges stop bus
// mastering before the exit when asked.
TEST_F(BootSequence, SeedAndPciShutdownJoinTheBoot) {
  add_seed_sources_and_pci();
  ASSERT_TRUE(boot().handed_off) << fw.console();
  const auto *seed = static_cast<const random_seed_record *>(fw.table(random_seed_table_guid));
  ASSERT_NE(seed, nullptr);
  EXPECT_EQ(seed->byte_count, 32 + seed_variable_bytes);
  EXPECT_EQ(fw.find_variable(u"RandomSeed", random_seed_table_guid), nullptr);
  std::vector<uint64_t> installs;
  for (const auto &c : fw.log) {
    if (c.which == service::install_configuration_table) installs.push_back(c.argument);
  }
  const auto at = [&](const void *table) {
    return std::find(installs.begin(), installs.end(), reinterpret_cast<uintptr_t>(table)) - installs.begin();
  };
  EXPECT_LT(at(seed), at(fw.table(memory_reservation_table_guid)));
  EXPECT_EQ(fw.call_count(service::get_rng), 1u);
  EXPECT_EQ(root_port->word(pci_command_offset), 0x0003);
  EXPECT_EQ(fw.console().find("WARNING"), std::string::npos) << fw.console();
}

TEST_F(BootSequence, BridgesKeepBusMasteringUnlessAsked) {
  add_seed_sources_and_pci();
  set_options(u"console=ttyAMA0");
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_EQ(root_port->word(pci_command_offset), 0x0007);
  EXPECT_EQ(fw.call_count(service::pci_read), 0u);
  EXPECT_EQ(fw.call_count(service::disconnect_controller), 0u);
}

TEST_F(BootSequence, NoSeedSourceNoSeedTable) {
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_EQ(fw.table(random_seed_table_guid), nullptr);
}

TEST_F(BootSequence, TheTpmLogAndTheRamDiskReachTheKernelMeasured) {
  offer_tpm();
  offer_initrd(10000);
  const boot_result r = boot();
  ASSERT_TRUE(r.handed_off) << fw.console();

  // The load options are measured while the command line is read, the log is
  // copied next (the crypto-agile form refused, then TCG 1.2), and the RAM
  // disk measured after the copy.
  EXPECT_EQ(tpm.events, (std::vector<std::string>{"measure", "log", "log", "measure"}));
  ASSERT_EQ(tpm.measurements.size(), 2u);
  EXPECT_EQ(tpm.measurements[0].tag(), 0x8F3B22EDu);
  EXPECT_EQ(tpm.measurements[0].data, reinterpret_cast<uintptr_t>(options.data()));
  EXPECT_EQ(tpm.measurements[0].length, options.size() * 2);
  EXPECT_EQ(tpm.measurements[1].tag(), 0x8F3B22ECu);
  EXPECT_EQ(tpm.measurements[1].length, 10000u);

  const auto *log = static_cast<const tpm_log_record *>(fw.table(tpm_log_table_guid));
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->log_format, 1);
  EXPECT_EQ(log->log_length, tpm_log.size());
  const auto *ramdisk = static_cast<const initrd_record *>(fw.table(TAVRO_EFI_INITRD_MEDIA_GUID));
  ASSERT_NE(ramdisk, nullptr);
  EXPECT_EQ(ramdisk->length, 10000u);
  const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(ramdisk->start));
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10000), initrd.data);
  EXPECT_EQ(tpm.measurements[1].data, ramdisk->start);

  // Below the kernel's 4 MiB boundary + 512 MiB.
  bool asked = false;
  for (const auto &a : fw.page_allocations) {
    if (a.pages == 3) {
      const uint64_t hard = initrd_hard_limit(r.handoff.kernel_image_address);
      EXPECT_EQ(a.address, ((hard + 1) & ~uint64_t{0xFFF}) - 1);
      asked = true;
    }
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(fw.console(),
            "EFI stub: Booting Tavro Kernel...\n"
            "EFI stub: Entering in SVC mode with MMU enabled\n"
            "EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\n"
            "EFI stub: Measured initrd data into PCR 9\n"
            "EFI stub: Using DTB from configuration table\n"
            "EFI stub: Exiting boot services...\n");
}

TEST_F(BootSequence, NoinitrdLeavesTheRamDiskWithTheFirmware) {
  offer_initrd(100);
  set_options(u"noinitrd");
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_EQ(fw.table(TAVRO_EFI_INITRD_MEDIA_GUID), nullptr);
  EXPECT_TRUE(initrd.calls.empty());
}

TEST_F(BootSequence, AFailingRamDiskDoesNotStopTheBoot) {
  offer_initrd(100);
  initrd.load_answer = EFI_NOT_READY;
  ASSERT_TRUE(boot().handed_off) << fw.console();
  EXPECT_EQ(fw.table(TAVRO_EFI_INITRD_MEDIA_GUID), nullptr);
  EXPECT_NE(fw.console().find("EFI stub: ERROR: Failed to load initrd: 0x80000001\n"), std::string::npos)
      << fw.console();
}

struct failure_row {
  const char *name;
  std::function<void(test_machine &, fake_firmware &)> arrange;
  EFI_STATUS status;
  const char *last_message;  // nullptr: nothing printed at all
};

class BootFailures : public BootSequence, public ::testing::WithParamInterface<int> {};

const failure_row failure_rows[] = {
    {"signature", [](test_machine &, fake_firmware &f) { f.system_table.Hdr.Signature ^= 1; },
     EFI_INVALID_PARAMETER, nullptr},
    {"loaded_image",
     [](test_machine &, fake_firmware &f) { f.fail_call(service::handle_protocol, 1, EFI_UNSUPPORTED); },
     EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to get loaded image protocol\n"},
    // Success with no interface is no protocol, and no success for the firmware.
    {"loaded_image_without_interface",
     [](test_machine &m, fake_firmware &f) { f.add_protocol(m.image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr); },
     EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to get loaded image protocol\n"},
    {"command_line", [](test_machine &, fake_firmware &f) { f.fail_allocation(1); }, EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n"},
    {"options", [](test_machine &, fake_firmware &f) { f.fail_allocation(2); }, EFI_OUT_OF_RESOURCES,
     "EFI stub: ERROR: Failed to parse options\n"},
    {"placement", [](test_machine &, fake_firmware &f) { f.map.erase(f.map.begin()); }, EFI_NOT_FOUND,
     "EFI stub: ERROR: Failed to relocate kernel\n"},
    {"no_lpae", [](test_machine &, fake_firmware &) { host_cpu.id_mmfr0 = 4; }, EFI_UNSUPPORTED,
     "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n"},
    {"exit", [](test_machine &, fake_firmware &f) { f.fail_always(service::exit_boot_services, EFI_INVALID_PARAMETER); },
     EFI_LOAD_ERROR, nullptr},
};

TEST_P(BootFailures, ReturnTheStatusHoldingOnlyWhatStays) {
  const failure_row &row = failure_rows[GetParam()];
  row.arrange(*this, fw);
  const boot_result r = boot();
  ASSERT_FALSE(r.handed_off) << row.name;
  EXPECT_EQ(r.status, row.status) << row.name << "\n" << fw.console();
  const std::string out = fw.console();
  if (row.last_message == nullptr) {
    if (std::string(row.name) == "signature") EXPECT_EQ(out, "");
  } else {
    ASSERT_GE(out.size(), strlen(row.last_message)) << out;
    EXPECT_EQ(out.substr(out.size() - strlen(row.last_message)), row.last_message) << out;
  }
  EXPECT_EQ(firmware_system_table, &fw.system_table);
  expect_only_published_records_left();
}

INSTANTIATE_TEST_SUITE_P(Rows, BootFailures,
                         ::testing::Range(0, static_cast<int>(sizeof failure_rows / sizeof failure_rows[0])),
                         [](const ::testing::TestParamInfo<int> &i) { return failure_rows[i.param].name; });

// ---- The framebuffer record ------------------------------------------------

TEST_F(BootSequence, WithADisplayTheKernelGetsTheFramebufferRecord) {
  add_display();
  set_options(u"video=efifb:mode=0");
  const boot_result r = boot();
  ASSERT_TRUE(r.handed_off) << fw.console();
  const auto *record = static_cast<const framebuffer_record *>(fw.table(framebuffer_table_guid));
  ASSERT_NE(record, nullptr);
  EXPECT_NE(fw.pool_block_at(record), nullptr);
  EXPECT_TRUE(fw.pool_block_at(record)->live);
  EXPECT_EQ(fw.pool_block_at(record)->type, EfiACPIReclaimMemory);
  EXPECT_EQ(record->type_tag, FRAMEBUFFER_TYPE_TAG);
  EXPECT_EQ(record->width, 640);
  EXPECT_EQ(record->height, 480);
  EXPECT_EQ(record->base_low, 0x50000000u);
  // The graphics step prints nothing of its own when all goes well.
  EXPECT_EQ(fw.console(),
            "EFI stub: Booting Tavro Kernel...\n"
            "EFI stub: Entering in SVC mode with MMU enabled\n"
            "EFI stub: Using DTB from configuration table\n"
            "EFI stub: Exiting boot services...\n");
  // Made after the processor step and before the tree.
  size_t cpu_state = 0, probe = 0, tree = 0;
  for (size_t i = 0; i < fw.log.size(); ++i) {
    if (fw.log[i].which == service::install_configuration_table && cpu_state == 0) cpu_state = i;
    if (fw.log[i].which == service::locate_handle && probe == 0) probe = i;
    if (fw.log[i].which == service::get_memory_map) tree = i;
  }
  EXPECT_LT(cpu_state, probe);
  EXPECT_LT(probe, tree);
}

TEST_F(BootSequence, WithoutADisplayOnlyTheProbeHappens) {
  const boot_result r = boot();
  ASSERT_TRUE(r.handed_off) << fw.console();
  EXPECT_EQ(fw.table(framebuffer_table_guid), nullptr);
  EXPECT_EQ(fw.call_count(service::locate_handle), 1u);
  EXPECT_EQ(fw.call_count(service::query_mode), 0u);
}

TEST_F(BootSequence, AModeThatCannotBeDescribedLeavesNoRecordAndTheBootGoesOn) {
  const struct {
    const char *name;
    std::function<void(test_machine &)> arrange;
  } cases[] = {
      {"no usable mode",
       [](test_machine &m) { m.add_display()->current_info.PixelFormat = PixelBltOnly; }},
      {"the handle list fails",
       [](test_machine &m) {
         m.add_display();
         m.fw.fail_call(service::locate_handle, 2, EFI_NOT_READY);
       }},
      {"a graphics handle without an interface",
       [](test_machine &m) { m.fw.add_protocol(m.fw.add_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    test_machine m;
    c.arrange(m);
    const boot_result r = m.boot();
    ASSERT_TRUE(r.handed_off) << m.fw.console();
    EXPECT_EQ(m.fw.table(framebuffer_table_guid), nullptr);
    for (const auto &b : m.fw.pool) {
      if (b.type == EfiACPIReclaimMemory && b.size == FRAMEBUFFER_RECORD_SIZE) EXPECT_FALSE(b.live);
    }
  }
}

// Every failure after the graphics step withdraws and frees the record
// before the firmware gets its status; failures before it never made one.
// Only once ExitBootServices has been called can the firmware take no table
// change: the record then stays published, and allocated.
class BootFailuresWithDisplay : public BootSequence, public ::testing::WithParamInterface<int> {};

TEST_P(BootFailuresWithDisplay, LeaveNoFramebufferRecord) {
  const failure_row &row = failure_rows[GetParam()];
  add_display();
  row.arrange(*this, fw);
  const boot_result r = boot();
  ASSERT_FALSE(r.handed_off) << row.name;
  EXPECT_EQ(r.status, row.status) << row.name << "\n" << fw.console();
  const void *published = fw.table(framebuffer_table_guid);
  if (fw.call_count(service::exit_boot_services) != 0) {
    ASSERT_NE(published, nullptr);
    EXPECT_TRUE(fw.pool_block_at(published)->live);
  } else {
    EXPECT_EQ(published, nullptr);
    for (const auto &b : fw.pool) {
      if (b.type == EfiACPIReclaimMemory && b.size == FRAMEBUFFER_RECORD_SIZE) EXPECT_FALSE(b.live);
    }
  }
  expect_only_published_records_left();
}

INSTANTIATE_TEST_SUITE_P(Rows, BootFailuresWithDisplay,
                         ::testing::Range(0, static_cast<int>(sizeof failure_rows / sizeof failure_rows[0])),
                         [](const ::testing::TestParamInfo<int> &i) { return failure_rows[i.param].name; });

// Fail each allocation of a boot in turn: the boot either still hands over
// (the step could do without) or returns an error with only what may stay.
// With a TPM and a firmware RAM disk as well, so that their allocations are
// swept too.
void sweep_allocations(bool with_tpm_and_initrd) {
  auto equip = [&](test_machine &m) {
    if (!with_tpm_and_initrd) return;
    m.offer_tpm();
    m.offer_initrd(6000);
  };
  uint32_t allocations = 0;
  {
    test_machine m;
    m.add_seed_sources_and_pci();
    equip(m);
    ASSERT_TRUE(m.boot().handed_off) << m.fw.console();
    allocations = m.fw.allocation_count();
  }
  ASSERT_GT(allocations, 5u);
  // Boots that still handed over after the seed's or the PCI list's
  // allocation failed.
  uint32_t without_seed = 0, without_pci_list = 0;
  for (uint32_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    test_machine m;
    m.add_seed_sources_and_pci();
    equip(m);
    m.fw.fail_allocation(k);
    const boot_result r = m.boot();
    const std::string out = m.fw.console();
    if (r.handed_off) {
      without_seed += out.find("Failed to allocate memory for RNG seed.") != std::string::npos;
      without_pci_list += out.find("Failed to allocate memory for 'pci_handle'") != std::string::npos;
      continue;
    }
    EXPECT_NE(r.status, EFI_SUCCESS);
    EXPECT_NE(m.fw.console().find("ERROR: "), std::string::npos) << m.fw.console();
    m.expect_only_published_records_left();
  }
  EXPECT_EQ(without_seed, 1u);
  EXPECT_EQ(without_pci_list, 1u);
}

// The same sweep with a display and a mode to set: a boot that hands over
// carries a filled record or none, one that fails before the exit leaves none.
TEST(BootSweep, EveryAllocationFailureWithADisplayEndsCleanly) {
  uint32_t allocations = 0;
  {
    test_machine m;
    m.add_display();
    m.set_options(u"video=efifb:640x480");
    ASSERT_TRUE(m.boot().handed_off) << m.fw.console();
    allocations = m.fw.allocation_count();
  }
  uint32_t dropped = 0;  // failed boots that had made a record
  for (uint32_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    test_machine m;
    m.add_display();
    m.set_options(u"video=efifb:640x480");
    m.fw.fail_allocation(k);
    const boot_result r = m.boot();
    const auto *record = static_cast<const framebuffer_record *>(m.fw.table(framebuffer_table_guid));
    if (r.handed_off) {
      if (record != nullptr) EXPECT_EQ(record->width, 640);
      continue;
    }
    if (m.fw.call_count(service::exit_boot_services) == 0) EXPECT_EQ(record, nullptr);
    for (const auto &b : m.fw.pool) dropped += b.type == EfiACPIReclaimMemory && b.size == FRAMEBUFFER_RECORD_SIZE;
    m.expect_only_published_records_left();
  }
  EXPECT_GT(dropped, 0u) << "no failure after the graphics step was swept";
}

TEST(BootSweep, EveryAllocationFailureEndsCleanly) { sweep_allocations(false); }
TEST(BootSweep, EveryAllocationFailureEndsCleanlyWithATpmAndARamDisk) { sweep_allocations(true); }

TEST(InitrdHardLimit, KernelsFourMebibyteBoundaryPlus512MiBSaturated) {
  struct {
    uint32_t kernel, limit;
  } const rows[] = {
      {0x40008000, 0x60000000}, {0x40408000, 0x60400000}, {0xDFC08000, 0xFFC00000},
      {0xE0008000, 0xFFFFFFFF}, {0xFFE08000, 0xFFFFFFFF},
  };
  for (const auto &row : rows) EXPECT_EQ(initrd_hard_limit(row.kernel), row.limit) << std::hex << row.kernel;
}

}  // namespace
