// Fuzzes the kernel's device tree with any bytes, through the whole last step
// of the UEFI road (prepare_tree_and_leave_firmware) against the fake
// firmware: once as a "dtb=" file on the image's volume, once as the
// firmware's own tree. Either the step hands over a tree that libfdt finds
// whole, packed, without reservations and with the memory map's place in
// /chosen, holding nothing but that tree (and the file's pages); or it returns
// EFI_LOAD_ERROR after the closing message with nothing held at all.
//
// The firmware's tree comes with no size: the stub takes the header's total
// size on trust. So that the address sanitizer sees every byte read past it,
// that tree lies in a heap buffer ending where its header says (an input
// shorter than its total size gets its length as total size, a longer one is
// cut), at least a header long; and the tree's 2 MiB of pages fill their arena
// exactly, so that a write past them is seen too. (The arena under a "dtb="
// file holds the file's pages above the tree's.)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "abort_on_fake_failures.h"
#include "fake_firmware.h"
#include "fake_protocols.h"
#include "fdt/kernel_tree.h"
#include "fdt/libfdt_c.h"
#include "fuzz_check.h"
#include "handoff_double.h"
#include "stub_state.h"
#include "uefi_records.h"

namespace {

constexpr uint32_t kernel_image_address = 0x40008000;
constexpr uint32_t page = 4096;
const char closing[] = "EFI stub: ERROR: Failed to update FDT and exit boot services\n";

uint32_t load_be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void store_be32(uint8_t *p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

bool ends_with(const std::string &text, const char *tail) {
  const size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// What the step left: see the top of the file. file_pages: the pages a
// "dtb=" tree took, which stay for the kernel after the hand-off.
void check_outcome(const fake_firmware &fw, bool handed_over, EFI_STATUS status, const handoff_arguments &handed,
                   uint64_t file_pages) {
  if (!handed_over) {
    check(status == EFI_LOAD_ERROR, "a failure returns EFI_LOAD_ERROR");
    check(ends_with(fw.console(), closing), "a failure ends with the closing message");
    check(fw.live_pages() == 0 && fw.live_pool().empty(), "a failure holds nothing");
    check(fw.call_count(service::exit_boot_services) == 0, "a failure comes before the exit");
    return;
  }
  check(fw.exited, "the hand-off comes after the exit");
  const void *tree = reinterpret_cast<const void *>(static_cast<uintptr_t>(handed.device_tree));
  check(fw.pages_live_at(handed.device_tree), "the tree lies in live pages");
  check(fw.live_pages() == kernel_tree_buffer_size / page + file_pages, "the tree's and the file's pages only");
  check(handed.device_tree_size <= kernel_tree_buffer_size, "the tree fits its buffer");
  check(fdt_check_full(tree, handed.device_tree_size) == 0, "the kernel gets a whole tree");
  check(fdt_totalsize(tree) == handed.device_tree_size, "the size handed over is the packed size");
  check(fdt_num_mem_rsv(tree) == 0, "no memory reservations");
  const int chosen = fdt_path_offset(tree, "/chosen");
  check(chosen >= 0, "a /chosen node");
  const auto *map = static_cast<const boot_memory_map *>(fw.table(boot_memory_map_table_guid));
  check(map != nullptr, "a published memory map");
  int length = 0;
  const void *start = fdt_getprop(tree, chosen, "tavro,uefi-mmap-start", &length);
  check(start != nullptr && length == 8, "the memory map's place");
  fdt64_t place;
  memcpy(&place, start, sizeof place);
  check(fdt64_to_cpu(place) == reinterpret_cast<uintptr_t>(map->descriptors),
        "the memory map's place is the published record's");
}

// The services the step may call, and bytes of conventional memory: a block
// of exactly that size, kept from run to run.
void prepare(fake_firmware &fw, uint32_t arena_bytes) {
  fw.expect_memory_services();
  fw.expect({service::get_variable, service::handle_protocol, service::locate_protocol,
             service::exit_boot_services, service::set_virtual_address_map});
  static auto &blocks = *new std::map<uint32_t, void *>;  // never freed: the leak check runs after exit
  void *&block = blocks[arena_bytes];
  if (block == nullptr && posix_memalign(&block, page, arena_bytes) != 0) abort();
  fw.add_arena_at(block, arena_bytes);
}

void as_file(const uint8_t *data, size_t size) {
  reset_stub_state();
  fake_firmware fw;
  const uint64_t file_pages = (size + page - 1) / page;
  prepare(fw, kernel_tree_buffer_size + static_cast<uint32_t>(file_pages * page));
  fake_volume volume;
  volume.files[u"t.dtb"] = fake_file{std::vector<uint8_t>(data, data + size)};
  std::u16string options = u"dtb=t.dtb";
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.DeviceHandle = add_volume(fw, volume);
  image.LoadOptions = &options[0];
  image.LoadOptionsSize = static_cast<uint32_t>(2 * options.size());

  EFI_STATUS status = EFI_SUCCESS;
  handoff_arguments handed{};
  const bool handed_over = runs_to_handoff(
      [&] { status = prepare_tree_and_leave_firmware(&image, &image, kernel_image_address, "dtb=t.dtb"); },
      &handed);
  check_outcome(fw, handed_over, status, handed, handed_over ? file_pages : 0);
  check(volume.open_handles() == 0, "every file and root closed");
}

void as_firmware_tree(const uint8_t *data, size_t size) {
  size_t length = std::max(size, sizeof(fdt_header));
  std::vector<uint8_t> head(sizeof(fdt_header));
  memcpy(head.data(), data, std::min(size, head.size()));
  const bool tree = load_be32(head.data()) == FDT_MAGIC;
  const uint32_t total = load_be32(head.data() + 4);
  if (tree && total < length) length = std::max<size_t>(total, sizeof(fdt_header));
  std::vector<uint8_t> blob(length);
  memcpy(blob.data(), data, std::min(size, length));
  if (tree && total > length) store_be32(blob.data() + 4, static_cast<uint32_t>(length));

  reset_stub_state();
  fake_firmware fw;
  prepare(fw, kernel_tree_buffer_size);
  fw.install_table(EFI_DTB_TABLE_GUID, blob.data());
  EFI_LOADED_IMAGE_PROTOCOL image{};

  EFI_STATUS status = EFI_SUCCESS;
  handoff_arguments handed{};
  const bool handed_over = runs_to_handoff(
      [&] { status = prepare_tree_and_leave_firmware(&image, &image, kernel_image_address, "quiet"); }, &handed);
  check_outcome(fw, handed_over, status, handed, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  abort_on_fake_failures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  as_file(data, size);
  as_firmware_tree(data, size);
  reset_stub_state();
  return 0;
}
