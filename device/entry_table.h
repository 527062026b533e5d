// The device module's entry table: sixteen implementations, each taking the device index first and
// then the arguments of its ReWire entry point (16-bit index arguments zero-extended to 32 bits).
// The module exports the table as g_sApiSubstanceTbl; its RWDEF and q3t_ exports read it at every
// call, so replacing an entry redirects both exports of that slot.
#pragma once

#include "common/device_entries.h"

namespace q3t::device {

using namespace q3t::entries;  // the slot order, implementation types and export names

}  // namespace q3t::device
