// The ReWire declarations compile on their own in every build; their static_asserts check the layout.
#include "interfaces/rewire/rewire_device.h"
