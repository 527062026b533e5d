// A link block full of garbage: the header, the ring and a few tempo points come from the input, the
// rest of the input chooses the batches. The block is one exact 8 MiB allocation and every mixer
// buffer holds exactly the batch's frames, so AddressSanitizer reports any access outside them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/link_protocol.h"
#include "device/core/drive.h"

namespace q3t::device {
struct Prompt {};
}  // namespace q3t::device

namespace {

using namespace q3t;
using namespace q3t::device;

// A FineLock wait ends when the plug-in goes: the first wait step takes it away.
class FuzzDeviceSys : public DeviceSys {
 public:
  LINKBLOCK* block = nullptr;
  PrivateLinkSys* sys = nullptr;
  void LockSlot(uint32_t) override {}
  void UnlockSlot(uint32_t) override {}
  void LockLink() override {}
  void UnlockLink() override {}
  bool WaitPlugInEvent(uint32_t ms) override {
    sys->now += ms;
    block->dwPlugInPid = 0;
    return false;
  }
  Prompt* ShowPrompt() override { return nullptr; }
  int32_t PromptAnswer(Prompt*) override { return 0; }
  void ClosePrompt(Prompt*) override {}
};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint32_t U32() {
    uint32_t v = 0;
    const size_t k = n < 4 ? n : 4;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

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
  PrivateLinkSys sys;
  sys.frequency = 1000000;
  sys.now = params.U32();
  FuzzDeviceSys dev;
  dev.block = &block;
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

  std::vector<std::unique_ptr<float[]>> buffers;
  for (int c = 0; c < 34; ++c) buffers.emplace_back(new float[frames]);
  std::vector<rw::Event> events(4);
  const int32_t eventSize = static_cast<int32_t>(params.U32() % 40);

  for (int batch = 0; batch < 4; ++batch) {
    rw::DriveAudioInput in{};
    in.size = sizeof in;
    in.requestedChannels[0] = requested0;
    in.requestedChannels[1] = requested1 & 3u;  // beyond channel 33 the mixer has no buffers here
    for (int c = 0; c < 34; ++c) in.channelBuffers[c] = buffers[c].get();
    in.frames = static_cast<int32_t>(frames);
    in.playMode = static_cast<int32_t>(params.U32() % 4);
    in.batchStartTicks = static_cast<int32_t>(params.U32());
    in.tempo = static_cast<int32_t>(params.U32() % 400000);
    in.signatureNumerator = static_cast<int32_t>(params.U32());
    in.signatureDenominator = static_cast<int32_t>(params.U32());
    rw::DriveAudioOutput out{};
    out.size = sizeof out;
    out.eventsOut.eventSize = eventSize;
    out.eventsOut.capacity = static_cast<int32_t>(events.size());
    out.eventsOut.events = events.data();
    DriveAudio(state, sys, dev, kAllBusDevice, &in, &out);
    in.requestedChannels[0] &= 3u;
    in.requestedChannels[1] = 0;
    DriveAudio(state, sys, dev, busDevice, &in, &out);
    sys.now += 11 + params.U32() % 3000;
    if (out.eventsOut.count > out.eventsOut.capacity) __builtin_trap();
  }
  return 0;
}
