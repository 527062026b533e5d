#include "plugin/capture/hand_off.h"

#include "common/link_protocol.h"
#include "plugin/capture/held_mutex.h"
#include "plugin/effect.h"

namespace q3t::plugin {

HandOffResult HandOffBlock(PluginLink& link, const Q3TVST& fx, const float* left, const float* right,
                           uint32_t frames) noexcept {
  if (!link.Attached() || left == nullptr || right == nullptr) return HandOffResult::kNoLink;
  const uint32_t bus = fx.busIndex.load(std::memory_order_relaxed);
  // A restored parameter may name a bus no device has; masking it would put the block on another
  // bus's channels.
  if (bus >= kBusCount) return HandOffResult::kBadBus;
  const uint32_t leadIn = fx.leadInOffset.load(std::memory_order_relaxed);
  const uint32_t pos = static_cast<uint32_t>(fx.songPos.load(std::memory_order_relaxed)) + leadIn;
  const uint32_t runBase = fx.runBase.load(std::memory_order_relaxed);

  // A block larger than the whole data area is dropped before the claim, which would otherwise
  // move the write offset back to the start, over samples of entries the device has not mixed yet.
  const uint32_t dataSize = __atomic_load_n(&link.view->nDataSize, __ATOMIC_RELAXED);
  if (frames > (dataSize < kDataAreaSize ? dataSize : kDataAreaSize) / 8u) return HandOffResult::kTooBig;

  LinkSys& sys = *link.sys;
  if (!sys.LockMutexFor(kHandOffMutexWaitMs)) return HandOffResult::kMutexBusy;
  RingClaim claim;
  MutexHeldSys held(sys);
  const RingClaimResult taken = ClaimRingEntry(held, *link.view, frames, claim);
  sys.UnlockMutex();
  if (taken == RingClaimResult::kFull) return HandOffResult::kRingFull;
  if (taken == RingClaimResult::kTooBig) return HandOffResult::kTooBig;

  const RingEntryFields fields{pos, runBase, bus, pos == runBase, leadIn != 0};
  PublishRingEntry(sys, *link.view, claim, left, right, fields);
  return HandOffResult::kHandedOff;
}

}  // namespace q3t::plugin
