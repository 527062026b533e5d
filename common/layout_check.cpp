// Compiles the link-block layout and its offset assertions in every build (native, 32-bit, 64-bit).
#include "common/linkblock.h"
#include "common/link_sys.h"
