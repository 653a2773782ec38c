// The one translation unit that compiles the stb image writer (a header-only library from
// Debian's libstb-dev, on the include path as a system header).
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
