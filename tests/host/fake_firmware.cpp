/*
 * Stands in for UEFI firmware on the host: it fills a system table with functions that work on
 * in-memory state, so code under test can call boot and runtime services inside a googletest run.
 * Constructing a fake_firmware publishes that table and makes the object the installed one; the
 * service functions reach it through fw(). Their calls pass through enter(), which counts and logs
 * them, refuses those the test did not expect or the boot phase forbids, and injects requested
 * failures. What gets past it acts on the memory, pool, handle, variable and device lists, which
 * tests fill through the add_ methods beforehand and inspect afterwards.
 */
#include "fake_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The service functions have the fixed UEFI signatures with no room for a context argument, so
// they find their state through this pointer. The constructor and destructor of fake_firmware set
// and restore it.
fake_firmware *installed = nullptr;

// Fills new pool blocks, so code that reads pool memory before writing it sees 0xA5 bytes instead
// of zeros that might hide the mistake.
constexpr uint8_t fresh_pool_pattern = 0xA5;
constexpr uint64_t page = 4096;

const EFI_GUID device_path_protocol_guid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// The services that enter() still admits after a failed ExitBootServices. ExitBootServices itself
// is in the list so the caller can fetch a new map and try again.
bool is_memory_service(service s) {
  switch (s) {
    case service::allocate_pages:
    case service::free_pages:
    case service::get_memory_map:
    case service::allocate_pool:
    case service::free_pool:
    case service::exit_boot_services:
      return true;
    default:
      return false;
  }
}

// The services that enter() still admits once ExitBootServices has succeeded.
bool is_runtime_service(service s) {
  return s == service::get_variable || s == service::set_variable ||
         s == service::set_virtual_address_map;
}

// Aborts when nothing is installed, since the callers need a reference and there is no state to
// answer from.
fake_firmware &fw() {
  if (installed == nullptr) {
    ADD_FAILURE() << "a firmware service was called with no fake firmware installed";
    std::abort();
  }
  return *installed;
}

// Runs the bookkeeping of one call; returns from the service with the status
// when the call is refused or fails by request.
#define ENTER(s, argument)                         \
  EFI_STATUS injected = EFI_SUCCESS;               \
  if (!fw().enter(s, (argument), &injected)) return injected

// Both ranges are half-open, so neighbours do not overlap: one page at 0x1000 and one at 0x2000
// give 0x2000 < 0x2000 for the second test, which is false.
bool overlaps(uint64_t a, uint64_t a_pages, uint64_t b, uint64_t b_pages) {
  return a < b + b_pages * page && b < a + a_pages * page;
}

bool range_free(const fake_firmware &f, uint64_t address, uint64_t pages) {
  for (const auto &r : f.pages) {
    if (overlaps(address, pages, r.address, r.pages)) return false;
  }
  return true;
}

// The whole range must lie within a single conventional descriptor; one that spans two adjacent
// descriptors is refused. With need_backed set, descriptors without host memory behind them are
// passed over.
bool inside_conventional(const fake_firmware &f, uint64_t address, uint64_t pages, bool need_backed) {
  for (const auto &d : f.map) {
    if (d.type != EfiConventionalMemory || (need_backed && !d.backed)) continue;
    if (address >= d.physical_start && address + pages * page <= d.physical_start + d.pages * page) {
      return true;
    }
  }
  return false;
}

// The highest free page-aligned block of pages at or below max (inclusive
// last byte), in backed conventional memory: firmware allocates top down.
bool find_highest(const fake_firmware &f, uint64_t pages, uint64_t max, uint64_t *out) {
  bool found = false;
  uint64_t best = 0;
  for (const auto &d : f.map) {
    if (d.type != EfiConventionalMemory || !d.backed) continue;
    const uint64_t start = d.physical_start;
    // The limit is an inclusive last byte while end is exclusive, hence the + 1: 0xFFFFFFFF
    // becomes 0x100000000.
    uint64_t end = std::min(d.physical_start + d.pages * page, max + 1);
    const uint64_t size = pages * page;
    // Slides down until the block fits between existing allocations. For 2 pages in
    // 0x100000-0x110000 with the page at 0x10F000 taken, the first candidate 0x10E000 collides,
    // end drops to 0x10F000, and the next candidate 0x10D000 is free.
    while (end >= start + size) {
      const uint64_t candidate = (end - size) & ~(page - 1);
      if (candidate < start) break;
      // UINT64_MAX means no conflict. Restarting below the lowest conflicting block skips all the
      // blocks that collided in one step, and end shrinks on each round, so the loop finishes.
      uint64_t lowest_conflict = UINT64_MAX;
      for (const auto &r : f.pages) {
        if (overlaps(candidate, pages, r.address, r.pages)) lowest_conflict = std::min(lowest_conflict, r.address);
      }
      if (lowest_conflict == UINT64_MAX) {
        // Descriptors need not be sorted by address, so the best candidate is compared across all
        // of them.
        if (!found || candidate > best) best = candidate;
        found = true;
        break;
      }
      end = lowest_conflict;
    }
  }
  *out = best;
  return found;
}

EFI_STATUS EFIAPI fake_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN count,
                                      EFI_PHYSICAL_ADDRESS *memory) {
  // Recorded before ENTER, so tests also see requests that are then refused or made to fail. For
  // AllocateAnyPages the address is output only and may be uninitialised, so 0 is stored in its
  // place.
  if (installed != nullptr) {
    installed->page_allocations.push_back({type, memory_type, type == AllocateAnyPages ? 0 : *memory, count});
  }
  ENTER(service::allocate_pages, type == AllocateAddress ? *memory : count);
  fake_firmware &f = fw();
  uint64_t address = 0;
  switch (type) {
    case AllocateAddress:
      address = *memory;
      if ((address & (page - 1)) != 0) return EFI_INVALID_PARAMETER;
      // Passing false lets a fixed address fall in conventional memory that has only a descriptor
      // and no host memory. Such an allocation succeeds, but its address must not be dereferenced.
      if (!inside_conventional(f, address, count, false) || !range_free(f, address, count)) {
        return EFI_NOT_FOUND;
      }
      break;
    case AllocateMaxAddress:
    case AllocateAnyPages:
      // AllocateAnyPages is searched below 4 GiB only. An arena that the host placed higher can be
      // reached with AllocateMaxAddress and a larger limit, or with AllocateAddress.
      if (!find_highest(f, count, type == AllocateAnyPages ? 0xFFFFFFFFull : *memory, &address)) {
        return EFI_OUT_OF_RESOURCES;
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (count == 0) return EFI_INVALID_PARAMETER;
  f.pages.push_back({address, count, memory_type});
  *memory = address;
  f.bump_key();
  return EFI_SUCCESS;
}

// Accepts any part of one allocated block and keeps the rest allocated. A range that runs over two
// blocks matches neither and is reported as a test failure, even when the blocks are adjacent.
EFI_STATUS EFIAPI fake_free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN count) {
  if (installed != nullptr) installed->page_frees.push_back({AllocateAnyPages, EfiLoaderData, memory, count});
  ENTER(service::free_pages, memory);
  fake_firmware &f = fw();
  for (size_t i = 0; i < f.pages.size(); ++i) {
    // Must be a copy: the erase below removes the element, and its address, length and type are
    // still needed for the remainders.
    const auto r = f.pages[i];
    if (memory < r.address || memory + count * page > r.address + r.pages * page) continue;
    f.pages.erase(f.pages.begin() + static_cast<long>(i));
    // What lies before and after the freed range goes back as separate blocks of the same type.
    // Freeing 2 pages at 0x102000 from 8 at 0x100000 leaves 2 pages at 0x100000 and 4 at 0x104000.
    if (memory > r.address) f.pages.push_back({r.address, (memory - r.address) / page, r.type});
    const uint64_t end = memory + count * page, r_end = r.address + r.pages * page;
    if (end < r_end) f.pages.push_back({end, (r_end - end) / page, r.type});
    f.bump_key();
    return EFI_SUCCESS;
  }
  ADD_FAILURE() << "FreePages(" << std::hex << memory << ", " << std::dec << count
                << ") of pages that were not allocated";
  return EFI_NOT_FOUND;
}

// Follows the usual probe-then-fetch protocol: a short or null buffer gets the needed size and
// EFI_BUFFER_TOO_SMALL, a large enough one gets the descriptors and the key that ExitBootServices
// checks.
EFI_STATUS EFIAPI fake_get_memory_map(UINTN *size, EFI_MEMORY_DESCRIPTOR *buffer, UINTN *key,
                                      UINTN *descriptor_size, UINT32 *descriptor_version) {
  ENTER(service::get_memory_map, *size);
  fake_firmware &f = fw();
  const std::vector<EFI_MEMORY_DESCRIPTOR> map = f.current_map();
  const UINTN needed = static_cast<UINTN>(map.size() * f.descriptor_size);
  *descriptor_size = f.descriptor_size;
  *descriptor_version = f.descriptor_version;
  if (*size < needed || buffer == nullptr) {
    *size = needed;
    // Makes the map outgrow the size just reported, so a caller that allocates exactly that much
    // is told again that its buffer is too small. The counter is then cleared, so the growth
    // happens on one probe only.
    for (uint32_t i = 0; i < f.map_growth_after_probe; ++i) {
      f.map.push_back({EfiReservedMemoryType, 0xF0000000ull + i * page, 1, 0, false});
    }
    f.map_growth_after_probe = 0;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *out = reinterpret_cast<uint8_t *>(buffer);
  memset(out, 0, needed);
  // Descriptors are laid out at a stride of f.descriptor_size, which may exceed the structure's
  // own size, and the memset has zeroed the gaps. Callers that step by sizeof instead of the
  // reported stride then read wrong entries. The stride must not be smaller than the structure.
  for (size_t i = 0; i < map.size(); ++i) memcpy(out + i * f.descriptor_size, &map[i], sizeof map[i]);
  *size = f.answered_size(service::get_memory_map, *size, needed);
  *key = f.map_key;
  return EFI_SUCCESS;
}

// Blocks come from the host heap and are tracked in pool until the fake is destroyed, freed or
// not. Requests above pool_limit fail as if memory had run out.
EFI_STATUS EFIAPI fake_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  ENTER(service::allocate_pool, size);
  fake_firmware &f = fw();
  if (size > f.pool_limit) return EFI_OUT_OF_RESOURCES;
  void *p = nullptr;
  // A request for 0 bytes takes 1 byte from the host, so it still gets an address that can be
  // freed, while the recorded size stays 0.
  if (posix_memalign(&p, 8, size == 0 ? 1 : size) != 0) return EFI_OUT_OF_RESOURCES;
  memset(p, fresh_pool_pattern, size);
  f.pool.push_back({p, static_cast<uint32_t>(size), type, true, {}});
  *buffer = p;
  f.bump_key();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_free_pool(void *buffer) {
  ENTER(service::free_pool, reinterpret_cast<uintptr_t>(buffer));
  fake_firmware &f = fw();
  for (auto &b : f.pool) {
    // Freed entries stay in the list and the host heap may hand out the same address again, so the
    // address alone does not identify a block; it must also be live.
    if (b.address == buffer && b.live) {
      const auto *bytes = static_cast<const uint8_t *>(buffer);
      // The contents have to be saved before free(), as the memory cannot be read afterwards.
      // Tests can then check what a block held when it was released, for instance whether it had
      // been wiped.
      b.contents_at_free.assign(bytes, bytes + b.size);
      b.live = false;
      free(buffer);
      f.bump_key();
      return EFI_SUCCESS;
    }
  }
  ADD_FAILURE() << "FreePool(" << buffer << ") of a block that is not live";
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI fake_create_event(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, void *, EFI_EVENT *event) {
  ENTER(service::create_event, type);
  // The event handle is the address of this record. It stays allocated until the fake is
  // destroyed, so a test can examine an event that has already been closed.
  auto *e = new fake_firmware::event{type};
  fw().events.push_back(e);
  *event = e;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time) {
  ENTER(service::set_timer, trigger_time);
  static_cast<fake_firmware::event *>(event)->timer = trigger_time;
  static_cast<fake_firmware::event *>(event)->delay = type;
  return EFI_SUCCESS;
}

// Does not wait: it records the events passed in and reports the one the test chose in wait_index
// as signalled.
EFI_STATUS EFIAPI fake_wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index) {
  ENTER(service::wait_for_event, count);
  fw().waits.emplace_back(events, events + count);
  EXPECT_LT(fw().wait_index, count);
  *index = fw().wait_index;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_close_event(EFI_EVENT event) {
  ENTER(service::close_event, reinterpret_cast<uintptr_t>(event));
  static_cast<fake_firmware::event *>(event)->closed = true;
  return EFI_SUCCESS;
}

// Returns null both for a missing protocol and for one installed with a null interface. Callers
// that must tell these apart use has_protocol.
void *interface_of(EFI_HANDLE handle, const EFI_GUID &guid) {
  const auto h = fw().handles.find(handle);
  if (h == fw().handles.end()) return nullptr;
  const auto p = h->second.find(guid_key(guid));
  return p == h->second.end() ? nullptr : p->second;
}

bool has_protocol(EFI_HANDLE handle, const EFI_GUID &guid) {
  const auto h = fw().handles.find(handle);
  return h != fw().handles.end() && h->second.count(guid_key(guid)) != 0;
}

EFI_STATUS EFIAPI fake_handle_protocol(EFI_HANDLE handle, EFI_GUID *guid, void **interface) {
  ENTER(service::handle_protocol, reinterpret_cast<uintptr_t>(handle));
  // Presence decides, not the pointer: a marker protocol such as the console-out device GUID is
  // installed with a null interface and must still be found.
  if (!has_protocol(handle, *guid)) return EFI_UNSUPPORTED;
  *interface = interface_of(handle, *guid);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_locate_protocol(EFI_GUID *guid, void *, void **interface) {
  ENTER(service::locate_protocol, 0);
  // Searches in the order the handles were added, so the result does not depend on the host
  // addresses that serve as handles.
  for (EFI_HANDLE h : fw().handle_order) {
    if (has_protocol(h, *guid)) {
      *interface = interface_of(h, *guid);
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI fake_locate_handle(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID *guid, void *, UINTN *size,
                                     EFI_HANDLE *buffer) {
  ENTER(service::locate_handle, *size);
  EXPECT_EQ(type, ByProtocol);
  std::vector<EFI_HANDLE> found;
  for (EFI_HANDLE h : fw().handle_order) {
    if (has_protocol(h, *guid)) found.push_back(h);
  }
  if (found.empty()) return EFI_NOT_FOUND;
  const UINTN needed = static_cast<UINTN>(found.size() * sizeof(EFI_HANDLE));
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The handles are always copied in full, but the size reported afterwards can be overridden by
  // the test through answered_size. At this point *size still holds the caller's buffer size,
  // which that override builds on.
  memcpy(buffer, found.data(), needed);
  *size = fw().answered_size(service::locate_handle, *size, needed);
  return EFI_SUCCESS;
}

// Nodes of a device path up to (not including) its end node.
size_t device_path_bytes(const EFI_DEVICE_PATH_PROTOCOL *p) {
  size_t n = 0;
  const auto *b = reinterpret_cast<const uint8_t *>(p);
  while (b[n] != device_path_type_end) {
    n += device_path_node_length(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(b + n));
  }
  return n;
}

// Picks the handle whose own device path is the longest prefix of *path and that also carries the
// requested protocol, then moves *path past the matched part.
EFI_STATUS EFIAPI fake_locate_device_path(EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device) {
  ENTER(service::locate_device_path, 0);
  EFI_HANDLE best = nullptr;
  size_t best_length = 0;
  for (EFI_HANDLE h : fw().handle_order) {
    const auto *own = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(interface_of(h, device_path_protocol_guid));
    if (own == nullptr || !has_protocol(h, *guid)) continue;
    const size_t n = device_path_bytes(own);
    // The length test comes first so memcmp stays within the caller's path. With handles matching
    // 12 and 20 bytes of a 20-byte path, the second wins and *path ends up at the end node. On
    // equal lengths the earlier handle stays, and a null best lets an empty path match.
    if (n <= device_path_bytes(*path) && memcmp(own, *path, n) == 0 && (best == nullptr || n > best_length)) {
      best = h;
      best_length = n;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*path) + best_length);
  return EFI_SUCCESS;
}

// Must run after each change to config_tables: growing the vector can move its storage, and the
// system table would keep pointing at the old array.
void refresh_table_pointers(fake_firmware &f) {
  f.system_table.NumberOfTableEntries = static_cast<UINTN>(f.config_tables.size());
  f.system_table.ConfigurationTable = f.config_tables.empty() ? nullptr : f.config_tables.data();
}

// A null table removes the entry for the GUID, and otherwise the entry is replaced or added.
// Removing an absent entry gives EFI_NOT_FOUND.
EFI_STATUS EFIAPI fake_install_configuration_table(EFI_GUID *guid, void *table) {
  ENTER(service::install_configuration_table, reinterpret_cast<uintptr_t>(table));
  fake_firmware &f = fw();
  auto it = std::find_if(f.config_tables.begin(), f.config_tables.end(),
                         [&](const EFI_CONFIGURATION_TABLE &e) { return guid_key(e.VendorGuid) == guid_key(*guid); });
  if (table == nullptr) {
    if (it == f.config_tables.end()) return EFI_NOT_FOUND;
    f.config_tables.erase(it);
  } else if (it != f.config_tables.end()) {
    it->VendorTable = table;
  } else {
    f.config_tables.push_back({*guid, table});
  }
  refresh_table_pointers(f);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_exit_boot_services(EFI_HANDLE, UINTN key) {
  ENTER(service::exit_boot_services, key);
  // A stale key fails the call, yet enter() has already counted the attempt, so from here on only
  // memory services are admitted until a retry succeeds.
  if (key != fw().map_key) return EFI_INVALID_PARAMETER;
  fw().exited = true;
  return EFI_SUCCESS;
}

// Returns at once, so tests do not spend real time; the requested delay can be read from the call
// log.
EFI_STATUS EFIAPI fake_stall(UINTN microseconds) {
  ENTER(service::stall, microseconds);
  return EFI_SUCCESS;
}

// Counts disconnections for PCI functions only. Any other controller is accepted with success and
// leaves no trace beyond the log.
EFI_STATUS EFIAPI fake_disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  ENTER(service::disconnect_controller, reinterpret_cast<uintptr_t>(controller));
  for (auto &p : fw().pci_functions) {
    if (p->handle != controller) continue;
    EXPECT_EQ(driver, nullptr) << "a PCI function loses all its drivers, not one";
    EXPECT_EQ(child, nullptr);
    ++p->disconnections;
  }
  return EFI_SUCCESS;
}

fake_firmware::rng *rng_of(EFI_RNG_PROTOCOL *self) {
  for (auto &r : fw().rngs) {
    if (&r->protocol == self) return r.get();
  }
  ADD_FAILURE() << "GetRNG called with a This that is no installed generator";
  return nullptr;
}

EFI_STATUS EFIAPI fake_get_rng(EFI_RNG_PROTOCOL *self, EFI_GUID *algorithm, UINTN length, UINT8 *value) {
  fake_firmware::rng *r = rng_of(self);
  if (r == nullptr) return EFI_INVALID_PARAMETER;
  const bool raw = algorithm != nullptr && guid_key(*algorithm) == guid_key(EFI_RNG_ALGORITHM_RAW);
  // Noted before ENTER, so a request that is then refused or made to fail still shows whether the
  // raw algorithm was asked for.
  r->raw_requests.push_back(raw);
  ENTER(service::get_rng, length);
  // A null algorithm means the generator's default and always works. A named one must be the raw
  // algorithm, and the generator must be set to support it.
  if (algorithm != nullptr && (!raw || !r->raw_supported)) return EFI_UNSUPPORTED;
  // The bytes count upwards and continue across calls, so output is predictable and a test can
  // tell which request a byte came from.
  for (UINTN i = 0; i < length; ++i) value[i] = r->next_byte++;
  return EFI_SUCCESS;
}

fake_firmware::pci_function *pci_function_of(EFI_PCI_IO_PROTOCOL *self) {
  for (auto &p : fw().pci_functions) {
    if (&p->protocol == self) return p.get();
  }
  ADD_FAILURE() << "a PCI I/O service called with a This that is no installed PCI function";
  return nullptr;
}

EFI_STATUS EFIAPI fake_pci_get_location(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                                        UINTN *function) {
  ENTER(service::pci_get_location, reinterpret_cast<uintptr_t>(self));
  fake_firmware::pci_function *p = pci_function_of(self);
  if (p == nullptr) return EFI_INVALID_PARAMETER;
  // Lets a test make the location query fail for one function, where fail_call and fail_always
  // apply to the service as a whole.
  if (p->location_status != EFI_SUCCESS) return p->location_status;
  *segment = p->segment;
  *bus = p->bus;
  *device = p->device;
  *function = p->function;
  return EFI_SUCCESS;
}

// Bytes of configuration space one access covers, or 0 when it is refused.
uint32_t config_access_bytes(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count) {
  if (width > EfiPciIoWidthUint64) return 0;
  const uint64_t bytes = uint64_t{count} << width;
  if (offset % (1u << width) != 0 || offset + bytes > sizeof(fake_firmware::pci_function::config)) return 0;
  return static_cast<uint32_t>(bytes);
}

EFI_STATUS EFIAPI fake_pci_read(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                UINTN count, void *buffer) {
  ENTER(service::pci_read, offset);
  fake_firmware::pci_function *p = pci_function_of(self);
  if (p == nullptr) return EFI_INVALID_PARAMETER;
  // Matched on the exact start offset, before the range check. A wider read that begins lower and
  // merely covers a failing offset goes through.
  const auto failing = p->failing_reads.find(offset);
  if (failing != p->failing_reads.end()) return failing->second;
  const uint32_t bytes = config_access_bytes(width, offset, count);
  if (bytes == 0) return EFI_UNSUPPORTED;
  memcpy(buffer, p->config + offset, bytes);
  return EFI_SUCCESS;
}

// Stores the bytes as they are, with no read-only or write-to-clear registers. Only writes that
// reach the configuration space are counted in writes.
EFI_STATUS EFIAPI fake_pci_write(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                 UINTN count, void *buffer) {
  ENTER(service::pci_write, offset);
  fake_firmware::pci_function *p = pci_function_of(self);
  if (p == nullptr) return EFI_INVALID_PARAMETER;
  if (p->write_status != EFI_SUCCESS) return p->write_status;
  const uint32_t bytes = config_access_bytes(width, offset, count);
  if (bytes == 0) return EFI_UNSUPPORTED;
  memcpy(p->config + offset, buffer, bytes);
  ++p->writes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, CHAR16 *text) {
  ENTER(service::output_string, 0);
  fake_firmware &f = fw();
  if (self != &f.con_out) {
    ADD_FAILURE() << "OutputString called with a This that is not the installed console";
    return EFI_INVALID_PARAMETER;
  }
  EXPECT_NE(text, nullptr);
  // The text is recorded before f.status is returned, so output that the caller was told had
  // failed still shows up in text() and console().
  f.calls.emplace_back(text == nullptr ? u"" : text);
  return f.status;
}

// Hands out the queued keys in order, one per call, and answers EFI_NOT_READY when none are left,
// as a real console does when no key is waiting.
EFI_STATUS EFIAPI fake_read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key) {
  ENTER(service::read_key_stroke, 0);
  fake_firmware &f = fw();
  if (f.keys.empty()) return EFI_NOT_READY;
  *key = f.keys.front();
  f.keys.erase(f.keys.begin());
  return EFI_SUCCESS;
}

std::u16string variable_name(const CHAR16 *name) { return name == nullptr ? u"" : std::u16string(name); }

EFI_STATUS EFIAPI fake_get_variable(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes, UINTN *size, void *data) {
  ENTER(service::get_variable, *size);
  const auto *v = fw().find_variable(variable_name(name), *guid);
  if (v == nullptr) return EFI_NOT_FOUND;
  // A non-zero reported_size lets a test misstate the size. With 4 bytes of data and 10 reported,
  // a buffer of 8 is called too small and 10 is asked for; a buffer of 10 then succeeds and *size
  // becomes 4.
  const UINTN reported = v->reported_size != 0 ? v->reported_size : static_cast<UINTN>(v->data.size());
  // The check against the real data size protects the copy when reported_size is smaller than the
  // data. With 4 bytes stored and 2 reported, a 2-byte buffer is refused again and again, with 2
  // as the answer.
  if (*size < reported || *size < v->data.size() || data == nullptr) {
    *size = reported;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(data, v->data.data(), v->data.size());
  *size = static_cast<UINTN>(v->data.size());
  if (attributes != nullptr) *attributes = v->attributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_set_variable(CHAR16 *name, EFI_GUID *guid, UINT32 attributes, UINTN size, void *data) {
  ENTER(service::set_variable, size);
  const auto key = std::make_pair(variable_name(name), guid_key(*guid));
  auto &vars = fw().variables;
  // A size of 0 deletes the variable, as UEFI defines it, whatever attributes are given.
  if (size == 0) {
    if (vars.erase(key) == 0) return EFI_NOT_FOUND;
    return EFI_SUCCESS;
  }
  const auto *bytes = static_cast<const uint8_t *>(data);
  vars[key] = {std::vector<uint8_t>(bytes, bytes + size), attributes};
  return EFI_SUCCESS;
}

// Only keeps a byte copy of the map and its stride for the test to examine; no address is
// converted.
EFI_STATUS EFIAPI fake_set_virtual_address_map(UINTN size, UINTN descriptor_size, UINT32,
                                               EFI_MEMORY_DESCRIPTOR *map) {
  ENTER(service::set_virtual_address_map, size);
  fake_firmware &f = fw();
  EXPECT_TRUE(f.exited) << "SetVirtualAddressMap before ExitBootServices";
  const auto *bytes = reinterpret_cast<const uint8_t *>(map);
  f.virtual_map.assign(bytes, bytes + size);
  f.virtual_map_descriptor_size = static_cast<uint32_t>(descriptor_size);
  return EFI_SUCCESS;
}

constexpr EFI_STATUS fake_device_error = efi_error_bit | 7;

// Answers for one mode with a fresh block that the caller must release with FreePool. Tests can
// make chosen modes fail, or succeed with no information at all.
EFI_STATUS EFIAPI fake_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number, UINTN *size,
                                  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
  ENTER(service::query_mode, number);
  fake_firmware &f = fw();
  fake_firmware::graphics_device *d = f.graphics_device_of(self);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (number >= d->modes.size()) return EFI_INVALID_PARAMETER;
  if (d->failing_queries.count(number) != 0) return fake_device_error;
  if (d->queries_without_info.count(number) != 0) {
    *size = 0;
    *info = nullptr;
    return EFI_SUCCESS;
  }
  // Pool memory the caller owns, as real firmware hands it out.
  void *p = nullptr;
  if (posix_memalign(&p, 8, sizeof **info) != 0) return EFI_OUT_OF_RESOURCES;
  memcpy(p, &d->modes[number], sizeof **info);
  // Added to pool directly, not through the AllocatePool service, so FreePool accepts the block
  // and live_pool() shows it if leaked, while fail_allocation does not count it.
  f.pool.push_back({p, static_cast<uint32_t>(sizeof **info), EfiBootServicesData, true, {}});
  *size = sizeof **info;
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(p);
  return EFI_SUCCESS;
}

// The number must be below modes.size(); both callers check this first. The protocol's Info points
// at current_info inside the device, so the device must stay at a fixed address.
void switch_graphics_mode(fake_firmware::graphics_device &d, uint32_t number) {
  d.mode.Mode = number;
  d.current_info = d.modes[number];
  d.mode.Info = &d.current_info;
  d.mode.SizeOfInfo = sizeof d.current_info;
  // Modes past the end of the list share the last base: with two bases and three modes, mode 2
  // uses the second one. An empty list gives base 0.
  d.mode.FrameBufferBase = d.frame_buffer_bases.empty() ? 0
                           : number < d.frame_buffer_bases.size() ? d.frame_buffer_bases[number]
                                                                  : d.frame_buffer_bases.back();
  // Based on the scan line, which can be longer than the visible width, at 4 bytes per pixel: 1024
  // pixels per line and 768 lines give 3145728 bytes.
  d.mode.FrameBufferSize = d.current_info.PixelsPerScanLine * d.current_info.VerticalResolution * 4;
}

EFI_STATUS EFIAPI fake_set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number) {
  ENTER(service::set_mode, number);
  fake_firmware::graphics_device *d = fw().graphics_device_of(self);
  if (d == nullptr) return EFI_INVALID_PARAMETER;
  if (number >= d->modes.size()) return EFI_UNSUPPORTED;
  switch_graphics_mode(*d, number);
  return EFI_SUCCESS;
}

}  // namespace

const char *service_name(service s) {
  // The names must stand in the order of the service enumeration. The static_assert catches a
  // missing name but not two that are swapped.
  static const char *const names[] = {
      "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool", "CreateEvent",
      "SetTimer", "WaitForEvent", "CloseEvent", "HandleProtocol", "LocateHandle", "LocateDevicePath",
      "InstallConfigurationTable", "ExitBootServices", "Stall", "DisconnectController",
      "LocateProtocol", "OutputString", "ReadKeyStroke", "GetVariable", "SetVariable",
      "SetVirtualAddressMap", "QueryMode", "SetMode", "GetRNG", "PciIo.GetLocation", "PciIo.Pci.Read",
      "PciIo.Pci.Write"};
  static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(service::count), "");
  return names[static_cast<uint32_t>(s)];
}

// Takes the raw bytes of the GUID, zeros included because the length is explicit, which gives a
// value that can be compared and used as a map key.
std::string guid_key(const EFI_GUID &guid) {
  return std::string(reinterpret_cast<const char *>(&guid), sizeof guid);
}

fake_firmware *installed_fake() { return installed; }

host_cpu_registers host_cpu = fake_cpu_at_reset;

// Marks the test as failed and returns, so the code under test carries on.
void host_cpu_undefined_instruction(const char *what) { ADD_FAILURE() << "undefined instruction: " << what; }

// Remembers the system table and fake that were in place, so fakes can be nested. They must be
// destroyed in reverse order of construction for the right ones to come back.
fake_firmware::fake_firmware() : previous(firmware_system_table), previous_fake(installed) {
  system_table.Hdr.Signature = 0x5453595320494249ull;  // "IBI SYST"
  con_out.OutputString = fake_output_string;
  con_in.ReadKeyStroke = fake_read_key_stroke;
  con_in.WaitForKey = &key_event;
  system_table.ConOut = &con_out;
  system_table.ConIn = &con_in;
  system_table.BootServices = &boot_services;
  system_table.RuntimeServices = &runtime_services;

  boot_services.AllocatePages = fake_allocate_pages;
  boot_services.FreePages = fake_free_pages;
  boot_services.GetMemoryMap = fake_get_memory_map;
  boot_services.AllocatePool = fake_allocate_pool;
  boot_services.FreePool = fake_free_pool;
  boot_services.CreateEvent = fake_create_event;
  boot_services.SetTimer = fake_set_timer;
  boot_services.WaitForEvent = fake_wait_for_event;
  boot_services.CloseEvent = fake_close_event;
  boot_services.HandleProtocol = fake_handle_protocol;
  boot_services.LocateHandle = fake_locate_handle;
  boot_services.LocateDevicePath = fake_locate_device_path;
  boot_services.InstallConfigurationTable = fake_install_configuration_table;
  boot_services.ExitBootServices = fake_exit_boot_services;
  boot_services.Stall = fake_stall;
  boot_services.DisconnectController = fake_disconnect_controller;
  boot_services.LocateProtocol = fake_locate_protocol;
  runtime_services.GetVariable = fake_get_variable;
  runtime_services.SetVariable = fake_set_variable;
  runtime_services.SetVirtualAddressMap = fake_set_virtual_address_map;

  // Register changes left behind by an earlier test must not reach this one. The destructor does
  // not reset them.
  host_cpu = fake_cpu_at_reset;
  // The console is always there; everything else is expected by each test.
  expect({service::output_string, service::read_key_stroke});
  firmware_system_table = &system_table;
  installed = this;
}

// Releases pool blocks that are still live without reporting them; a test that cares about leaks
// has to check live_pool() itself. Memory passed to add_arena_at is not freed here and stays with
// its provider.
fake_firmware::~fake_firmware() {
  firmware_system_table = previous;
  installed = previous_fake;
  for (auto &b : pool) {
    if (b.live) free(b.address);
  }
  for (void *a : arenas) free(a);
  for (auto *e : events) delete e;
  for (auto *h : handle_storage) delete[] h;
}

void fake_firmware::expect(service s) { allowed[static_cast<uint32_t>(s)] = true; }

void fake_firmware::expect(std::initializer_list<service> list) {
  for (service s : list) expect(s);
}

void fake_firmware::expect_memory_services() {
  expect({service::allocate_pages, service::free_pages, service::get_memory_map, service::allocate_pool,
          service::free_pool, service::install_configuration_table});
}

// The count starts at 1 and covers every call to that service since construction, including
// refused ones, so fail_call(s, 2, st) makes the second call return st.
void fake_firmware::fail_call(service s, uint32_t nth, EFI_STATUS st) {
  failures[{static_cast<uint32_t>(s), nth}] = st;
}

void fake_firmware::fail_always(service s, EFI_STATUS st) { always[static_cast<uint32_t>(s)] = st; }

// Numbers AllocatePool and AllocatePages calls together, from 1: after pool, pages, pool, the
// value 2 hits the page allocation. Looping over nth lets a test fail each allocation of a routine
// in turn.
void fake_firmware::fail_allocation(uint32_t nth) { failing_allocations.push_back(nth); }


// Decides whether a service may do its work. On false the service returns *injected at once:
// EFI_UNSUPPORTED for a call that breaks the rules, which also fails the test, or the status the
// test asked for.
bool fake_firmware::enter(service s, uint64_t argument, EFI_STATUS *injected) {
  const uint32_t i = static_cast<uint32_t>(s);
  const uint32_t n = ++counts[i];
  log.push_back({s, argument});
  // Runs after the call is counted and logged but before the checks, so a hook sees calls that are
  // about to be refused, and failures it arranges apply to this same call.
  if (on_call) on_call(s);
  *injected = EFI_UNSUPPORTED;
  if (exited && !is_runtime_service(s)) {
    ADD_FAILURE() << service_name(s) << " called after ExitBootServices succeeded";
    return false;
  }
  // The current call is already counted, so this is true even during the first ExitBootServices.
  // That call gets through only because is_memory_service includes it.
  const bool exit_attempted = counts[static_cast<uint32_t>(service::exit_boot_services)] != 0;
  if (exit_attempted && !exited && !is_memory_service(s)) {
    ADD_FAILURE() << service_name(s) << " called after a failed ExitBootServices: only memory services may be";
    return false;
  }
  if (!allowed[i]) {
    ADD_FAILURE() << "unexpected call to " << service_name(s);
    return false;
  }
  // Only calls that passed the checks above advance this counter. A failure set by number here
  // takes precedence over fail_call, which in turn goes before fail_always.
  if (s == service::allocate_pool || s == service::allocate_pages) {
    ++allocations;
    if (std::find(failing_allocations.begin(), failing_allocations.end(), allocations) !=
        failing_allocations.end()) {
      *injected = EFI_OUT_OF_RESOURCES;
      return false;
    }
  }
  const auto f = failures.find({i, n});
  if (f != failures.end()) {
    *injected = f->second;
    return false;
  }
  const auto a = always.find(i);
  if (a != always.end()) {
    *injected = a->second;
    return false;
  }
  return true;
}

// Lets a successful call claim more than the caller's buffer can hold. With a 480-byte buffer and
// an entry of 8 it reports 488, so a caller that trusts the returned size would read past its
// buffer.
UINTN fake_firmware::answered_size(service s, UINTN buffer_size, UINTN written) const {
  const auto beyond = size_beyond_buffer.find(s);
  return beyond == size_beyond_buffer.end() ? written : buffer_size + beyond->second;
}

// Rounds up to whole pages, so 5000 bytes become 8192. The physical address in the map is the host
// address, which lets code under test use what AllocatePages returns as a pointer. Returns 0 if
// the host has no memory.
uint64_t fake_firmware::add_arena(uint32_t bytes, EFI_MEMORY_TYPE type, uint64_t attribute) {
  const uint32_t size = (bytes + page - 1) & ~static_cast<uint32_t>(page - 1);
  void *p = nullptr;
  if (posix_memalign(&p, page, size) != 0) {
    ADD_FAILURE() << "no host memory for a " << size << "-byte arena";
    return 0;
  }
  arenas.push_back(p);
  return add_arena_at(p, size, type, attribute);
}

// Overwrites the memory and marks it as backed, so AllocatePages may hand it out. The size should
// be whole pages, since a partial page at the end is left out of the map. The memory must outlive
// its use through this fake.
uint64_t fake_firmware::add_arena_at(void *memory, uint32_t bytes, EFI_MEMORY_TYPE type, uint64_t attribute) {
  memset(memory, 0x5A, bytes);
  const uint64_t start = reinterpret_cast<uintptr_t>(memory);
  map.push_back({type, start, bytes / page, attribute, true});
  return start;
}

// Describes memory that does not exist on the host. The top-down search passes it over, so only
// AllocateAddress can allocate from it.
void fake_firmware::add_descriptor(EFI_MEMORY_TYPE type, uint64_t start, uint64_t count, uint64_t attribute) {
  map.push_back({type, start, count, attribute, false});
}

// Builds a new list on each call. A live allocation adds an entry with the type given to
// AllocatePages, and the arena's own descriptor is not split, so the map grows by one entry per
// block.
std::vector<EFI_MEMORY_DESCRIPTOR> fake_firmware::current_map() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (const auto &d : map) {
    EFI_MEMORY_DESCRIPTOR e{};
    e.Type = d.type;
    e.PhysicalStart = d.physical_start;
    e.VirtualStart = 0;
    e.NumberOfPages = d.pages;
    e.Attribute = d.attribute;
    out.push_back(e);
  }
  // Live page allocations show as loader data of their own.
  for (const auto &r : pages) {
    EFI_MEMORY_DESCRIPTOR e{};
    e.Type = r.type;
    e.PhysicalStart = r.address;
    e.NumberOfPages = r.pages;
    out.push_back(e);
  }
  return out;
}

// Appends without looking for an existing entry. If a GUID is added twice, table() returns the
// first.
void fake_firmware::install_table(const EFI_GUID &guid, void *t) {
  config_tables.push_back({guid, t});
  refresh_table_pointers(*this);
}

void *fake_firmware::table(const EFI_GUID &guid) const {
  for (const auto &e : config_tables) {
    if (guid_key(e.VendorGuid) == guid_key(guid)) return e.VendorTable;
  }
  return nullptr;
}

EFI_HANDLE fake_firmware::add_handle() {
  // Used only for its unique address; the contents are never read here. It is kept until the
  // destructor, so no two handles of one fake can be equal.
  auto *storage = new uint8_t[4];
  handle_storage.push_back(storage);
  handles[storage];
  handle_order.push_back(storage);
  return storage;
}

// Replaces the interface if the protocol is already there. The handle should come from add_handle:
// one that is not in handle_order is found by HandleProtocol but not by the Locate services.
void fake_firmware::add_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface) {
  handles[handle][guid_key(guid)] = interface;
}

fake_firmware::graphics_device *fake_firmware::add_graphics_device(
    std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes, uint32_t current,
    std::vector<uint64_t> frame_buffer_bases, bool console_out) {
  // Held by pointer because the addresses of protocol and mode are handed out and identify the
  // device later; growing the list moves only the pointers.
  auto d = std::make_unique<graphics_device>();
  d->modes = std::move(modes);
  d->frame_buffer_bases = std::move(frame_buffer_bases);
  d->protocol.QueryMode = fake_query_mode;
  d->protocol.SetMode = fake_set_mode;
  d->protocol.Mode = &d->mode;
  d->mode.MaxMode = static_cast<UINT32>(d->modes.size());
  // An index outside the list leaves the device with no mode set, so a test can present a display
  // that has not been started.
  if (current < d->modes.size()) switch_graphics_mode(*d, current);
  d->handle = add_handle();
  add_protocol(d->handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &d->protocol);
  // A marker without an interface: it only shows that the handle is part of the console output.
  if (console_out) add_protocol(d->handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
  graphics_devices.push_back(std::move(d));
  return graphics_devices.back().get();
}

fake_firmware::graphics_device *fake_firmware::graphics_device_of(const EFI_GRAPHICS_OUTPUT_PROTOCOL *p) {
  for (auto &d : graphics_devices) {
    if (&d->protocol == p) return d.get();
  }
  ADD_FAILURE() << "a graphics-output call with a This that is no installed device";
  return nullptr;
}

// Writes straight to the store, so this setup needs no expect() and does not appear in the call
// log.
void fake_firmware::set_variable(const std::u16string &name, const EFI_GUID &guid, std::vector<uint8_t> data,
                                 uint32_t attributes) {
  variables[{name, guid_key(guid)}] = {std::move(data), attributes};
}

fake_firmware::rng &fake_firmware::add_rng() {
  rngs.push_back(std::make_unique<rng>());
  rng &r = *rngs.back();
  r.protocol.GetRNG = fake_get_rng;
  add_protocol(add_handle(), EFI_RNG_PROTOCOL_GUID, &r.protocol);
  return r;
}

// The returned reference stays valid as more functions are added, since each one is allocated
// separately. Tests use it to set failures and to read back the configuration space.
fake_firmware::pci_function &fake_firmware::add_pci_function(UINTN bus, UINTN device, UINTN function,
                                                             uint16_t class_word, uint16_t command) {
  pci_functions.push_back(std::make_unique<pci_function>());
  pci_function &p = *pci_functions.back();
  p.protocol.GetLocation = fake_pci_get_location;
  p.protocol.Pci.Read = fake_pci_read;
  p.protocol.Pci.Write = fake_pci_write;
  p.bus = bus;
  p.device = device;
  p.function = function;
  p.set_word(pci_class_word_offset, class_word);
  p.set_word(pci_command_offset, command);
  p.handle = add_handle();
  add_protocol(p.handle, EFI_PCI_IO_PROTOCOL_GUID, &p.protocol);
  return p;
}

// Provides pool memory that the firmware is supposed to have allocated already. The code under
// test can release it with FreePool, and it is neither logged nor counted as an allocation.
void *fake_firmware::add_pool_block(const std::vector<uint8_t> &contents, EFI_MEMORY_TYPE type) {
  void *p = nullptr;
  if (posix_memalign(&p, 8, contents.empty() ? 1 : contents.size()) != 0) {
    ADD_FAILURE() << "no host memory for a pool block";
    return nullptr;
  }
  memcpy(p, contents.data(), contents.size());
  pool.push_back({p, static_cast<uint32_t>(contents.size()), type, true, {}});
  return p;
}

const fake_firmware::variable *fake_firmware::find_variable(const std::u16string &name,
                                                            const EFI_GUID &guid) const {
  const auto it = variables.find({name, guid_key(guid)});
  return it == variables.end() ? nullptr : &it->second;
}

std::vector<const fake_firmware::pool_block *> fake_firmware::live_pool() const {
  std::vector<const pool_block *> out;
  for (const auto &b : pool) {
    if (b.live) out.push_back(&b);
  }
  return out;
}

// Also finds freed blocks, so a test can look up a block by its old address and read
// contents_at_free.
const fake_firmware::pool_block *fake_firmware::pool_block_at(const void *address) const {
  for (const auto &b : pool) {
    if (b.address == address) return &b;
  }
  return nullptr;
}

uint64_t fake_firmware::live_pages() const {
  uint64_t n = 0;
  for (const auto &r : pages) n += r.pages;
  return n;
}

bool fake_firmware::pages_live_at(uint64_t address) const {
  for (const auto &r : pages) {
    if (address >= r.address && address < r.address + r.pages * page) return true;
  }
  return false;
}

std::u16string fake_firmware::text() const {
  std::u16string all;
  for (const auto &c : calls) all += c;
  return all;
}

// Turns the output into plain text for comparison: carriage returns are dropped and each UTF-16
// unit outside ASCII becomes a question mark, so a surrogate pair gives two.
std::string fake_firmware::console() const {
  std::string out;
  for (const char16_t u : text()) {
    if (u == u'\r') continue;
    out += u < 0x80 ? static_cast<char>(u) : '?';
  }
  return out;
}

// One length per OutputString call that was recorded, in UTF-16 units without the terminator,
// which lets a test check how long text was split up.
std::vector<size_t> fake_firmware::chunk_lengths() const {
  std::vector<size_t> lengths;
  for (const auto &c : calls) lengths.push_back(c.size());
  return lengths;
}
