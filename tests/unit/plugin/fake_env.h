// A recording environment for the effect: a link block of its own and a trace of every call that
// leaves the effect.
#pragma once

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/effect.h"
#include "plugin/instances.h"
#include "plugin/startup.h"

namespace q3t::plugin::test {

class FakeEnv final : public EffectEnv {
 public:
  FakeEnv() : block(std::make_unique<LINKBLOCK>()) {
    // Plain zeroes, not an initialised block: stamps, flags and mailbox all start at 0.
    std::memset(block.get(), 0, sizeof(LINKBLOCK));
    SetEffectEnv(this);
  }
  ~FakeEnv() override { SetEffectEnv(nullptr); }

  LINKBLOCK* Link() noexcept override { return block.get(); }
  uint32_t ChooseBus() noexcept override { return nextBus; }
  uint16_t RenderDetectSetting() noexcept override { return renderDetect; }
  // This process is `pid`; an owner in `running` is another editor process that still runs.
  bool ClaimLink() noexcept override {
    const uint32_t owner = block->dwPlugInPid;
    if (owner != 0 && owner != pid && running.count(owner) != 0) return false;
    block->dwPlugInPid = pid;
    return true;
  }
  bool OwnsLink() noexcept override { return block->dwPlugInPid == pid || block->dwPlugInPid == 0; }
  void ReleaseLink() noexcept override {
    if (block->dwPlugInPid == pid) block->dwPlugInPid = 0;
  }
  void TellAnotherEditorLinked() noexcept override {
    ++otherEditorMessages;
    messageHeldLock = !LockIsFree();
  }
  bool TransportDisplaysHooked() noexcept override { return hooked; }
  void HookTransportDisplays() noexcept override {
    ++hookCalls;
    hooked = true;
  }
  void ParseTransportDisplays() noexcept override {
    ++parseCalls;
    parseHeldLock = !LockIsFree();
  }
  void UnhookTransportDisplays() noexcept override {
    ++unhookCalls;
    hooked = false;
  }
  void ResetMeasureTable() noexcept override { ++measureResets; }
  void WatchScore(const uint16_t (&path)[kPathUnits]) noexcept override {
    watched.emplace_back(path, path + kPathUnits);
  }
  void StopScoreWatcher() noexcept override {
    ++watcherStops;
    stopHeldLock = !LockIsFree();
  }
  // Another thread can take the plug-in lock only when this thread does not hold it.
  static bool LockIsFree() {
    bool free = false;
    std::thread probe([&free] {
      free = PluginLock().try_lock();
      if (free) PluginLock().unlock();
    });
    probe.join();
    return free;
  }
  void HandOffBlock(Q3TVST& instance, float**, int32_t frames) noexcept override {
    handOffs.push_back({&instance, frames});
  }
  vst2::AEffEditor* MakeEditor(Q3TVST& instance) noexcept override {
    return makeEditors ? new vst2::AEffEditor(&instance) : nullptr;
  }
  void ShowBusInPanel(Q3TVST& instance, uint32_t bus) noexcept override {
    panel.push_back({&instance, "bus", bus});
  }
  void ShowAutoReloadInPanel(Q3TVST& instance, bool reload) noexcept override {
    panel.push_back({&instance, "reload", reload ? 1u : 0u});
  }
  void ShowPathInPanel(Q3TVST& instance, const uint16_t (&)[kPathUnits]) noexcept override {
    panel.push_back({&instance, "path", 0});
  }
  void PostPanelLocation(Q3TVST& instance, int32_t pos, uint32_t flags) noexcept override {
    panel.push_back({&instance, "location", static_cast<uint32_t>(pos) ^ (flags << 31)});
  }
  void EditorRateChanged(uint32_t rate) noexcept override { lastRate = rate; }
  int32_t ModuleVendorVersion() noexcept override {
    ++versionReads;
    return 2506;
  }
  void LogInstance(const wchar_t*, const void*) noexcept override {}
  void LogProcess(const void*, int32_t, uint32_t, int32_t) noexcept override {}

  // One list for all kinds of panel call keeps their relative order. A "path" entry records that
  // the call came, not the text.
  struct PanelCall {
    Q3TVST* instance;
    std::string what;
    uint32_t value;
  };
  struct HandOff {
    Q3TVST* instance;
    int32_t frames;
  };

  std::unique_ptr<LINKBLOCK> block;
  uint32_t nextBus = 0;
  uint16_t renderDetect = 0x0A05;
  uint32_t lastRate = 0;
  bool hooked = false;
  bool makeEditors = true;
  bool stopHeldLock = false;
  bool parseHeldLock = false, messageHeldLock = false;
  uint32_t pid = 4242;
  std::set<uint32_t> running;
  int parseCalls = 0, otherEditorMessages = 0;
  int hookCalls = 0, unhookCalls = 0, measureResets = 0, watcherStops = 0, versionReads = 0;
  std::vector<std::vector<uint16_t>> watched;
  std::vector<PanelCall> panel;
  std::vector<HandOff> handOffs;
};

}  // namespace q3t::plugin::test
