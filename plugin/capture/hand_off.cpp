#include "plugin/capture/hand_off.h"

#include "common/link_protocol.h"
#include "plugin/effect.h"

namespace q3t::plugin {
namespace {

// The link's system while this thread already holds the link mutex: the claim's own lock and
// unlock do nothing, so a block costs one kernel wait and one release, not two of each (a nested
// wait on a Win32 mutex is a server round trip under Wine all the same).
class MutexHeldSys final : public LinkSys {
 public:
  explicit MutexHeldSys(LinkSys& inner) noexcept : inner_(inner) {}
  uint32_t TickCount() override { return inner_.TickCount(); }
  int64_t PerfCounter() override { return inner_.PerfCounter(); }
  int64_t PerfFrequency() override { return inner_.PerfFrequency(); }
  void LockMutex() override {}
  void UnlockMutex() override {}
  bool LockMutexFor(uint32_t) override { return true; }
  void SetDeviceEvent() override { inner_.SetDeviceEvent(); }
  void ResetDeviceEvent() override { inner_.ResetDeviceEvent(); }
  void SetPlugInEvent() override { inner_.SetPlugInEvent(); }
  void ResetPlugInEvent() override { inner_.ResetPlugInEvent(); }
  void YieldIdle() override { inner_.YieldIdle(); }
  ProcessState QueryProcess(uint32_t pid) override { return inner_.QueryProcess(pid); }

 private:
  LinkSys& inner_;
};

}  // namespace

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
