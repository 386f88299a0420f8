// Decompression of the carried kernel, and the boot wrapper's fatal stop.
#pragma once
#include <stdint.h>

#include "console_hooks.h"

extern "C" {
using xz_error_callback = void (*)(const char *message);

// Decompresses the carried kernel to output, with the boot heap at
// [heap_start, heap_end). Returns 0; any failure ends in fatal_halt.
uint32_t expand_kernel_image(uint32_t output, uint32_t heap_start, uint32_t heap_end,
                             uint32_t machine_type);

// One single-call decode of the .xz stream at input (input_length bytes, which
// may run past the stream's end) to output, writing at most output_size bytes:
// a stream that decodes to more fails with the decoder's buffer error. 0 on
// success; -1 once the error callback, given the failure's message, has come
// back.
int32_t unpack_xz_buffer(const uint8_t *input, uint32_t input_length, uint8_t *output,
                         uint32_t output_size, xz_error_callback error);

// The message a decoder status stands for (nullptr for stream end).
const char *xz_status_message(uint32_t status);

// Reflected CRC-32 table (polynomial 0xEDB88320), filled on every decode.
extern uint32_t crc32_table[256];

[[noreturn]] void fatal_halt(const char *message);
[[noreturn]] void report_divide_by_zero();
[[noreturn]] void report_buffer_overflow(const char *name);

// A whole message passed through console_char_hook, up to (not including)
// its NUL.
void write_console(const char *text);
}
