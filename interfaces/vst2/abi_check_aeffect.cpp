// The AEffect declarations compile on their own in every build; their static_asserts check the layout.
#include "interfaces/vst2/aeffect.h"
