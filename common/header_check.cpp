// Each public header of the link compiles on its own.
#include "common/link_protocol.h"
#include "common/tempo_convert.h"
