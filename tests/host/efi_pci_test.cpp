// PCI bus-master shutdown against the strict fake firmware: which functions
// lose their drivers, which bridges lose Bus Master Enable, and what is
// printed when the firmware fails along the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "firmware/firmware.h"
#include "firmware/pci_io.h"
#include "memory/memory_map.h"
#include "options/options.h"
#include "pci/pci.h"
#include "stub_state.h"

namespace {

// The tests compare the whole console text with these strings, so prefix, punctuation and newline
// must match the printed messages byte for byte.
const std::string locate_error = "EFI stub: ERROR: Failed to locate PCI I/O handles'\n";
const std::string allocate_error = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n";
const std::string write_error = "EFI stub: ERROR: Failed to disable PCI busmastering\n";

constexpr uint16_t class_storage = 0x0106;
constexpr uint16_t class_network = 0x0200;
constexpr uint16_t class_display_other = 0x0380;
// Bits 0 to 2 of the PCI command register: I/O space, memory space and bus master. Clearing only
// the bus master bit, 0x0004, leaves 0x0003, the value the tests look for in a stopped bridge.
constexpr uint16_t command_io_memory_master = 0x0007;
constexpr uint16_t command_with_serr = 0x0107;  // SERR# enable must survive the write

// Runs stop_bridge_dma directly. Threshold and option settings are globals that outlive a test, so
// SetUp resets the shared state before each one, and it names the services the shutdown may use;
// the strict fake fails a call to one that was not expected.
class PciShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub_state();
    fw.expect({service::locate_handle, service::allocate_pool, service::free_pool, service::handle_protocol,
               service::disconnect_controller, service::pci_get_location, service::pci_read, service::pci_write});
  }

  // Index in the call log of the first (or last) call of s; -1 when none.
  long first_call(service s) const {
    // Paired with last_call to prove an order between two kinds of call: the last of the one must
    // come before the first of the other.
    for (size_t i = 0; i < fw.log.size(); ++i) {
      if (fw.log[i].which == s) return static_cast<long>(i);
    }
    return -1;
  }
  long last_call(service s) const {
    // The test i-- > 0 compares before it decrements, so a log of three entries is visited as 2,
    // 1, 0 and an empty log ends at once instead of wrapping the unsigned index. A result of -1
    // would satisfy a less-than check, so a test that compares orders must also show that the call
    // took place.
    for (size_t i = fw.log.size(); i-- > 0;) {
      if (fw.log[i].which == s) return static_cast<long>(i);
    }
    return -1;
  }

  // A new fake for each test, so call numbers given to fail_call and fail_allocation count from 1
  // within that test.
  fake_firmware fw;
};

TEST_F(PciShutdown, NoHandlesDoesNothing) {
  // The handle database is not empty, so the search has to be by protocol; one probe that finds no
  // PCI I/O handle must end the work before any allocation.
  fw.add_rng();  // a handle without PCI I/O
  stop_bridge_dma();
  EXPECT_EQ(fw.call_count(service::locate_handle), 1u);
  EXPECT_EQ(fw.call_count(service::allocate_pool), 0u);
  EXPECT_EQ(fw.call_count(service::disconnect_controller), 0u);
  EXPECT_EQ(fw.console(), "");
}

// The size probe's answers other than "buffer too small".
struct probe_case {
  const char *name;
  // Returned by the first LocateHandle call in place of the fake's own answer.
  EFI_STATUS status;
  std::string output;
};
// The first two statuses mean an empty list and stay silent, since a machine without PCI I/O
// handles is no error. Other statuses print the locate message once, EFI_OUT_OF_RESOURCES
// included: at this point it comes from LocateHandle and must not be reported as a failed
// allocation.
const probe_case probe_cases[] = {
    {"SuccessMeansNothingToDo", EFI_SUCCESS, ""},
    {"NotFoundMeansNothingToDo", EFI_NOT_FOUND, ""},
    {"OtherStatusIsAnError", EFI_INVALID_PARAMETER, locate_error},
    {"OutOfResourcesIsAnError", EFI_OUT_OF_RESOURCES, locate_error},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const probe_case &c, std::ostream *os) { *os << c.name; }

class PciProbe : public PciShutdown, public ::testing::WithParamInterface<probe_case> {};

TEST_P(PciProbe, ReturnsHoldingNothing) {
  // A bridge with bus mastering on is present in each case, so code that carried on after the
  // probe would show itself by a second LocateHandle, an allocation or a write.
  auto &bridge = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  fw.fail_call(service::locate_handle, 1, GetParam().status);
  stop_bridge_dma();
  EXPECT_EQ(fw.console(), GetParam().output);
  EXPECT_EQ(fw.call_count(service::locate_handle), 1u);
  EXPECT_EQ(fw.call_count(service::allocate_pool), 0u);
  EXPECT_EQ(bridge.writes, 0u);
}

// The name becomes part of the test's name, so names in the table must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(PciShutdown, PciProbe, ::testing::ValuesIn(probe_cases),
                         [](const ::testing::TestParamInfo<probe_case> &i) { return std::string(i.param.name); });

TEST_F(PciShutdown, AllocationFailure) {
  auto &bridge = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  // The first pool allocation is the handle list. With no buffer to fill, the second LocateHandle
  // must not be made, which is why the count below stays at 1.
  fw.fail_allocation(1);
  stop_bridge_dma();
  EXPECT_EQ(fw.console(), allocate_error);
  EXPECT_EQ(fw.call_count(service::locate_handle), 1u);
  EXPECT_EQ(bridge.writes, 0u);
  EXPECT_TRUE(fw.live_pool().empty());
}

TEST_F(PciShutdown, SecondLocateHandleFailureFreesTheList) {
  auto &bridge = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  auto &device = fw.add_pci_function(1, 0, 0, class_storage, command_io_memory_master);
  // Call 1 is the size probe and call 2 fills the buffer, so the list is already allocated when
  // this failure comes. One allocation matched by one free shows that the error path gives it
  // back, and neither pass may run on the unfilled list.
  fw.fail_call(service::locate_handle, 2, EFI_NOT_READY);
  stop_bridge_dma();
  EXPECT_EQ(fw.console(), locate_error);
  EXPECT_EQ(fw.call_count(service::allocate_pool), 1u);
  EXPECT_EQ(fw.call_count(service::free_pool), 1u);
  EXPECT_TRUE(fw.live_pool().empty());
  EXPECT_EQ(device.disconnections, 0u);
  EXPECT_EQ(bridge.writes, 0u);
}

// A root port on bus 0 with a small tree behind it, as a firmware lists it.
TEST_F(PciShutdown, DisconnectsBehindBridgesThenStopsEveryBridge) {
  // The command word starts as 0x0107 and must end as 0x0103, which tells clearing one bit from
  // writing a fixed value. The references taken here are used after further functions are added,
  // so the fake has to keep each function at a stable address.
  auto &root_port = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_with_serr);
  auto &host_nic = fw.add_pci_function(0, 2, 0, class_network, command_io_memory_master);
  auto &disk = fw.add_pci_function(1, 0, 0, class_storage, command_io_memory_master);
  auto &vga = fw.add_pci_function(1, 1, 0, pci_class_display_vga, command_io_memory_master);
  // Same base class as the VGA display, 0x03, but another subclass. It must be disconnected, which
  // shows that the exception is for VGA alone and not for displays in general.
  auto &other_display = fw.add_pci_function(1, 2, 0, class_display_other, command_io_memory_master);
  auto &inner_bridge = fw.add_pci_function(1, 3, 0, pci_class_bridge_pci, command_io_memory_master);
  // Bus mastering is already off in 0x0003, so the second pass has nothing to clear here, though
  // the first pass still disconnects it because it sits on bus 2.
  auto &quiet_bridge = fw.add_pci_function(2, 0, 0, pci_class_bridge_pci, 0x0003);

  stop_bridge_dma();

  EXPECT_EQ(fw.console(), "");
  // Pass 1: everything off bus 0 except the VGA display loses its drivers.
  EXPECT_EQ(root_port.disconnections, 0u);
  EXPECT_EQ(host_nic.disconnections, 0u);
  EXPECT_EQ(disk.disconnections, 1u);
  EXPECT_EQ(vga.disconnections, 0u);
  EXPECT_EQ(other_display.disconnections, 1u);
  EXPECT_EQ(inner_bridge.disconnections, 1u);
  EXPECT_EQ(quiet_bridge.disconnections, 1u);
  // Pass 2: every bridge, bus 0 included, with every other command bit kept;
  // one already quiet is not written.
  EXPECT_EQ(root_port.word(pci_command_offset), command_with_serr & ~pci_command_bus_master);
  EXPECT_EQ(root_port.writes, 1u);
  EXPECT_EQ(inner_bridge.word(pci_command_offset), 0x0003);
  EXPECT_EQ(inner_bridge.writes, 1u);
  EXPECT_EQ(quiet_bridge.writes, 0u);
  // Functions that are not bridges keep bus mastering on, even the disk whose drivers were
  // disconnected: the second pass writes to bridges only.
  for (const auto *f : {&host_nic, &disk, &vga, &other_display}) {
    EXPECT_EQ(f->writes, 0u);
    EXPECT_EQ(f->word(pci_command_offset), command_io_memory_master);
  }
  // No bridge is cut off while a driver behind it may still run.
  EXPECT_LT(last_call(service::disconnect_controller), first_call(service::pci_write));
  // The handle list: one EfiLoaderData block of 4 bytes a handle, given back.
  ASSERT_EQ(fw.pool.size(), 1u);
  EXPECT_EQ(fw.pool[0].size, 7u * 4);
  EXPECT_EQ(fw.pool[0].type, EfiLoaderData);
  EXPECT_TRUE(fw.live_pool().empty());
}

// A LocateHandle that claims more handles than the buffer holds: only those
// in the buffer are looked at, in both passes.
TEST_F(PciShutdown, OnlyTheHandlesInTheBufferAreWalked) {
  auto &bridge = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  // Eight bytes are two more handles of 4 bytes each. The number of handles to walk must be
  // bounded by what was allocated, not by the size the second call reports.
  fw.size_beyond_buffer[service::locate_handle] = 8;
  stop_bridge_dma();
  for (const auto &c : fw.log) {
    if (c.which != service::handle_protocol) continue;
    EXPECT_NE(fw.handles.count(reinterpret_cast<EFI_HANDLE>(static_cast<uintptr_t>(c.argument))), 0u)
        << "HandleProtocol of a handle beyond the buffer";
  }
  // One real handle looked up once in each of the two passes; a walk over the claimed handles
  // would raise this count.
  EXPECT_EQ(fw.call_count(service::handle_protocol), 2u);
  EXPECT_EQ(bridge.writes, 1u);
  EXPECT_TRUE(fw.live_pool().empty());
}

// One failing call on one function: what that function still gets.
struct function_failure {
  const char *name;
  uint16_t class_word;
  // A plain function pointer, so the lambdas in the table cannot capture. The fake is passed for
  // failures counted by call number, the function for failures tied to that device.
  void (*inject)(fake_firmware &, fake_firmware::pci_function &);
  uint32_t disconnections;
  uint32_t writes;
  std::string output;
};
// With three functions on the list, HandleProtocol calls 1 to 3 belong to the first pass and 4 to
// 6 to the second, and the failing function is the middle one; so failing call 2 costs it only the
// disconnect. An unknown location also prevents only the disconnect, because stopping a bridge
// does not depend on its bus. An unreadable class rules out both steps, and an unreadable command
// word rules out the write, since there is no value to take the bit from.
const function_failure function_failures[] = {
    {"HandleProtocolFailsInFirstPassOnly", pci_class_bridge_pci,
     [](fake_firmware &fw, fake_firmware::pci_function &) { fw.fail_call(service::handle_protocol, 2, EFI_UNSUPPORTED); },
     0, 1, ""},
    {"LocationFailsNoDisconnectBridgeStillStopped", pci_class_bridge_pci,
     [](fake_firmware &, fake_firmware::pci_function &f) { f.location_status = EFI_UNSUPPORTED; }, 0, 1, ""},
    {"ClassReadFailsSkippedInBothPasses", pci_class_bridge_pci,
     [](fake_firmware &, fake_firmware::pci_function &f) { f.failing_reads[pci_class_word_offset] = EFI_UNSUPPORTED; },
     0, 0, ""},
    {"CommandReadFailsNotWritten", pci_class_bridge_pci,
     [](fake_firmware &, fake_firmware::pci_function &f) { f.failing_reads[pci_command_offset] = EFI_UNSUPPORTED; },
     1, 0, ""},
    {"WriteFailsPrinted", pci_class_bridge_pci,
     [](fake_firmware &, fake_firmware::pci_function &f) { f.write_status = EFI_UNSUPPORTED; }, 1, 0, write_error},
    {"NoInterfaceSkippedInBothPasses", pci_class_bridge_pci,
     [](fake_firmware &fw, fake_firmware::pci_function &f) { fw.add_protocol(f.handle, EFI_PCI_IO_PROTOCOL_GUID, nullptr); },
     0, 0, ""},
    {"ClassReadFailsOnDevice", class_storage,
     [](fake_firmware &, fake_firmware::pci_function &f) { f.failing_reads[pci_class_word_offset] = EFI_UNSUPPORTED; },
     0, 0, ""},
};

void PrintTo(const function_failure &c, std::ostream *os) { *os << c.name; }

class PciFunctionFailure : public PciShutdown, public ::testing::WithParamInterface<function_failure> {};

TEST_P(PciFunctionFailure, OthersStillHandled) {
  const function_failure &c = GetParam();
  // The neighbours on either side are bridges off bus 0, so each must get both a disconnect and a
  // write. One before and one after the failing function show that a failure neither undoes
  // earlier work nor ends the loop.
  auto &before = fw.add_pci_function(1, 0, 0, pci_class_bridge_pci, command_io_memory_master);
  auto &failing = fw.add_pci_function(1, 1, 0, c.class_word, command_io_memory_master);
  auto &after = fw.add_pci_function(1, 2, 0, pci_class_bridge_pci, command_io_memory_master);
  // Runs after all three functions exist, because the hooks need the function's record or its
  // handle, and before the shutdown makes its first call.
  c.inject(fw, failing);
  stop_bridge_dma();
  EXPECT_EQ(fw.console(), c.output);
  EXPECT_EQ(failing.disconnections, c.disconnections);
  EXPECT_EQ(failing.writes, c.writes);
  for (const auto *f : {&before, &after}) {
    EXPECT_EQ(f->disconnections, 1u);
    EXPECT_EQ(f->word(pci_command_offset), 0x0003);
  }
  EXPECT_TRUE(fw.live_pool().empty());
}

INSTANTIATE_TEST_SUITE_P(PciShutdown, PciFunctionFailure, ::testing::ValuesIn(function_failures),
                         [](const ::testing::TestParamInfo<function_failure> &i) { return std::string(i.param.name); });

TEST_F(PciShutdown, EveryFailedWriteIsPrintedOnce) {
  auto &a = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  auto &b = fw.add_pci_function(0, 2, 0, pci_class_bridge_pci, command_io_memory_master);
  auto &c = fw.add_pci_function(0, 3, 0, pci_class_bridge_pci, command_io_memory_master);
  a.write_status = EFI_UNSUPPORTED;
  c.write_status = EFI_NOT_READY;
  stop_bridge_dma();
  // One line for each of the two failed writes, whatever its status, and none for b. Three write
  // calls in total mean no retry and no early stop.
  EXPECT_EQ(fw.console(), write_error + write_error);
  EXPECT_EQ(b.word(pci_command_offset), 0x0003);
  EXPECT_EQ(fw.call_count(service::pci_write), 3u);
}

TEST_F(PciShutdown, InterfaceLostAfterTheFirstPassIsSkipped) {
  auto &lost = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  // Two handles make HandleProtocol calls 1 and 2 the first pass. The interface is looked up again
  // in the second pass, so a lookup that worked earlier does not help the lost bridge.
  auto &kept = fw.add_pci_function(0, 2, 0, pci_class_bridge_pci, command_io_memory_master);
  // The third HandleProtocol call is the second pass's first.
  fw.fail_call(service::handle_protocol, 3, EFI_UNSUPPORTED);
  stop_bridge_dma();
  EXPECT_EQ(fw.console(), "");
  EXPECT_EQ(lost.writes, 0u);
  EXPECT_EQ(kept.writes, 1u);
}

TEST_F(PciShutdown, ErrorsPrintEvenWhenQuiet) {
  fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master).write_status = EFI_UNSUPPORTED;
  // The quiet threshold holds back lesser messages, but a failed write must still reach the
  // console.
  message_threshold = message_threshold_quiet;
  stop_bridge_dma();
  EXPECT_EQ(fw.console(), write_error);
}

// --- at the exit from boot services ------------------------------------------

EFI_STATUS accept_map(boot_memory_map *, exit_boot_context *) { return EFI_SUCCESS; }

// Drives the shutdown through leave_boot_services instead of calling it. PCI services are not
// expected by default, so a test that wants PCI work must call expect_pci_services and set
// disable_early_pci_dma_flag itself.
class PciAtExit : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub_state();
    fw.expect_memory_services();
    fw.expect(service::exit_boot_services);
    fw.add_descriptor(EfiConventionalMemory, 0x40000000, 0x10000);
  }
  // The flag is a global, and left set it would bring PCI calls into later tests of the exit.
  void TearDown() override { reset_stub_state(); }
  void expect_pci_services() {
    fw.expect({service::locate_handle, service::handle_protocol, service::disconnect_controller,
               service::pci_get_location, service::pci_read, service::pci_write});
  }
  EFI_STATUS leave() { return leave_boot_services(reinterpret_cast<EFI_HANDLE>(0x4444), &context, accept_map); }

  fake_firmware fw;
  exit_boot_context context{};
};

TEST_F(PciAtExit, AskedForBridgesStopBeforeTheFinalMap) {
  expect_pci_services();
  auto &root_port = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  auto &disk = fw.add_pci_function(1, 0, 0, class_storage, command_io_memory_master);
  disable_early_pci_dma_flag = 1;
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_TRUE(fw.exited);
  EXPECT_EQ(root_port.word(pci_command_offset), 0x0003);
  EXPECT_EQ(disk.disconnections, 1u);
  // The handle list comes and goes before the map whose key the exit uses.
  const long first_map = [&] {
    // Finds the earliest memory map call in the log; the checks below start from there.
    for (size_t i = 0; i < fw.log.size(); ++i) {
      if (fw.log[i].which == service::get_memory_map) return static_cast<long>(i);
    }
    return -1L;
  }();
  // Must be an ASSERT: -1 cast to size_t is the largest index, so the loop below would run zero
  // times and pass without checking anything.
  ASSERT_GE(first_map, 0);
  // Under UEFI, allocating or freeing pool can change the memory map and make its key stale, and
  // ExitBootServices refuses a stale key. The PCI work, which does both, must therefore be over
  // before the map is taken.
  for (size_t i = static_cast<size_t>(first_map); i < fw.log.size(); ++i) {
    EXPECT_NE(fw.log[i].which, service::locate_handle);
    EXPECT_NE(fw.log[i].which, service::pci_write);
  }
}

TEST_F(PciAtExit, ErrorsThereDoNotStopTheExit) {
  expect_pci_services();
  fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master).write_status = EFI_UNSUPPORTED;
  disable_early_pci_dma_flag = 1;
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_TRUE(fw.exited);
  EXPECT_EQ(fw.console(), write_error);
}

TEST_F(PciAtExit, HandleListFailureDoesNotStopTheExit) {
  expect_pci_services();
  fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  // This hits the handle list only because the PCI step allocates before the memory map does. With
  // that order changed, the failure would land on the map's buffer and the exit itself would be
  // what fails.
  fw.fail_allocation(1);
  disable_early_pci_dma_flag = 1;
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_TRUE(fw.exited);
  EXPECT_EQ(fw.console(), allocate_error);
}

TEST_F(PciAtExit, NotAskedNoPciWorkAtAll) {
  // No PCI service is expected: the strict fake fails any such call.
  auto &root_port = fw.add_pci_function(0, 1, 0, pci_class_bridge_pci, command_io_memory_master);
  // The flag keeps its reset value here, so the exit must succeed with the bridge still mastering
  // the bus.
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_EQ(fw.call_count(service::locate_handle), 0u);
  EXPECT_EQ(root_port.word(pci_command_offset), command_io_memory_master);
}

}  // namespace
