// Byte-level tools for reading the command line: white space, parameters,
// comma-separated words, search and comparison, numbers. Every routine works
// on NUL-terminated byte strings and treats bytes as unsigned; white space is
// class_space of char_class_table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if TAVRO_HOST_TEST
// Host builds keep the C library's strstr and strncmp in place (the tests and
// the test framework use them), so ours get their own names there.
#include <string.h>
#include <cstring>
#define strstr efi_strstr
#define strncmp efi_strncmp
#endif

// The first byte at or after text that is not white space (at the latest the
// terminating NUL). Returns a pointer into text, like strchr.
char *skip_whitespace(const char *text);

// Cuts the parameter at args (a name, or name=value) off a writable command
// line in place, honouring double quotes. *param receives the name, *value the
// value or NULL when there is no '='. Returns the start of the next
// parameter, past its white space.
char *split_next_cmdline_param(char *args, char **param, char **value);

// Whether one of the comma-separated elements of list equals word exactly.
bool list_has_word(const char *list, const char *word);

extern "C" {
// The first occurrence of needle in haystack; haystack for an empty needle.
char *strstr(const char *haystack, const char *needle);
// -1, 0 or 1, comparing at most n bytes as unsigned values.
int strncmp(const char *a, const char *b, size_t n);
}

// Reads digits in base (0: a "0x" prefix followed by a hex digit gives 16, a
// leading 0 gives 8, else 10; 16: a "0x" prefix is stepped over). No white
// space, no sign; wraps modulo 2^64. *end (when end is not NULL) receives the
// first byte not used.
uint64_t scan_unsigned_value(const char *text, const char **end, uint32_t base);

// One optional leading '-', then scan_unsigned_value; the low 32 bits.
int32_t scan_signed_value(const char *text, const char **end, uint32_t base);

enum int_list_item : uint32_t {
  int_item_none = 0,   // no text, an empty text, or no digit at the position
  int_item_last = 1,   // a number followed by a byte other than ',' and '-'
  int_item_comma = 2,  // a number followed by ',', which has been stepped over
  int_item_range = 3,  // a number followed by '-', the position left on it
};

// One number of a list like "2,5-7,9" at *position, which moves past it.
int_list_item read_int_list_item(const char **position, int32_t *value);

// Reads a list of numbers and ranges into array[1] to array[count - 1] and
// stores in array[0] how many the text named (more than count - 1 when a
// range ran past the last slot). With count 0 nothing but array[0] is written.
// Returns where reading stopped.
const char *read_int_list(const char *text, int32_t count, int32_t *array);

// A number (base 0) with an optional K, M, G, T, P or E suffix in either case.
uint64_t parse_size_with_suffix(const char *text, const char **end);
