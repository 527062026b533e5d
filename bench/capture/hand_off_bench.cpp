// The hand-off of one 512-frame stereo block into the ring, against a memcpy of the same 1024
// samples (the target is at most twice the copy). The link mutex is the private block's, which does
// nothing: this is the hand-off's own work; the Wine benchmark (hand_off_bench_win.cpp) measures it
// in the loaded module with the real mutex.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/link_protocol.h"
#include "plugin/capture/hand_off.h"
#include "plugin/effect.h"

namespace q3t::plugin {
namespace {

constexpr uint32_t kFrames = 512;

// The smallest environment an effect instance can be made in.
class BenchEnv final : public EffectEnv {
 public:
  LINKBLOCK* Link() noexcept override { return nullptr; }
  uint32_t ChooseBus() noexcept override { return 3; }
  bool ClaimLink() noexcept override { return true; }
  bool OwnsLink() noexcept override { return true; }
  void ReleaseLink() noexcept override {}
  void TellAnotherEditorLinked() noexcept override {}
  bool TransportDisplaysHooked() noexcept override { return true; }
  void HookTransportDisplays() noexcept override {}
  void ParseTransportDisplays() noexcept override {}
  void UnhookTransportDisplays() noexcept override {}
  void ResetMeasureTable() noexcept override {}
  void WatchScore(const uint16_t (&)[kPathUnits]) noexcept override {}
  void StopScoreWatcher() noexcept override {}
  void HandOffBlock(Q3TVST&, float**, int32_t) noexcept override {}
  vst2::AEffEditor* MakeEditor(Q3TVST&) noexcept override { return nullptr; }
  void ShowBusInPanel(Q3TVST&, uint32_t) noexcept override {}
  void ShowAutoReloadInPanel(Q3TVST&, bool) noexcept override {}
  void ShowPathInPanel(Q3TVST&, const uint16_t (&)[kPathUnits]) noexcept override {}
  void PostPanelLocation(Q3TVST&, int32_t, uint32_t) noexcept override {}
  void EditorRateChanged(uint32_t) noexcept override {}
  int32_t ModuleVendorVersion() noexcept override { return 0; }
  uint16_t RenderDetectSetting() noexcept override { return 0; }
  void LogInstance(const wchar_t*, const void*) noexcept override {}
  void LogProcess(const void*, int32_t, uint32_t, int32_t) noexcept override {}
};

intptr_t Q3T_CDECL Host(vst2::AEffect*, int32_t, int32_t, intptr_t, void*, float) { return 0; }

struct Setup {
  std::unique_ptr<uint64_t[]> memory{new uint64_t[kLinkBlockSize / 8]()};
  LINKBLOCK& block = *reinterpret_cast<LINKBLOCK*>(memory.get());
  PrivateLinkSys sys;
  PluginLink link;
  BenchEnv env;
  Q3TVST* fx = nullptr;
  std::vector<float> left = std::vector<float>(kFrames, 0.5f), right = std::vector<float>(kFrames, -0.5f);

  Setup() {
    InitNewLinkBlock(block, 0);
    link.sys = &sys;
    link.view = &block;
    SetEffectEnv(&env);
    fx = CreateEffectInstance(&Host);
    fx->songPos = 44100;
    fx->runBase = 44100;
  }
  ~Setup() {
    vst2::AEffect* e = fx->getAeffect();
    e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f);
    SetEffectEnv(nullptr);
  }
};

void BM_HandOffBlock512(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HandOffBlock(s.link, *s.fx, s.left.data(), s.right.data(), kFrames));
    // The device's retire, so the ring never fills.
    RetireRingEntry(s.block, s.block.nRingRead);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HandOffBlock512);

// The copy the hand-off cannot avoid: both channels into the data area, the same addresses in turn.
void BM_MemcpyOfTheBlock(benchmark::State& state) {
  Setup s;
  uint8_t* data = ViewBytes(&s.block) + kDataAreaOffset;
  uint32_t offset = 0;
  for (auto _ : state) {
    std::memcpy(data + offset, s.left.data(), kFrames * 4);
    std::memcpy(data + offset + kFrames * 4, s.right.data(), kFrames * 4);
    offset = offset + kFrames * 8 + kFrames * 8 > kDataAreaSize ? 0 : offset + kFrames * 8;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyOfTheBlock);

}  // namespace
}  // namespace q3t::plugin

BENCHMARK_MAIN();
