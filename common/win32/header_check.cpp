// The named-object header compiles on its own in both Windows builds.
#include "common/win32/link_objects.h"
