// Nothing of the hosted <stdlib.h> exists in the image; the libraries compiled
// into it include this header but call nothing from it.
#pragma once
#include <stddef.h>
