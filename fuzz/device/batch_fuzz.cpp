// A link block full of garbage: the header, the ring and a few tempo points come from the input, the
// rest of the input chooses the batches. The block is one exact 8 MiB allocation and every mixer
// buffer holds exactly the batch's frames, so AddressSanitizer reports any access outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/link_protocol.h"
#include "device/core/drive.h"
#include "fuzz/input_reader.h"

namespace q3t::device {
struct Prompt {};
}  // namespace q3t::device

namespace {

using namespace q3t;
using namespace q3t::device;

// Time, the link mutex and the plug-in's process for two audio threads. The plug-in never answers:
// it neither delivers nor clears dwPlugInPid, and its process runs on or has ended as the input says,
// so every FineLock wait must end by its own rules. A wait that goes on for 100 virtual seconds is
// a hang of the mixer's audio thread, and a crash here.
class FuzzLinkSys final : public LinkSys {
 public:
  std::atomic<uint32_t> now{0};
  ProcessState plugIn = ProcessState::kRunning;
  uint32_t TickCount() override { return now.load(); }
  int64_t PerfCounter() override { return static_cast<int64_t>(now.load()) * 1000; }
  int64_t PerfFrequency() override { return 1000000; }
  void LockMutex() override { mutex_.lock(); }
  void UnlockMutex() override { mutex_.unlock(); }
  void SetDeviceEvent() override {}
  void ResetDeviceEvent() override {}
  void SetPlugInEvent() override {}
  void ResetPlugInEvent() override {}
  void YieldIdle() override {}
  ProcessState QueryProcess(uint32_t) override { return plugIn; }

 private:
  std::recursive_mutex mutex_;
};

class FuzzDeviceSys : public DeviceSys {
 public:
  FuzzLinkSys* sys = nullptr;
  void LockSlot(uint32_t index) override { slots_[index].lock(); }
  void UnlockSlot(uint32_t index) override { slots_[index].unlock(); }
  void LockLink() override { link_.lock(); }
  void UnlockLink() override { link_.unlock(); }
  bool WaitPlugInEvent(uint32_t ms) override {
    sys->now += ms;
    if (++waits > 1000) __builtin_trap();
    return false;
  }
  Prompt* ShowPrompt() override { return nullptr; }
  int32_t PromptAnswer(Prompt*) override { return 0; }
  void ClosePrompt(Prompt*) override {}
  static thread_local uint32_t waits;  // wait steps of the current batch on this thread

 private:
  std::mutex slots_[kSlotCount];
  std::recursive_mutex link_;
};

thread_local uint32_t FuzzDeviceSys::waits = 0;

using Reader = q3t::fuzz::InputReader;

constexpr size_t kHeaderBytes = offsetof(LINKBLOCK, aTempo) + 64 * sizeof(TEMPOPOINT);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t* view = [] {
    auto* v = new uint8_t[kLinkBlockSize]();
    // Samples: a pattern, so that mixed values are finite.
    auto* samples = reinterpret_cast<float*>(v + kDataAreaOffset);
    for (uint32_t i = 0; i < 65536; ++i) samples[i] = 0.001f * static_cast<float>(i % 1000);
    return v;
  }();
  static TempoCache* tempo = [] {
    auto* t = new TempoCache;
    t->Reserve();
    return t;
  }();
  if (size < 64) return 0;
  Reader params{data, 64};
  std::memset(view, 0, kHeaderBytes);
  const size_t copied = size - 64 < kHeaderBytes ? size - 64 : kHeaderBytes;
  std::memcpy(view, data + 64, copied);
  auto& block = *reinterpret_cast<LINKBLOCK*>(view);
  block.nTempoCount %= 65;  // a few garbage points; the count itself is clamped by the reader anyway
  FuzzLinkSys sys;
  sys.now = params.U32();
  FuzzDeviceSys dev;
  dev.sys = &sys;
  DriveState state;
  state.pBlock = &block;
  state.nSampleRate = ClampSampleRate(static_cast<int32_t>(params.U32() % 200000));
  state.qpcFrequency = sys.PerfFrequency();
  state.pTempo = (params.U32() & 1) ? tempo : nullptr;
  const uint32_t busDevice = params.U32() % kBusCount;
  state.aSlot[kAllBusDevice].bOpen = true;
  state.aSlot[busDevice].bOpen = true;
  const uint32_t frames = 1 + params.U32() % 2048;
  const uint32_t requested0 = params.U32();
  const uint32_t requested1 = params.U32();
  const int32_t eventSize = static_cast<int32_t>(params.U32() % 40);
  const uint32_t choice = params.U32();
  sys.plugIn = (choice & 1) ? ProcessState::kEnded : ProcessState::kRunning;
  // The mixer states buffers of `frames`; now and then it breaks that and asks for more.
  state.nMaxFrames = DeclaredMaxFrames(static_cast<int32_t>(frames));

  struct BatchInput {
    int32_t mode, ticks, tempo, numerator, denominator;
    uint32_t frames, advance;
  };
  BatchInput batches[4];
  for (BatchInput& bi : batches) {
    bi.mode = static_cast<int32_t>(params.U32() % 4);
    bi.ticks = static_cast<int32_t>(params.U32());
    bi.tempo = static_cast<int32_t>(params.U32() % 400000);
    bi.numerator = static_cast<int32_t>(params.U32());
    bi.denominator = static_cast<int32_t>(params.U32());
    bi.frames = (choice & 2) ? frames + 1 + params.U32() % 4096 : frames;
    bi.advance = 11 + params.U32() % 3000;
  }

  // Each device on its own audio thread with its own buffers, as a mixer with several threads does.
  auto run = [&](uint32_t index, uint32_t req0, uint32_t req1) {
    std::vector<std::unique_ptr<float[]>> buffers;
    for (int c = 0; c < 34; ++c) buffers.emplace_back(new float[frames]);
    std::vector<rw::Event> events(4);
    for (const BatchInput& bi : batches) {
      rw::DriveAudioInput in{};
      in.size = sizeof in;
      in.requestedChannels[0] = req0;
      in.requestedChannels[1] = req1;
      for (int c = 0; c < 34; ++c) in.channelBuffers[c] = buffers[c].get();
      in.frames = static_cast<int32_t>(bi.frames);
      in.playMode = bi.mode;
      in.batchStartTicks = bi.ticks;
      in.tempo = bi.tempo;
      in.signatureNumerator = bi.numerator;
      in.signatureDenominator = bi.denominator;
      rw::DriveAudioOutput out{};
      out.size = sizeof out;
      out.eventsOut.eventSize = eventSize;
      out.eventsOut.capacity = static_cast<int32_t>(events.size());
      out.eventsOut.events = events.data();
      FuzzDeviceSys::waits = 0;
      DriveAudio(state, sys, dev, index, &in, &out);
      if (out.eventsOut.count > out.eventsOut.capacity) __builtin_trap();
      sys.now += bi.advance;
    }
  };
  // Beyond channel 33 the mixer has no buffers here.
  std::thread bus(run, busDevice, requested0 & 3u, 0u);
  run(kAllBusDevice, requested0, requested1 & 3u);
  bus.join();
  return 0;
}
