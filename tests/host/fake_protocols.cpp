/*
 * Fakes firmware protocols for the host tests: a file system, text-to-path conversion, a file
 * loader, an event log with measurements, and a loaded image. Each constructor fills a protocol
 * table with callbacks from the anonymous namespace, which, apart from the text converters, cast
 * the protocol pointer back to the fake around it. The fakes answer from settings made by the test
 * and record what they were asked. A file is reached in order: opening the volume gives a root
 * handle, opening a name on it gives a file handle, and that one is read and closed. The add
 * functions put fakes on handles of a fake_firmware, and the remaining helpers build device paths
 * and test data.
 */
#include "fake_protocols.h"

#include <gtest/gtest.h>

#include <cstring>

const EFI_GUID device_path_protocol_guid = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

namespace {

// The cast holds only while protocol is the first member of handle; the other callbacks that cast
// self rely on the same layout.
fake_volume::handle *of(EFI_FILE_PROTOCOL *p) { return reinterpret_cast<fake_volume::handle *>(p); }

fake_volume::handle *new_handle(fake_volume *volume, fake_file *file);

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, CHAR16 *name, UINT64 mode,
                            UINT64 attributes) {
  fake_volume::handle *h = of(self);
  EXPECT_FALSE(h->closed) << "Open on a closed handle";
  EXPECT_EQ(h->file, nullptr) << "Open relative to a file, not the root";
  EXPECT_EQ(mode, EFI_FILE_MODE_READ);
  EXPECT_EQ(attributes, 0u);
  fake_volume *v = h->volume;
  // Recorded before any refusal, so opened lists failed attempts too.
  v->opened.emplace_back(name);
  if (v->open_status != EFI_SUCCESS) return v->open_status;
  // The name must match the key exactly, directories and backslashes included.
  const auto it = v->files.find(name);
  if (it == v->files.end()) return EFI_NOT_FOUND;
  if (v->open_without_file) {
    *out = nullptr;
    return EFI_SUCCESS;
  }
  *out = &new_handle(v, &it->second)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL *self) {
  fake_volume::handle *h = of(self);
  EXPECT_FALSE(h->closed) << "a handle closed twice";
  h->closed = true;
  // Keeps the console text as it stood at the close, so a test can tell what was printed before
  // it. A volume also works with no fake firmware installed.
  if (installed_fake() != nullptr) h->console_at_close = installed_fake()->console();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL *self, UINTN *size, void *buffer) {
  fake_volume::handle *h = of(self);
  EXPECT_FALSE(h->closed);
  EXPECT_NE(h->file, nullptr) << "Read on a root";
  h->volume->reads++;
  fake_file &f = *h->file;
  if (f.read_status != EFI_SUCCESS) return f.read_status;
  if (f.read_nothing) {
    *size = 0;
    return EFI_SUCCESS;
  }
  // Each handle has its own position. With 10 bytes of data and position 8, a request for 4 finds
  // 2 left and gets 2; the next read gets 0 with success, which is how end of file shows.
  const uint64_t left = f.data.size() - h->position;
  uint64_t n = *size < left ? *size : left;
  // A nonzero read_chunk forces short reads: with 3, a 10-byte file arrives as 3, 3, 3 and 1, so a
  // caller has to loop.
  if (f.read_chunk != 0 && n > f.read_chunk) n = f.read_chunk;
  memcpy(buffer, f.data.data() + h->position, n);
  h->position += n;
  *size = static_cast<UINTN>(f.read_claims_more ? *size + 1 : n);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL *self, EFI_GUID *type, UINTN *size, void *buffer) {
  fake_volume::handle *h = of(self);
  EXPECT_FALSE(h->closed);
  EXPECT_EQ(guid_key(*type), guid_key(EFI_FILE_INFO_ID));
  fake_file &f = *h->file;
  if (f.info_status != EFI_SUCCESS) return f.info_status;
  // Like a real file system, the name written is the file's own, without the
  // directories it was opened through.
  std::u16string name;
  // The file is found by address, since the handle doesn't hold its name. Without a backslash,
  // find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  for (const auto &e : h->volume->files) {
    if (&e.second == &f) name = e.first.substr(e.first.find_last_of(u'\\') + 1);
  }
  // The terminating zero counts: a name of 5 units adds 12 bytes. A buffer that is too small is
  // left untouched and only the needed size is returned.
  const size_t needed = sizeof(EFI_FILE_INFO) + 2 * (name.size() + 1);
  if (*size < needed) {
    *size = static_cast<UINTN>(needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO info{};
  info.Size = needed;
  // UINT64_MAX means that no size was set and the true one is reported; another value lets the
  // size disagree with the data.
  info.FileSize = f.reported_size == UINT64_MAX ? f.data.size() : f.reported_size;
  info.PhysicalSize = info.FileSize;
  info.Attribute = f.directory ? EFI_FILE_DIRECTORY : 0;
  memcpy(buffer, &info, sizeof info);
  memcpy(static_cast<uint8_t *>(buffer) + sizeof info, name.c_str(), 2 * (name.size() + 1));
  *size = static_cast<UINTN>(needed);
  return EFI_SUCCESS;
}

// The volume owns its handles and keeps closed ones, so a later use is still caught by the closed
// checks. Holding them by unique_ptr keeps their addresses valid as the vector grows. A null file
// marks a root.
fake_volume::handle *new_handle(fake_volume *volume, fake_file *file) {
  auto h = std::make_unique<fake_volume::handle>();
  h->protocol.Open = file_open;
  h->protocol.Close = file_close;
  h->protocol.Read = file_read;
  h->protocol.GetInfo = file_get_info;
  h->volume = volume;
  h->file = file;
  volume->handles.push_back(std::move(h));
  return volume->handles.back().get();
}

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root) {
  auto *v = reinterpret_cast<fake_volume *>(self);
  v->volume_opens++;
  if (v->open_volume_status != EFI_SUCCESS) return v->open_volume_status;
  if (v->open_volume_without_root) {
    *root = nullptr;
    return EFI_SUCCESS;
  }
  *root = &new_handle(v, nullptr)->protocol;
  return EFI_SUCCESS;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI convert_text(const CHAR16 *text) {
  ADD_FAILURE() << "ConvertTextToDeviceNode is not used";
  (void)text;
  return nullptr;
}

// The conversion calls receive no self pointer, so they find their fake here. The fake constructed
// last is the one that answers.
fake_text_paths *current_text_paths = nullptr;

EFI_DEVICE_PATH_PROTOCOL *EFIAPI convert_text_path(const CHAR16 *text) {
  fake_text_paths *t = current_text_paths;
  t->converted.emplace_back(text);
  const auto it = t->paths.find(text);
  if (it == t->paths.end()) return nullptr;
  // The result points into the bytes stored in paths, not into a pool block, and lasts as long as
  // that entry.
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(it->second.data());
}

EFI_STATUS EFIAPI provider_load_file(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *path,
                                     BOOLEAN policy, UINTN *size, void *buffer) {
  auto *p = reinterpret_cast<fake_load_file2 *>(self);
  // Logged before size is overwritten, so the caller's own value is kept. The node type shows
  // where in the path the caller stood, such as 0x7F for an end node.
  p->calls.push_back({path->Type, policy, *size, buffer != nullptr});
  // A null buffer is a size probe. The size is filled in only for EFI_BUFFER_TOO_SMALL; with
  // another answer it stays as the caller set it.
  if (buffer == nullptr) {
    if (p->probe_answer == EFI_BUFFER_TOO_SMALL) *size = static_cast<UINTN>(p->data.size());
    return p->probe_answer;
  }
  if (p->load_answer != EFI_SUCCESS) return p->load_answer;
  EXPECT_GE(*size, p->data.size());
  memcpy(buffer, p->data.data(), p->data.size());
  *size = static_cast<UINTN>(p->loaded_size < 0 ? p->data.size() : p->loaded_size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI tcg2_get_event_log(EFI_TCG2_PROTOCOL *self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                     EFI_PHYSICAL_ADDRESS *log, EFI_PHYSICAL_ADDRESS *last, BOOLEAN *truncated) {
  auto *t = reinterpret_cast<fake_tcg2 *>(self);
  t->asked.push_back(format);
  // Both callbacks append to events, which gives the order of log fetches and measurements.
  t->events.emplace_back("log");
  const auto it = t->formats.find(format);
  // For a format not in formats the outputs stay untouched, while a listed one has them written
  // even when its status is an error.
  if (it == t->formats.end()) return EFI_INVALID_PARAMETER;
  *log = it->second.log;
  *last = it->second.last;
  *truncated = 1;  // never looked at
  return it->second.status;
}

EFI_STATUS EFIAPI tcg2_hash_log_extend_event(EFI_TCG2_PROTOCOL *self, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                             UINT64 length, EFI_TCG2_EVENT *event) {
  auto *t = reinterpret_cast<fake_tcg2 *>(self);
  const auto *bytes = reinterpret_cast<const uint8_t *>(event);
  uint32_t size;
  // The event starts with its total size in four bytes, so the copy takes in header and data and
  // outlives the caller's buffer. It is recorded even when hash_status is a failure.
  memcpy(&size, bytes, 4);
  t->measurements.push_back({flags, data, length, std::vector<uint8_t>(bytes, bytes + size)});
  t->events.emplace_back("measure");
  return t->hash_status;
}

}  // namespace

const std::vector<uint8_t> initrd_vendor_path_bytes = {
    0x04, 0x03, 0x14, 0x00, 0x27, 0xE4, 0x68, 0x55, 0xFC, 0x68, 0x3D, 0x4F,
    0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 0x04, 0x00};

fake_load_file2::fake_load_file2() { protocol.LoadFile = provider_load_file; }

EFI_HANDLE add_initrd_provider(fake_firmware &fw, fake_load_file2 &provider) {
  EFI_HANDLE h = fw.add_handle();
  // The firmware's handle database holds plain pointers, so the provider must outlive its use
  // through fw. The const_cast is there only because add_protocol takes a void pointer.
  fw.add_protocol(h, device_path_protocol_guid, const_cast<uint8_t *>(initrd_vendor_path_bytes.data()));
  fw.add_protocol(h, EFI_LOAD_FILE2_PROTOCOL_GUID, &provider.protocol);
  return h;
}

fake_tcg2::fake_tcg2() {
  protocol.GetEventLog = tcg2_get_event_log;
  protocol.HashLogExtendEvent = tcg2_hash_log_extend_event;
}

uint32_t fake_tcg2::measurement::tag() const {
  uint32_t t = 0;
  // The event data starts at offset 18, after the 4-byte size and a 14-byte header. Reading four
  // bytes there needs 22; a shorter event gives 0.
  if (event.size() >= 22) memcpy(&t, event.data() + 18, 4);
  return t;
}

fake_volume::fake_volume() { protocol.OpenVolume = open_volume; }

uint32_t fake_volume::open_handles() const {
  uint32_t n = 0;
  // Roots count as well, so 0 means that every root and file was closed.
  for (const auto &h : handles) n += h->closed ? 0 : 1;
  return n;
}

// The length of 20 is the 4-byte header plus 16 copies of tag, so different tags give different
// nodes.
std::vector<uint8_t> hardware_vendor_node(uint8_t tag) {
  std::vector<uint8_t> n = {0x01, 0x04, 20, 0};
  n.insert(n.end(), 16, tag);
  return n;
}

std::vector<uint8_t> file_path_node(const std::u16string &path) {
  // The length covers header and terminator and is stored low byte first: a path of 2 units gives
  // 4 + 2 * 3 = 10, stored as 10, 0.
  const size_t length = 4 + 2 * (path.size() + 1);
  std::vector<uint8_t> n = {0x04, 0x04, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  for (const char16_t u : path) {
    n.push_back(static_cast<uint8_t>(u));
    n.push_back(static_cast<uint8_t>(u >> 8));
  }
  n.push_back(0);
  n.push_back(0);
  return n;
}

std::vector<uint8_t> end_node() { return {0x7F, 0xFF, 4, 0}; }

// Nodes are joined as they are; a complete path needs end_node() as its last part.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

EFI_HANDLE add_volume(fake_firmware &fw, fake_volume &volume, const std::vector<uint8_t> *path) {
  EFI_HANDLE h = fw.add_handle();
  fw.add_protocol(h, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &volume.protocol);
  // The path is not copied, so the vector must stay alive and unchanged while the handle is in
  // use. A null path gives a volume without a device path.
  if (path != nullptr) fw.add_protocol(h, device_path_protocol_guid, const_cast<uint8_t *>(path->data()));
  return h;
}

fake_text_paths::fake_text_paths() {
  protocol.ConvertTextToDeviceNode = convert_text;
  protocol.ConvertTextToDevicePath = convert_text_path;
  current_text_paths = this;
}

fake_image::fake_image(EFI_HANDLE device, const std::u16string &text) {
  protocol.DeviceHandle = device;
  set_options(text);
}

void fake_image::set_options(const std::u16string &text) {
  options = text;
  // LoadOptions points into the options member, so the text is stored first. Empty text gives a
  // null pointer and size 0; the size is in bytes without the terminator, 6 for three units.
  protocol.LoadOptions = options.empty() ? nullptr : const_cast<char16_t *>(options.data());
  protocol.LoadOptionsSize = static_cast<UINT32>(2 * options.size());
}

std::vector<uint8_t> test_bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  // Steps of 7 wrap at 256: from 0xFA the next byte is 0x01. As 7 is odd, a value recurs only
  // after 256 bytes, which makes shifted or misplaced data show.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i * 7);
  return v;
}

std::vector<uint8_t> bytes_at(uint32_t address, uint32_t size) {
  // The address is a real host address, which fits 32 bits in the 32-bit host build. All size
  // bytes must be readable; the result is a copy that later writes don't change.
  const auto *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
  return std::vector<uint8_t>(p, p + size);
}
