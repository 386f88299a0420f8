// Decimal digits without a division instruction or a call to a division
// routine: quotients come from multiplications by fixed reciprocals.
#pragma once

#include <stdint.h>

// Writes the four digits of v (below 10000, leading zeros included) into the
// four bytes before end, most significant first; returns end.
char *emit_four_digits(char *end, uint32_t v);

// Writes v mod 10000 as four digits before end; returns v / 10000. Exact for
// every v below 1,128,869,999.
uint32_t emit_low_four_digits(char *end, uint32_t v);

// Writes the 20 decimal digits of v, leading zeros included, into the 20 bytes
// before end; returns the first digit that is not a leading zero (end for 0).
char *emit_decimal_digits(char *end, uint64_t v);
