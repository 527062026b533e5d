// The all-bus device and a bus device driven from two audio threads over one block, as real mixers
// do, with real locks: each batch both devices mix the entry written for it, and the ring's count
// stays what its indices say (a head retired twice would drop it by two). Play restarts now and then
// make both devices post notices, so both may lead one cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>

#include "tests/unit/device/drive_rig.h"

namespace q3t::device::test {
namespace {

class ThreadedSys final : public LinkSys {
 public:
  std::atomic<uint32_t> now{100000};
  uint32_t TickCount() override { return now.load(); }
  int64_t PerfCounter() override { return static_cast<int64_t>(now.load()) * 1000; }
  int64_t PerfFrequency() override { return 1000000; }
  void LockMutex() override { mutex_.lock(); }
  bool LockMutexFor(uint32_t) override {
    mutex_.lock();
    return true;
  }
  void UnlockMutex() override { mutex_.unlock(); }
  void SetDeviceEvent() override {}
  void ResetDeviceEvent() override {}
  void SetPlugInEvent() override {}
  void ResetPlugInEvent() override {}
  void YieldIdle() override {}
  ProcessState QueryProcess(uint32_t) override { return ProcessState::kRunning; }

 private:
  std::recursive_mutex mutex_;
};

class ThreadedDeviceSys final : public DeviceSys {
 public:
  void LockSlot(uint32_t index) override { slots_[index].lock(); }
  void UnlockSlot(uint32_t index) override { slots_[index].unlock(); }
  void LockLink() override { link_.lock(); }
  void UnlockLink() override { link_.unlock(); }
  bool WaitPlugInEvent(uint32_t) override { return false; }
  Prompt* ShowPrompt() override { return nullptr; }
  int32_t PromptAnswer(Prompt*) override { return kAnswerNone; }
  void ClosePrompt(Prompt*) override {}

 private:
  std::mutex slots_[kSlotCount];
  std::recursive_mutex link_;
};

TEST(TwoAudioThreads, EveryEntryIsMixedByBothDevicesAndRetiredOnce) {
  constexpr uint32_t kFrames = 735;  // 512 ticks exactly: restarts land on whole frames
  constexpr uint32_t kBatches = 6000;
  constexpr uint32_t kBus = 3;
  std::unique_ptr<uint64_t[]> memory{new uint64_t[kLinkBlockSize / 8]()};
  LINKBLOCK& block = *reinterpret_cast<LINKBLOCK*>(memory.get());
  ThreadedSys sys;
  ThreadedDeviceSys dev;
  InitNewLinkBlock(block, sys.now);
  block.bWaveState = kWaveFollowing;
  block.nGeneration = 1;
  DriveState state;
  state.pBlock = &block;
  state.nSampleRate = 44100;
  state.qpcFrequency = sys.PerfFrequency();
  ResetDriveOnLinkOpen(state);
  state.aSlot[kAllBusDevice].bOpen = true;
  state.aSlot[kBus].bOpen = true;

  std::vector<float> left(kFrames, 1.0f), right(kFrames, -1.0f);
  std::atomic<uint32_t> missed[2] = {0, 0};
  // The batch each device plays: song frame n x kFrames, restarting (m = 2) every 50th batch.
  uint32_t batch = 0;
  std::barrier sync(3);
  auto device = [&](uint32_t index, int side) {
    std::vector<float> l(kFrames), r(kFrames);
    for (uint32_t n = 0; n < kBatches; ++n) {
      sync.arrive_and_wait();  // the entry for this batch is published
      rw::DriveAudioInput in{};
      in.size = sizeof in;
      in.requestedChannels[0] = index == kAllBusDevice ? 0x3u << (2 * kBus) : 0x3u;
      const uint32_t first = index == kAllBusDevice ? 2 * kBus : 0;
      in.channelBuffers[first] = l.data();
      in.channelBuffers[first + 1] = r.data();
      in.frames = kFrames;
      in.playMode = batch % 50 == 0 ? kPlayingFromNewPosition : kPlayingOn;
      in.batchStartTicks = static_cast<int32_t>((120000ll * 32 * kFrames * batch + 2756250) / 5512500);
      in.tempo = 120000;
      in.signatureNumerator = 4;
      in.signatureDenominator = 4;
      rw::DriveAudioOutput out{};
      out.size = sizeof out;
      DriveAudio(state, sys, dev, index, &in, &out);
      if (l[0] != 1.0f || l[kFrames - 1] != 1.0f || r[0] != -1.0f) ++missed[side];
      sync.arrive_and_wait();  // both batches are done
    }
  };
  std::thread a(device, kAllBusDevice, 0), b(device, kBus, 1);
  for (batch = 0; batch < kBatches; ++batch) {
    // No early exit here: the device threads wait at the barrier for every batch.
    RingClaim claim{};
    const bool claimed = ClaimRingEntry(sys, block, kFrames, claim) == RingClaimResult::kClaimed;
    EXPECT_TRUE(claimed) << "ring full at batch " << batch;
    const uint32_t at = batch * kFrames;
    if (claimed) PublishRingEntry(sys, block, claim, left.data(), right.data(), {at, at, kBus, false, false});
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    sys.now += 1;
    const uint32_t dist = (block.nRingWrite + kRingSize - block.nRingRead) % kRingSize;
    if (static_cast<uint32_t>(block.nRingCount) != dist) {
      ADD_FAILURE() << "count " << block.nRingCount << " for " << dist << " entries at batch " << batch;
      block.nRingCount = static_cast<int32_t>(dist);  // one report, not one per later batch
    }
  }
  a.join();
  b.join();
  EXPECT_EQ(missed[0].load(), 0u);
  EXPECT_EQ(missed[1].load(), 0u);
  EXPECT_LE(block.nRingCount, 2);
}

}  // namespace
}  // namespace q3t::device::test
