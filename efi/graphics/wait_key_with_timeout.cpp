#include "firmware/firmware.h"
#include "graphics/graphics.h"

namespace {

// SetTimer counts in 100-nanosecond units.
constexpr uint64_t timer_units_per_microsecond = 10;

constexpr UINTN key_event_index = 0;

}  // namespace

EFI_STATUS wait_key_with_timeout(uint32_t microseconds, EFI_INPUT_KEY *key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *con_in = firmware_system_table->ConIn;
  if (con_in == nullptr) return EFI_UNSUPPORTED;

  EFI_BOOT_SERVICES *bs = boot_services();
  EFI_EVENT timer = nullptr;
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (efi_failed(status)) return status;

  status = bs->SetTimer(timer, TimerRelative, uint64_t{microseconds} * timer_units_per_microsecond);
  if (status == EFI_SUCCESS) {
    // The key's event first: a key and the timeout at once count as a key.
    EFI_EVENT events[2] = {con_in->WaitForKey, timer};
    UINTN index = 0;
    status = bs->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) {
      status = index == key_event_index ? con_in->ReadKeyStroke(con_in, key) : EFI_TIMEOUT;
    }
  }
  // The timer lives only within this call, whatever happened after it was made.
  (void)bs->CloseEvent(timer);
  return status;
}
