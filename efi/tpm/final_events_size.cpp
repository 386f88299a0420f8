#include <string.h>

#include "tpm/tpm.h"

namespace {

constexpr uint32_t final_events_number_offset = 8;
constexpr uint32_t final_events_entries_offset = 16;

}  // namespace

uint32_t final_events_size(readable_bytes table, readable_bytes header) {
  if (table.length < final_events_entries_offset) return 0;
  uint64_t number;
  memcpy(&number, table.start + final_events_number_offset, sizeof number);
  int32_t count = static_cast<int32_t>(static_cast<uint32_t>(number));
  // Each size fits the bytes after the entries before it, so the sum never
  // wraps and the next entry starts past the end of the last.
  uint32_t sum = 0;
  for (; count > 0; --count) {
    const uint32_t at = final_events_entries_offset + sum;
    const uint32_t size = crypto_agile_entry_size({table.start + at, table.length - at}, header);
    if (size == 0) break;  // nothing after an entry that cannot be sized can be found
    sum += size;
  }
  return sum;
}
