// The hand-off of an effect instance's block into the link block's ring, at the instance's song
// position and on its bus. Portable; the audio thread of the editor calls it from processReplacing
// after the pass-through copy.
#pragma once

#include <cstdint>

#include "plugin/link_client.h"

namespace q3t::plugin {

class Q3TVST;

enum class HandOffResult {
  kHandedOff,
  kNoLink,     // detached, or an input channel missing
  kBadBus,     // the instance's bus is not one of 0..16: the block never reaches the ring
  kMutexBusy,  // the link mutex stayed taken for the whole bounded wait: dropped
  kRingFull,   // every ring entry in use: dropped
  kTooBig,     // larger than the data area: dropped
  kDataFull,   // would overwrite samples the device has not mixed yet: dropped
};

// Takes ring space under the link mutex (bounded wait, kHandOffMutexWaitMs), copies left then right samples
// outside it, fills the entry and sets its valid bit last. No allocation.
HandOffResult HandOffBlock(PluginLink& link, const Q3TVST& instance, const float* left, const float* right,
                           uint32_t frames) noexcept;

}  // namespace q3t::plugin
