#include "plugin/capture/hand_off.h"

#include "common/link_protocol.h"
#include "plugin/capture/held_mutex.h"
#include "plugin/capture/wave_out_state.h"
#include "plugin/effect.h"

namespace q3t::plugin {

namespace {

HandOffResult Counted(HandOffResult result) noexcept {
  WaveOutShared& shared = TheWaveOutShared();
  shared.nHandOffs.fetch_add(1, std::memory_order_relaxed);
  if (result != HandOffResult::kHandedOff) shared.nHandOffsDropped.fetch_add(1, std::memory_order_relaxed);
  return result;
}

HandOffResult HandOff(PluginLink& link, const Q3TVST& fx, const float* left, const float* right,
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
  if (taken == RingClaimResult::kDataFull) return HandOffResult::kDataFull;

  const RingEntryFields fields{pos, runBase, bus, pos == runBase, leadIn != 0};
  PublishRingEntry(sys, *link.view, claim, left, right, fields);
  return HandOffResult::kHandedOff;
}

}  // namespace

HandOffResult HandOffBlock(PluginLink& link, const Q3TVST& fx, const float* left, const float* right,
                           uint32_t frames) noexcept {
  const HandOffResult result = HandOff(link, fx, left, right, frames);
  // A block refused before the ring (no link, a bus no device has) says nothing of the ring's room.
  if (result == HandOffResult::kNoLink || result == HandOffResult::kBadBus) return result;
  return Counted(result);
}

}  // namespace q3t::plugin
