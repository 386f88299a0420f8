// The one fake firmware of the host tests: a system table with boot services,
// runtime services, a console and a configuration table, for the 32-bit host
// build. Constructing it points firmware_system_table at it; the previous
// value comes back when it goes out of scope.
//
// It is strict: a service the test did not expect (expect()) fails the test
// when called, and so does any boot service called after ExitBootServices
// succeeded. It keeps a ledger of pool and page allocations, so a test can
// assert that nothing leaks; changes the map key on every allocation and free
// as real firmware does; and fails the Nth call of any service on request.
//
// Memory: pool blocks are real host memory (filled with a pattern, so that
// code relying on zeroed memory shows). Pages come from arenas: real host
// memory described in the memory map as conventional memory (add_arena), or,
// for placement tests that never touch the pages, unbacked descriptors at any
// address (add_descriptor).
//
// The processor it runs on: host_cpu (cpu/cpu_registers.h), which the
// constructor resets to a Cortex-A15 in supervisor mode with the MMU on, as
// EDK2 leaves it; reading HSCTLR outside HYP mode fails the test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cpu/cpu_registers.h"
#include "firmware/boot_services.h"
#include "firmware/config_table.h"
#include "firmware/graphics_output.h"
#include "firmware/pci_io.h"
#include "firmware/rng.h"
#include "firmware/runtime_services.h"
#include "firmware/simple_text_input.h"
#include "firmware/system_table.h"

enum class service : uint32_t {
  allocate_pages,
  free_pages,
  get_memory_map,
  allocate_pool,
  free_pool,
  create_event,
  set_timer,
  wait_for_event,
  close_event,
  handle_protocol,
  locate_handle,
  locate_device_path,
  install_configuration_table,
  exit_boot_services,
  stall,
  disconnect_controller,
  locate_protocol,
  output_string,
  read_key_stroke,
  get_variable,
  set_variable,
  set_virtual_address_map,
  query_mode,  // of a graphics device
  set_mode,
  get_rng,             // EFI_RNG_PROTOCOL
  pci_get_location,    // EFI_PCI_IO_PROTOCOL
  pci_read,
  pci_write,
  count,
};
const char *service_name(service s);

// host_cpu as the constructor leaves it.
constexpr host_cpu_registers fake_cpu_at_reset = {
    0x600001D3,  // supervisor mode, IRQ and FIQ masked
    0x00C5187D,  // MMU, data and instruction caches on
    0x30C50830,  // HSCTLR's reset value: HYP MMU off
    0x10201105,  // VMSA field 5: long descriptors
};

struct fake_firmware {
  struct pool_block {
    void *address;
    uint32_t size;
    EFI_MEMORY_TYPE type;
    bool live;
    std::vector<uint8_t> contents_at_free;  // what the block held when it was freed
  };
  struct page_range {
    uint64_t address;
    uint64_t pages;
    EFI_MEMORY_TYPE type;
  };
  // One AllocatePages or FreePages request as the stub made it (refused and
  // failed ones included): address is the limit, the wanted address or the
  // address freed.
  struct page_request {
    EFI_ALLOCATE_TYPE type;
    EFI_MEMORY_TYPE memory_type;
    uint64_t address;
    uint64_t pages;
  };
  struct call {
    service which;
    uint64_t argument;  // the first argument that identifies the call (size, address, key...)
  };
  struct variable {
    std::vector<uint8_t> data;
    uint32_t attributes;
    // Nonzero: the size a probe reports instead of the data's (a store whose
    // variable changes between the probe and the read, or claims more).
    uint32_t reported_size = 0;
  };
  // A random number generator (add_rng): GetRNG hands out bytes counting up
  // from next_byte, with the default algorithm or with RAW when supported.
  struct rng {
    EFI_RNG_PROTOCOL protocol{};
    bool raw_supported = true;
    uint8_t next_byte = 0x01;
    std::vector<bool> raw_requests;  // per GetRNG call: RAW asked (else the default)
  };
  // A PCI function with its PCI I/O protocol (add_pci_function): 256 bytes of
  // configuration space behind Pci.Read and Pci.Write.
  struct pci_function {
    EFI_PCI_IO_PROTOCOL protocol{};
    EFI_HANDLE handle = nullptr;
    UINTN segment = 0, bus = 0, device = 0, function = 0;
    uint8_t config[256] = {};
    EFI_STATUS location_status = EFI_SUCCESS;      // what GetLocation answers
    std::map<uint32_t, EFI_STATUS> failing_reads;  // offset -> what every read there answers
    EFI_STATUS write_status = EFI_SUCCESS;         // what every Pci.Write answers
    uint32_t writes = 0;                           // Pci.Write calls that succeeded
    uint32_t disconnections = 0;                   // DisconnectController calls on handle
    uint16_t word(uint32_t offset) const { return static_cast<uint16_t>(config[offset] | config[offset + 1] << 8); }
    void set_word(uint32_t offset, uint16_t value) {
      config[offset] = static_cast<uint8_t>(value);
      config[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
  };
  struct descriptor {
    EFI_MEMORY_TYPE type;
    uint64_t physical_start;
    uint64_t pages;
    uint64_t attribute;
    bool backed;  // real host memory, safe to write
  };
  struct event {
    uint32_t type;
    bool closed = false;
    uint64_t timer = 0;  // last SetTimer trigger time
    EFI_TIMER_DELAY delay = TimerCancel;  // and its kind
  };
  // A graphics-output interface with its modes. QueryMode hands out a pool
  // copy of a mode's information (in the ledger, for the caller to free);
  // SetMode switches Mode, Info and the framebuffer base.
  struct graphics_device {
    EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};  // first: This leads back here
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info{};
    std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
    std::vector<uint64_t> frame_buffer_bases;  // by mode; the last one for the rest
    std::set<uint32_t> failing_queries;        // QueryMode of these numbers fails
    std::set<uint32_t> queries_without_info;   // QueryMode of these succeeds with no information
    EFI_HANDLE handle = nullptr;
  };

  EFI_SYSTEM_TABLE system_table{};
  EFI_BOOT_SERVICES boot_services{};
  EFI_RUNTIME_SERVICES runtime_services{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in{};
  event key_event{};

  // Console output: every OutputString call, and what each returns.
  std::vector<std::u16string> calls;
  EFI_STATUS status = EFI_SUCCESS;

  // Keys ReadKeyStroke hands out, in order (EFI_NOT_READY when none is left).
  std::vector<EFI_INPUT_KEY> keys;
  // WaitForEvent answers with this index into the events it is given.
  UINTN wait_index = 0;
  std::vector<event *> events;
  std::vector<std::vector<EFI_EVENT>> waits;  // the events of every WaitForEvent call

  std::vector<call> log;
  std::vector<pool_block> pool;
  std::vector<page_range> pages;  // live page allocations, split on partial frees
  std::vector<page_request> page_allocations, page_frees;
  std::vector<descriptor> map;    // the base memory map
  uint32_t descriptor_size = 48;  // as EDK2 reports it
  uint32_t descriptor_version = 1;
  UINTN map_key = 1;
  // Descriptors the map gains between a size probe and the fetch that follows
  // (a firmware whose map grows in between).
  uint32_t map_growth_after_probe = 0;
  // Bytes a successful GetMemoryMap or LocateHandle claims beyond the buffer
  // it was given (a firmware whose size answer cannot be trusted); what it
  // writes still fits.
  std::map<service, uint32_t> size_beyond_buffer;
  bool exited = false;

  std::vector<EFI_CONFIGURATION_TABLE> config_tables;
  std::map<std::pair<std::u16string, std::string>, variable> variables;  // name, GUID bytes

  // Protocol database: handle -> GUID bytes -> interface.
  std::map<EFI_HANDLE, std::map<std::string, void *>> handles;
  std::vector<EFI_HANDLE> handle_order;

  // Runs at the start of every service call, before any failure is injected:
  // a firmware whose state changes under its caller (the map between two
  // fetches, say).
  std::function<void(service)> on_call;

  // SetVirtualAddressMap's arguments, once called.
  std::vector<uint8_t> virtual_map;
  uint32_t virtual_map_descriptor_size = 0;

  // AllocatePool of more bytes answers EFI_OUT_OF_RESOURCES, as a firmware
  // without that much free memory would.
  uint32_t pool_limit = 0x10000000;

  std::vector<std::unique_ptr<rng>> rngs;
  std::vector<std::unique_ptr<pci_function>> pci_functions;

  EFI_SYSTEM_TABLE *previous;
  fake_firmware *previous_fake;

  fake_firmware();
  ~fake_firmware();
  fake_firmware(const fake_firmware &) = delete;
  fake_firmware &operator=(const fake_firmware &) = delete;

  // Strictness: calls of these services are allowed from now on.
  void expect(service s);
  void expect(std::initializer_list<service> list);
  void expect_memory_services();  // pages, pool, map, configuration tables
  bool expected(service s) const { return allowed[static_cast<uint32_t>(s)]; }

  // The nth call (1-based, counted from the start) of s answers status and
  // has no effect; fail_always makes every later call fail.
  void fail_call(service s, uint32_t nth, EFI_STATUS status);
  void fail_always(service s, EFI_STATUS status);
  // The nth call of AllocatePool or AllocatePages, counted together, fails with
  // EFI_OUT_OF_RESOURCES (for sweeps over every allocation of a sequence).
  void fail_allocation(uint32_t nth);
  uint32_t allocation_count() const { return allocations; }
  uint32_t call_count(service s) const { return counts[static_cast<uint32_t>(s)]; }

  // Memory map and arenas.
  uint64_t add_arena(uint32_t bytes, EFI_MEMORY_TYPE type = EfiConventionalMemory, uint64_t attribute = 0);
  // The same over page-aligned memory the caller owns and keeps (a fuzzer
  // reuses one block across runs: fresh pages for each would cost more than
  // the run).
  uint64_t add_arena_at(void *memory, uint32_t bytes, EFI_MEMORY_TYPE type = EfiConventionalMemory,
                        uint64_t attribute = 0);
  void add_descriptor(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages, uint64_t attribute = 0);

  // Configuration tables and protocols.
  void install_table(const EFI_GUID &guid, void *table);
  void *table(const EFI_GUID &guid) const;
  EFI_HANDLE add_handle();
  void add_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
  // A new handle with a graphics-output interface in mode current of modes,
  // and the console-out device mark when console_out.
  graphics_device *add_graphics_device(std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes, uint32_t current,
                                       std::vector<uint64_t> frame_buffer_bases, bool console_out);
  graphics_device *graphics_device_of(const EFI_GRAPHICS_OUTPUT_PROTOCOL *protocol);
  std::vector<std::unique_ptr<graphics_device>> graphics_devices;
  void set_variable(const std::u16string &name, const EFI_GUID &guid, std::vector<uint8_t> data,
                    uint32_t attributes = 7);
  const variable *find_variable(const std::u16string &name, const EFI_GUID &guid) const;
  // A generator, and a PCI function (class word at 0x0a, command at 0x04),
  // each on a new handle.
  rng &add_rng();
  pci_function &add_pci_function(UINTN bus, UINTN device, UINTN function, uint16_t class_word,
                                 uint16_t command);
  // A live pool block holding contents, as an earlier boot stage would have
  // left it; no service call is counted.
  void *add_pool_block(const std::vector<uint8_t> &contents, EFI_MEMORY_TYPE type);

  // Ledger.
  std::vector<const pool_block *> live_pool() const;
  const pool_block *pool_block_at(const void *address) const;
  uint64_t live_pages() const;
  bool pages_live_at(uint64_t address) const;

  // Console text: every call's units, concatenated; as UTF-8/ASCII.
  std::u16string text() const;
  std::string console() const;
  std::vector<size_t> chunk_lengths() const;

  // Internal: used by the service functions.
  bool enter(service s, uint64_t argument, EFI_STATUS *injected);
  void bump_key() { ++map_key; }
  // The size a successful answer of s reports, after writing written bytes
  // into a buffer of buffer_size.
  UINTN answered_size(service s, UINTN buffer_size, UINTN written) const;
  std::vector<EFI_MEMORY_DESCRIPTOR> current_map() const;

 private:
  bool allowed[static_cast<uint32_t>(service::count)] = {};
  uint32_t counts[static_cast<uint32_t>(service::count)] = {};
  std::map<std::pair<uint32_t, uint32_t>, EFI_STATUS> failures;  // (service, nth) -> status
  std::map<uint32_t, EFI_STATUS> always;
  uint32_t allocations = 0;
  std::vector<uint32_t> failing_allocations;
  std::vector<void *> arenas;
  std::vector<uint8_t *> handle_storage;
};

// The fake that is installed now (the innermost), for the service functions.
fake_firmware *installed_fake();

// Bytes of a GUID, as map keys.
std::string guid_key(const EFI_GUID &guid);
