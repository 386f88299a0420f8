// Host builds of the image's memory and string routines get their own names,
// so that the host C library stays in place as the oracle of the tests.
#pragma once
#define memcpy tavro_memcpy
#define memmove tavro_memmove
#define memset tavro_memset
#define memcmp tavro_memcmp
#define memchr tavro_memchr
#define strlen tavro_strlen
#define strnlen tavro_strnlen
#define strcmp tavro_strcmp
#define strchr tavro_strchr
#define strrchr tavro_strrchr
