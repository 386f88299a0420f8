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
  // The event data from the signature to the count, then the pairs.
  constexpr uint32_t before_pairs = spec_id_algorithms_offset - tcg_1_2_fixed_size;
  const uint32_t data_size = read_u32(h + tcg_1_2_event_size_offset);
  const uint32_t count = read_u32(h + spec_id_algorithm_count_offset);
  if (header.length - tcg_1_2_fixed_size < data_size || data_size < before_pairs ||
      count > (data_size - before_pairs) / spec_id_pair_size) {
    return {};
  }
  return {h + spec_id_algorithms_offset, count};
}

}  // namespace

// Sizes are checked against the bytes left before each step (never summed
// first), so that no 32-bit offset or size wraps.
uint32_t tcg_1_2_entry_size(readable_bytes entry) {
  if (entry.length < tcg_1_2_fixed_size) return 0;
  const uint32_t data_size = read_u32(entry.start + tcg_1_2_event_size_offset);
  return entry.length - tcg_1_2_fixed_size < data_size ? 0 : tcg_1_2_fixed_size + data_size;
}

uint32_t crypto_agile_entry_size(readable_bytes entry, readable_bytes header) {
  const algorithm_pairs algorithms = header_algorithms(header);
  if (algorithms.count == 0 || entry.length < agile_digests_offset) return 0;
  const uint8_t *e = entry.start;
  const uint32_t digests = read_u32(e + agile_digest_count_offset);
  if (digests != algorithms.count) return 0;

  uint32_t offset = agile_digests_offset;  // never past entry.length
  for (uint32_t i = 0; i < digests; ++i) {
    if (entry.length - offset < 2) return 0;
    const uint16_t id = read_u16(e + offset);
    offset += 2;
    uint32_t j = 0;
    while (j < algorithms.count && read_u16(algorithms.start + spec_id_pair_size * j) != id) ++j;
    if (j == algorithms.count) return 0;
    const uint16_t digest_size = read_u16(algorithms.start + spec_id_pair_size * j + 2);
    if (entry.length - offset < digest_size) return 0;
    offset += digest_size;
  }
  if (entry.length - offset < 4) return 0;
  const uint32_t event_size = read_u32(e + offset);
  offset += 4;
  if (read_u32(e + agile_event_type_offset) == 0 && event_size == 0) return 0;  // a blank entry
  return entry.length - offset < event_size ? 0 : offset + event_size;
}
