// Bounded printf-style formatting into a caller's buffer.
//
// Conversions: c s d i u o x X p and %%, flags - + space # 0, width and
// precision (digits or *), length modifiers h hh l ll. ls and lc take UTF-16
// and write UTF-8; a 64-bit integer needs ll. Any other conversion character
// ends the output. A byte is stored only below size; when size is not 0 the
// text is terminated at min(length, size - 1). The result is the length the
// whole text needs, so a result of size or more means it was cut.
#pragma once

#include <stdarg.h>
#include <stdint.h>

int32_t format_text_va(char *buffer, uint32_t size, const char *format, va_list args);
int32_t format_text(char *buffer, uint32_t size, const char *format, ...);

// A width or precision at *position: decimal digits (wrapping modulo 2^32), or
// '*' taking the next argument as a signed word; 0 and nothing consumed
// otherwise.
int32_t read_field_number(const char **position, va_list *args);

// Upper-case hexadecimal digits, no terminator.
extern const char digit_characters[16];
