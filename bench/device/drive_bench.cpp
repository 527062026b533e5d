// One audio batch of the all-bus device: 512 frames, all 34 channels requested, 32 ring entries on
// the 17 buses, against a plain loop that clears the same buffers and adds the same samples.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/link_protocol.h"
#include "device/core/drive.h"

namespace q3t::device {
// Times DriveAudio on a ring of 32 prepared entries in private memory, and beside it a bare
// clear-and-add loop over the same samples. Setup fills the link block, the output buffers and the
// input record; Rewind has to run before each DriveAudio call so that each one finds the same full
// ring and slot. The system calls are stubs and the clock is fixed, so what is measured is
// computation and memory traffic. The empty Prompt gives the stub's pointer type a definition, and
// none is ever made here.
struct Prompt {};
}  // namespace q3t::device

namespace {

using namespace q3t;
using namespace q3t::device;

constexpr uint32_t kFrames = 512;
constexpr uint32_t kEntries = 32;

// The locks do nothing and the event wait reports success at once, so no batch blocks or enters
// the kernel through this interface.
class NullDeviceSys : public DeviceSys {
 public:
  void LockSlot(uint32_t) override {}
  void UnlockSlot(uint32_t) override {}
  void LockLink() override {}
  void UnlockLink() override {}
  bool WaitPlugInEvent(uint32_t) override { return true; }
  Prompt* ShowPrompt() override { return nullptr; }
  int32_t PromptAnswer(Prompt*) override { return 0; }
  void ClosePrompt(Prompt*) override {}
};

struct Setup {
  // Allocated as 64-bit words for alignment and zeroed. It must be declared before block, which is
  // bound to it during initialisation.
  std::unique_ptr<uint64_t[]> memory{new uint64_t[kLinkBlockSize / 8]()};
  LINKBLOCK& block = *reinterpret_cast<LINKBLOCK*>(memory.get());
  std::vector<std::vector<float>> buffers = std::vector<std::vector<float>>(34, std::vector<float>(kFrames));
  uint32_t flags[kEntries];
  rw::DriveAudioInput in{};

  Setup() {
    InitNewLinkBlock(block, 100000);
    block.bWaveState = kWaveFollowing;
    auto* bytes = reinterpret_cast<uint8_t*>(memory.get());
    for (uint32_t i = 0; i < kEntries; ++i) {
      // An entry owns 512 * 8 = 4096 bytes, 2048 of left samples and then 2048 of right, so entry
      // 1 starts 4096 bytes after entry 0 and none overlap.
      const uint32_t offset = kDataAreaOffset + i * kFrames * 8;
      auto* samples = reinterpret_cast<float*>(bytes + offset);
      for (uint32_t f = 0; f < 2 * kFrames; ++f) samples[f] = static_cast<float>((i * 7 + f) % 100) * 0.01f;
      RINGENTRY& e = block.aRing[i];
      e.nPos = 0;
      e.nFrames = kFrames;
      e.nDataOffset = offset;
      e.dwTick = 100000;
      // With 17 buses, entries 0 and 17 share bus 0; buses 0 to 14 get two entries, 15 and 16 get
      // one. The flags are kept aside for Rewind to restore.
      flags[i] = kRingValid | ((i % kBusCount) << kRingBusShift);
      e.dwFlags = flags[i];
    }
    in.size = sizeof in;
    // 32 bits here and two in the next word make the 34 channels, a left and right pair for each
    // bus.
    in.requestedChannels[0] = 0xFFFFFFFFu;
    in.requestedChannels[1] = 0x3;
    for (uint32_t c = 0; c < 34; ++c) in.channelBuffers[c] = buffers[c].data();
    in.frames = kFrames;
    in.playMode = kPlayingOn;
    in.tempo = 120000;
    in.signatureNumerator = 4;
    in.signatureDenominator = 4;
  }
  // Puts the ring and the slot back where the batch found them.
  void Rewind(DriveState& state) {
    for (uint32_t i = 0; i < kEntries; ++i) block.aRing[i].dwFlags = flags[i];
    block.nRingRead = 0;
    block.nRingWrite = kEntries;
    block.nRingCount = kEntries;
    DEVSLOT& slot = state.aSlot[kAllBusDevice];
    slot.nSamplePos = 0;
    slot.nLastBatchTicks = 0;
    slot.nPrevMode = kPlayingOn;
    slot.nExpectedTicks = 0;
    slot.nIdleCountdown = kIdleBatches;
  }
};

void BM_DriveAudioBatch(benchmark::State& st) {
  Setup s;
  PrivateLinkSys sys;
  // Equal to the dwTick of the entries, so they have no age when the batch runs.
  sys.now = 100000;
  sys.frequency = 10000000;
  NullDeviceSys dev;
  DriveState state;
  TempoCache tempo;
  tempo.Reserve();
  state.pBlock = &s.block;
  state.nSampleRate = 44100;
  state.pTempo = &tempo;
  state.aSlot[kAllBusDevice].bOpen = true;
  rw::DriveAudioOutput out{};
  // Playing on: the notice of the start is already out.
  s.block.sNotice.dwFlags = kClockPlaying;
  for (auto _ : st) {
    // Runs inside the timed loop, so restoring the 32 flag words and the counters is part of the
    // reported time.
    s.Rewind(state);
    DriveAudio(state, sys, dev, kAllBusDevice, &s.in, &out);
    benchmark::DoNotOptimize(s.buffers[33][kFrames - 1]);
  }
  // Bus 0 sums entries 0 and 17: its first left sample should be 0 + 0.19 and its second 0.01 +
  // 0.20. Both being zero means no entry reached the buffer.
  if (s.buffers[0][0] == 0.0f && s.buffers[0][1] == 0.0f) st.SkipWithError("nothing was mixed");
}
BENCHMARK(BM_DriveAudioBatch);

void BM_PlainMixLoop(benchmark::State& st) {
  Setup s;
  auto* bytes = reinterpret_cast<uint8_t*>(s.memory.get());
  for (auto _ : st) {
    // Without the clear, the sums would grow from one iteration to the next.
    for (auto& b : s.buffers) std::memset(b.data(), 0, kFrames * sizeof(float));
    for (uint32_t i = 0; i < kEntries; ++i) {
      const RINGENTRY& e = s.block.aRing[i];
      const uint32_t bus = i % kBusCount;
      const float* left = reinterpret_cast<const float*>(bytes + e.nDataOffset);
      const float* right = left + kFrames;
      float* l = s.buffers[2 * bus].data();
      float* r = s.buffers[2 * bus + 1].data();
      for (uint32_t f = 0; f < kFrames; ++f) l[f] += left[f];
      for (uint32_t f = 0; f < kFrames; ++f) r[f] += right[f];
    }
    benchmark::DoNotOptimize(s.buffers[33][kFrames - 1]);
  }
}
BENCHMARK(BM_PlainMixLoop);

}  // namespace

BENCHMARK_MAIN();
