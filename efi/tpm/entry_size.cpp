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

bool valid_header_event(const uint8_t *header) {
  static constexpr uint8_t zero_digest[20] = {};
  return read_u32(header) == 0 && read_u32(header + 4) == EV_NO_ACTION &&
         memcmp(header + 8, zero_digest, sizeof zero_digest) == 0 &&
         memcmp(header + spec_id_signature_offset, spec_id_signature, sizeof spec_id_signature) == 0;
}

}  // namespace

uint32_t tcg_1_2_entry_size(const uint8_t *entry) {
  return read_u32(entry + tcg_1_2_event_size_offset) + tcg_1_2_fixed_size;
}

uint32_t crypto_agile_entry_size(const uint8_t *entry, const uint8_t *header) {
  if (!valid_header_event(header)) return 0;
  const uint32_t algorithms = read_u32(header + spec_id_algorithm_count_offset);
  const uint32_t digests = read_u32(entry + agile_digest_count_offset);
  if (algorithms == 0 || digests != algorithms) return 0;

  uint32_t offset = agile_digests_offset;
  for (uint32_t i = 0; i < digests; ++i) {
    const uint16_t id = read_u16(entry + offset);
    offset += 2;
    uint32_t j = 0;
    while (j < algorithms && read_u16(header + spec_id_algorithms_offset + 4 * j) != id) ++j;
    if (j == algorithms) return 0;
    offset += read_u16(header + spec_id_algorithms_offset + 4 * j + 2);
  }
  const uint32_t event_size = read_u32(entry + offset);
  if (read_u32(entry + agile_event_type_offset) == 0 && event_size == 0) return 0;  // a blank entry
  return offset + 4 + event_size;
}
