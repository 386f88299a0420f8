#include "text/text_scan.h"

int_list_item read_int_list_item(const char **position, int32_t *value) {
  if (position == nullptr || *position == nullptr || **position == '\0') return int_item_none;
  const char *p = *position;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char *digits = p;
  const uint32_t magnitude = static_cast<uint32_t>(scan_unsigned_value(digits, &p, 0));
  *position = p;
  if (value != nullptr) *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  if (p == digits) return int_item_none;
  if (*p == ',') {
    *position = p + 1;
    return int_item_comma;
  }
  if (*p == '-') return int_item_range;
  return int_item_last;
}

const char *read_int_list(const char *text, int32_t count, int32_t *array) {
  // k may run past count while a range is counted but not stored; 64 bits so
  // that no range can make it wrap.
  int64_t k = 1;
  const char *p = text;
  while (count == 0 || k < count) {
    int32_t *slot = count == 0 ? &array[0] : &array[k];
    const int_list_item item = read_int_list_item(&p, slot);
    if (item == int_item_none) break;
    if (item == int_item_comma) {
      ++k;
      continue;
    }
    if (item == int_item_last) {
      ++k;
      break;
    }
    // A range a-b: a to b - 1 here, b read next as an ordinary item.
    const int64_t a = *slot;
    ++p;  // the '-'
    const int64_t b = scan_signed_value(p, nullptr, 0);
    if (b < a) break;
    if (count != 0) {
      for (int64_t v = a; v < b && v - a < count - k; ++v) array[k + (v - a)] = static_cast<int32_t>(v);
    }
    k += b - a;
  }
  array[0] = static_cast<int32_t>(k - 1);
  return p;
}
