// The freestanding <string.h> of the image: the libraries compiled into it
// (libfdt, the XZ decoder) get the image's own routines.
#pragma once
#include "../string/string.h"
