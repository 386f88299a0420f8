// Fuzzes the TPM log's sizing with any bytes: a header event and a second
// piece read as a crypto-agile entry, a TCG 1.2 entry and a final-events
// table. Each piece is copied into a buffer of exactly its length, which is
// all the sizing is told it may read, so the address sanitizer catches any
// read past it. Checks that no size passes its piece or comes out smaller
// than the entry's fixed part, and that the final-events sum fits its table;
// a table of one entry repeated sums to as many of them as it counts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <memory>

#include "fuzz_check.h"
#include "tpm/tpm.h"

namespace {

void put32(uint8_t *p, uint32_t x) { memcpy(p, &x, 4); }

// Random bytes seldom make a valid header, so the first input byte may mend
// its fixed fields, its event size and its count; the deeper checks are then
// reached at once, while the piece's length still bounds everything.
constexpr uint8_t mend_fields = 1, mend_event_size = 2, mend_count = 4;
// And it may make the final-events table the second piece's first 16 bytes
// (version, number of events) followed by the rest of it 1 to 8 times.
constexpr uint8_t repeat_events = 8;
uint32_t repeats(uint8_t how) { return how & repeat_events ? 1 + (how >> 4) % 8 : 1; }

void mend_header(uint8_t *h, uint32_t length, uint8_t how) {
  if ((how & mend_fields) && length >= 48) {
    memset(h, 0, 28);
    put32(h + 4, EV_NO_ACTION);
    memcpy(h + 32, "Spec ID Event03", 16);
  }
  if ((how & mend_event_size) && length >= 32) put32(h + 28, length - 32);
  if ((how & mend_count) && length >= 60) put32(h + 56, (length - 60) / 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t how = data[0];
  uint32_t header_length = static_cast<uint32_t>(data[1] | data[2] << 8);
  data += 3;
  size -= 3;
  if (header_length > size) header_length = static_cast<uint32_t>(size);
  const uint32_t rest_length = static_cast<uint32_t>(size - header_length);

  std::unique_ptr<uint8_t[]> header(new uint8_t[header_length]), rest(new uint8_t[rest_length]);
  memcpy(header.get(), data, header_length);
  memcpy(rest.get(), data + header_length, rest_length);
  mend_header(header.get(), header_length, how);
  const readable_bytes h{header.get(), header_length}, r{rest.get(), rest_length};

  const uint32_t agile = crypto_agile_entry_size(r, h);
  check(agile <= rest_length, "a crypto-agile entry fits its bytes");
  // Fixed part: PCR index, event type, digest count, one algorithm id at least, event size.
  check(agile == 0 || agile >= 12 + 2 + 4, "a crypto-agile entry holds its fixed part");

  const uint32_t own = crypto_agile_entry_size(h, h);
  check(own <= header_length, "the header read as an entry fits its bytes");

  for (const readable_bytes &piece : {h, r}) {
    const uint32_t old = tcg_1_2_entry_size(piece);
    check(old <= piece.length, "a TCG 1.2 entry fits its bytes");
    check(old == 0 || old >= 32, "a TCG 1.2 entry holds its fixed part");
  }

  constexpr uint32_t table_header = 16;
  if (rest_length < table_header) {
    check(final_events_size(r, h) == 0, "a table too short for its header holds no events");
    return 0;
  }
  const uint32_t unit = rest_length - table_header, copies = repeats(how);
  const uint32_t table_length = table_header + copies * unit;
  std::unique_ptr<uint8_t[]> table(new uint8_t[table_length]);
  memcpy(table.get(), rest.get(), table_header);
  for (uint32_t i = 0; i < copies; ++i) memcpy(table.get() + table_header + i * unit, rest.get() + table_header, unit);

  const uint32_t final_sum = final_events_size({table.get(), table_length}, h);
  check(final_sum <= table_length - table_header, "the final events fit their table");
  const uint32_t first = crypto_agile_entry_size({table.get() + table_header, table_length - table_header}, h);
  if (final_sum != 0) check(first != 0 && first <= final_sum, "the sum begins with the first event");
  if (crypto_agile_entry_size({rest.get() + table_header, unit}, h) == unit) {
    int32_t count;
    memcpy(&count, rest.get() + 8, sizeof count);
    uint32_t events = count <= 0 ? 0u : static_cast<uint32_t>(count);
    if (events > copies) events = copies;
    check(final_sum == events * unit, "an entry filling its piece is counted once per copy");
  }
  return 0;
}
