// The base classes' header compiles on its own in every build.
#include "interfaces/vst2/audioeffect.h"
