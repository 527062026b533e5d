// What a proxy answers without its device module; the entry points it forwards to are declared in
// common/device_entries.h.
#pragma once

#include <cstdint>

#include "common/device_entries.h"

namespace q3t::proxy {

// Name reported by a proxy that cannot reach its device module.
inline constexpr char kErrorDeviceName[] = "**q3tdev Error**";

}  // namespace q3t::proxy
