// The host tests' stand-in for two landmarks of the image's link: the
// decompressed kernel's size word and the boot extension table, with values
// a test can set.
#pragma once

#include <cstdint>

// The size word (stored little-endian, as the link stores it) and the
// "KLSZ" entry's extra bytes.
void set_carried_kernel(uint32_t decompressed_size, uint32_t extra_bytes);
// What an image with the built-in test kernel would carry: well inside 32 MiB.
void reset_carried_kernel();
