#include <string.h>

#include "tpm/tpm.h"

namespace {

// TCG 1.2 entry: PCR index, event type, SHA-1 digest, event size, event data.
constexpr uint32_t tcg_1_2_event_size_offset = 28;
constexpr uint32_t tcg_1_2_fixed_size = 32;

// The crypto-agile log's header event is a TCG 1.2 entry whose event data
// starts with this signature, then the algorithms' count and their
// {id, digest size} pairs.
constexpr char spec_id_signature[16] = "Spec ID Event03";
constexpr uint32_t spec_id_signature_offset = 32;
constexpr uint32_t spec_id_algorithm_count_offset = 56;
constexpr uint32_t spec_id_algorithms_offset = 60;
constexpr uint32_t spec_id_pair_size = 4;

// Crypto-agile entry: PCR index, event type, digest count, the digests.
constexpr uint32_t agile_event_type_offset = 4;
constexpr uint32_t agile_digest_count_offset = 8;
constexpr uint32_t agile_digests_offset = 12;

uint32_t read_u32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint16_t read_u16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// A TCG 1.2 entry's size, unbounded: 64-bit, as event size + 32 can pass 4 GiB.
uint64_t tcg_1_2_extent(const uint8_t *entry) {
  return uint64_t{tcg_1_2_fixed_size} + read_u32(entry + tcg_1_2_event_size_offset);
}

// The header event's algorithm pairs; a count of 0 when it is not a valid
// header or its event data does not hold the pairs it counts, so that a
// damaged count never leads a lookup outside the header.
struct algorithm_pairs {
  const uint8_t *start;
  uint32_t count;
};

algorithm_pairs header_algorithms(readable_bytes header) {
  static constexpr uint8_t zero_digest[20] = {};
  const uint8_t *h = header.start;
  if (header.length < spec_id_algorithms_offset) return {};
  if (read_u32(h) != 0 || read_u32(h + 4) != EV_NO_ACTION || memcmp(h + 8, zero_digest, sizeof zero_digest) != 0 ||
      memcmp(h + spec_id_signature_offset, spec_id_signature, sizeof spec_id_signature) != 0) {
    return {};
  }
  const uint64_t end = tcg_1_2_extent(h);
  const uint32_t count = read_u32(h + spec_id_algorithm_count_offset);
  if (end > header.length || end < spec_id_algorithms_offset ||
      uint64_t{count} * spec_id_pair_size > end - spec_id_algorithms_offset) {
    return {};
  }
  return {h + spec_id_algorithms_offset, count};
}

}  // namespace

uint32_t tcg_1_2_entry_size(readable_bytes entry) {
  if (entry.length < tcg_1_2_fixed_size) return 0;
  const uint64_t size = tcg_1_2_extent(entry.start);
  return size <= entry.length ? static_cast<uint32_t>(size) : 0;
}

uint32_t crypto_agile_entry_size(readable_bytes entry, readable_bytes header) {
  const algorithm_pairs algorithms = header_algorithms(header);
  if (algorithms.count == 0 || entry.length < agile_digests_offset) return 0;
  const uint8_t *e = entry.start;
  const uint32_t digests = read_u32(e + agile_digest_count_offset);
  if (digests != algorithms.count) return 0;

  // 64-bit: digest sizes summed over a damaged count could pass 4 GiB.
  uint64_t offset = agile_digests_offset;
  for (uint32_t i = 0; i < digests; ++i) {
    if (offset + 2 > entry.length) return 0;
    const uint16_t id = read_u16(e + offset);
    offset += 2;
    uint32_t j = 0;
    while (j < algorithms.count && read_u16(algorithms.start + spec_id_pair_size * j) != id) ++j;
    if (j == algorithms.count) return 0;
    offset += read_u16(algorithms.start + spec_id_pair_size * j + 2);
  }
  if (offset + 4 > entry.length) return 0;
  const uint32_t event_size = read_u32(e + offset);
  if (read_u32(e + agile_event_type_offset) == 0 && event_size == 0) return 0;  // a blank entry
  const uint64_t size = offset + 4 + event_size;
  return size <= entry.length ? static_cast<uint32_t>(size) : 0;
}
