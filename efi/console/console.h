// The stub's only output channel: the firmware's text console (ConOut of the
// system table), and the leveled message printer on top of it.
#pragma once

#include <stdint.h>

#include "firmware/efi_types.h"

// Hands a NUL-terminated UTF-16 string to ConOut's OutputString and returns
// its status. EFI_UNSUPPORTED, without a call, while there is no system table
// or it has no console output interface, and once ExitBootServices has been
// called.
[[nodiscard]] EFI_STATUS console_write_utf16(const CHAR16 *text);

// Writes a NUL-terminated UTF-8 text as UTF-16, in chunks of at most 127
// units, with each line feed turned into CR LF. A byte that does not start a
// valid, shortest-form sequence is written as the unit of the same value.
void console_write_utf8(const char *text);

// Message level mark: a format may begin with 0x01 and a level digit '0' to
// '7' (or 'c', for no level); the two bytes are not printed.
constexpr char message_level_mark = '\x01';
constexpr char message_level_none = 'c';

// The marks as literals to put in front of a format, e.g.
// print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to parse options\n").
#define MESSAGE_LEVEL_ERROR "\x01" "3"
#define MESSAGE_LEVEL_WARNING "\x01" "4"
#define MESSAGE_LEVEL_INFO "\x01" "6"
#define MESSAGE_LEVEL_DEBUG "\x01" "7"
#define MESSAGE_LEVEL_NONE "\x01" "c"

// A leveled message prints only when its level is below this (signed). Set by
// the command-line options: "quiet" 4, the "efi" item "debug" 10.
extern "C" int32_t message_threshold;
constexpr int32_t message_threshold_default = 7;
constexpr int32_t message_threshold_quiet = 4;
constexpr int32_t message_threshold_debug = 10;

// Formats into a 256-byte buffer and writes it, after "EFI stub: " when the
// message has a level. Returns 0 when the threshold dropped it, -1 when the
// text was cut after 255 bytes (then "[Message truncated]\n" follows), else
// the length of the formatted text.
int32_t print_leveled_message(const char *format, ...);
