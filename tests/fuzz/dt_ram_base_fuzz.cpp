// Fuzzes the RAM-base check with arbitrary blobs: it must neither crash, nor
// hang, nor read outside the blob, nor load a misaligned word.
//
// The check gets no size, only a pointer. What bounds a device tree is its
// header's total size, so the blob handed over here ends exactly where its
// header says (a heap buffer of that size, so the address sanitizer flags any
// byte read past it): an input shorter than its total size is taken as a tree
// of the input's length, one longer is cut at its total size. Every blob is
// at least 8 bytes: the magic and total size of a tree, or the smallest tag
// of a tag list.
#include "dt_ram_base.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t smallest_blob = 8;
constexpr uint32_t tree_magic = 0xd00dfeed;
constexpr uint32_t guesses[] = {0x00000000, 0x40000000, 0xf8000000};

uint32_t load_be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void store_be32(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

void check(const uint8_t *data, size_t size, size_t misalignment) {
  uint8_t head[smallest_blob] = {};  // the input's first bytes, zero-padded
  memcpy(head, data, size < smallest_blob ? size : smallest_blob);
  size_t length = size < smallest_blob ? smallest_blob : size;
  const bool tree = load_be32(head) == tree_magic;
  const uint32_t total = load_be32(head + 4);
  if (tree && total < length) length = total < smallest_blob ? smallest_blob : total;

  auto *buffer = static_cast<uint8_t *>(malloc(misalignment + length));
  uint8_t *blob = buffer + misalignment;
  memset(blob, 0, length);
  memcpy(blob, data, size < length ? size : length);
  if (tree && total > length) store_be32(blob + 4, static_cast<uint32_t>(length));

  for (uint32_t guess : guesses) {
    const uint32_t base = dt_choose_ram_base(guess, blob);
    // Whatever the tree says: the guess, or a 2 MiB boundary.
    if (base != guess && (base & 0x1fffff) != 0) abort();
  }
  free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(data, size, 0);
  check(data, size, 1 + size % 3);
  return 0;
}
