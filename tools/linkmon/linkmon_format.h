// Formats a copy of the link block's header as one JSON object, for people and scripts.
#pragma once

#include <string>

#include "common/linkblock.h"

namespace q3t {

// `block` is a copy of the header taken from the view; counts read from it are clamped before use.
std::string FormatLinkJson(const LINKBLOCK& block);

}  // namespace q3t
