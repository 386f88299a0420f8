// Protocol providers the fake firmware's protocol database can carry, local
// to no single suite: volumes of named files behind the simple file system
// and file protocols, device paths made node by node, a device-path-from-text
// provider that knows a list of texts, a loaded image with load options, a
// load-file-2 provider of the initial RAM disk, and a TCG2 (TPM) provider.
// Each records what was asked of it, so that a test can check that every file
// and root was closed (and what the console showed by then), or what was
// measured.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "firmware/device_path_from_text.h"
#include "firmware/load_file2.h"
#include "firmware/loaded_image.h"
#include "firmware/simple_file_system.h"
#include "firmware/tcg2.h"

extern const EFI_GUID device_path_protocol_guid;

struct fake_file {
  std::vector<uint8_t> data;
  bool directory = false;
  uint64_t reported_size = UINT64_MAX;   // FileSize GetInfo reports; UINT64_MAX: data's size
  EFI_STATUS info_status = EFI_SUCCESS;  // what GetInfo answers
  EFI_STATUS read_status = EFI_SUCCESS;  // what every Read answers
  uint32_t read_chunk = 0;               // bytes one Read delivers at most (0: all asked for)
  bool read_nothing = false;             // Read succeeds with 0 bytes
  bool read_claims_more = false;         // Read succeeds claiming a byte more than asked for
};

struct fake_volume {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol{};  // first: the interface handed out
  std::map<std::u16string, fake_file> files;
  EFI_STATUS open_volume_status = EFI_SUCCESS;
  EFI_STATUS open_status = EFI_SUCCESS;  // what Open answers when not EFI_SUCCESS
  // OpenVolume, or Open of a file it has, succeeds but hands back NULL.
  bool open_volume_without_root = false;
  bool open_without_file = false;
  std::vector<std::u16string> opened;    // every name given to Open
  uint32_t volume_opens = 0;
  uint32_t reads = 0;

  struct handle {
    EFI_FILE_PROTOCOL protocol{};  // first
    fake_volume *volume = nullptr;
    fake_file *file = nullptr;  // NULL for the root
    uint64_t position = 0;
    bool closed = false;
    std::string console_at_close;  // the firmware's console text when Close came
  };
  std::vector<std::unique_ptr<handle>> handles;

  fake_volume();
  uint32_t open_handles() const;  // roots and files not closed yet
};

// Test contents: n bytes that differ from their neighbours, from first on;
// and the size bytes the stub left at a 32-bit address.
std::vector<uint8_t> test_bytes(size_t n, uint8_t first);
std::vector<uint8_t> bytes_at(uint32_t address, uint32_t size);

// Device path nodes.
std::vector<uint8_t> hardware_vendor_node(uint8_t tag);
std::vector<uint8_t> file_path_node(const std::u16string &path);  // text with its NUL
std::vector<uint8_t> end_node();
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);

// A new handle with the volume's file system and, when path is given, that
// device path (the bytes must outlive the handle).
EFI_HANDLE add_volume(fake_firmware &fw, fake_volume &volume, const std::vector<uint8_t> *path = nullptr);

struct fake_text_paths {
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL protocol{};  // first
  std::map<std::u16string, std::vector<uint8_t>> paths;  // texts it converts
  std::vector<std::u16string> converted;                 // every text it was given
  fake_text_paths();
};

// A loaded image whose load options are text (UTF-16, no terminator added).
struct fake_image {
  EFI_LOADED_IMAGE_PROTOCOL protocol{};
  std::u16string options;
  explicit fake_image(EFI_HANDLE device, const std::u16string &text = u"");
  void set_options(const std::u16string &text);
};

// The initial RAM disk's vendor media device path, as firmware offers it.
extern const std::vector<uint8_t> initrd_vendor_path_bytes;

// A load-file-2 provider: answers the size probe and the load as told.
struct fake_load_file2 {
  EFI_LOAD_FILE2_PROTOCOL protocol{};  // first
  std::vector<uint8_t> data;
  EFI_STATUS probe_answer = EFI_BUFFER_TOO_SMALL;
  EFI_STATUS load_answer = EFI_SUCCESS;
  int64_t loaded_size = -1;  // the size the load reports (-1: the data's)
  struct call {
    uint8_t path_type;
    BOOLEAN boot_policy;
    UINTN size;
    bool buffer;
  };
  std::vector<call> calls;
  fake_load_file2();
};

// A new handle answering the initial RAM disk's device path with provider.
EFI_HANDLE add_initrd_provider(fake_firmware &fw, fake_load_file2 &provider);

// A TCG2 provider: per format, what GetEventLog answers; every
// HashLogExtendEvent call is recorded with a copy of its event record, and
// every call of either in order (events).
struct fake_tcg2 {
  EFI_TCG2_PROTOCOL protocol{};  // first
  struct answer {
    EFI_STATUS status;
    uint64_t log, last;
  };
  std::map<uint32_t, answer> formats;
  std::vector<uint32_t> asked;  // formats GetEventLog was asked for
  struct measurement {
    uint64_t flags, data, length;
    std::vector<uint8_t> event;
    uint32_t tag() const;
  };
  std::vector<measurement> measurements;
  std::vector<std::string> events;  // "log" or "measure", in call order
  EFI_STATUS hash_status = EFI_SUCCESS;
  fake_tcg2();
};
