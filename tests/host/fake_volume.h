// File-system pieces the fake firmware's protocol database can carry, for the
// tests of file loading: volumes of named files behind the simple file system
// and file protocols, device paths made node by node, a device-path-from-text
// provider that knows a list of texts, and a loaded image with load options.
// Each piece counts what was asked of it, so that a test can check that every
// file and root was closed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "firmware/device_path_from_text.h"
#include "firmware/loaded_image.h"
#include "firmware/simple_file_system.h"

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
  std::vector<std::u16string> opened;    // every name given to Open
  uint32_t volume_opens = 0;
  uint32_t reads = 0;

  struct handle {
    EFI_FILE_PROTOCOL protocol{};  // first
    fake_volume *volume = nullptr;
    fake_file *file = nullptr;  // NULL for the root
    uint64_t position = 0;
    bool closed = false;
  };
  std::vector<std::unique_ptr<handle>> handles;

  fake_volume();
  uint32_t open_handles() const;  // roots and files not closed yet
};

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
