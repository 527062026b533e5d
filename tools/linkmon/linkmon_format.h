// Formats a copy of the link block's header as one JSON object, for people and scripts.
#pragma once

#include <string>

#include "common/linkblock.h"
#include "device/core/export_notice.h"

namespace q3t {

// `block` is a copy of the header taken from the view; counts read from it are clamped before use.
// `lastNotice`: the device's last export notice of the link's generation, shown as
// "lastExportNotice" (null when none is kept).
std::string FormatLinkJson(const LINKBLOCK& block, const device::ExportNoticeRecord* lastNotice = nullptr);

// One export notice as a JSON object: its kind, the export's start and the position the notice
// names (samples, ticks and measure:beat), and for an export that began before the editor's audio
// the length that lacks it.
std::string FormatExportNoticeJson(const device::ExportNoticeRecord& notice);

}  // namespace q3t
