// The effect's environment in the plug-in module: the attached link, the editor-control and score
// pieces, the hand-off into the ring and the debug log.
#include <windows.h>

#include <new>

#include "common/link_protocol.h"
#include "plugin/capture/hand_off.h"
#include "plugin/control/display_hooks.h"
#include "plugin/control/follower.h"
#include "plugin/effect.h"
#include "plugin/link_client.h"
#include "plugin/score/musical_time.h"
#include "plugin/startup_win32.h"
#include "plugin/win32/debug_log_win32.h"
#include "plugin/win32/link_attach.h"
#include "plugin/win32/settings_registry.h"
#include "plugin/score/win32/score_watcher_win32.h"
#include "plugin/ui/editor_panel_win32.h"

namespace q3t::plugin {
namespace {

uint32_t Address32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t OwnPid() { return static_cast<uint32_t>(GetCurrentProcessId()); }

class Win32Env final : public EffectEnv {
 public:
  LINKBLOCK* Link() noexcept override {
    PluginLink& link = ThePluginLink();
    // Asked anew on each call, since detaching empties the link; null also covers a view without
    // its kernel objects.
    return link.Attached() ? link.view : nullptr;
  }
  uint32_t ChooseBus() noexcept override { return plugin::ChooseBus(ThePluginLink()); }
  uint16_t RenderDetectSetting() noexcept override { return RenderDetectWord(ThePluginSettings()); }

  bool ClaimLink() noexcept override {
    const LinkOwnership owner = plugin::ClaimLink(ThePluginLink(), OwnPid());
    if (owner == LinkOwnership::kOtherOwner) {
      DebugLog().LogNarrow(
          "AEFX: another editor process (%u) owns the link",
          static_cast<unsigned>(__atomic_load_n(&ThePluginLink().view->dwPlugInPid, __ATOMIC_ACQUIRE)));
      return false;
    }
    return true;
  }
  bool OwnsLink() noexcept override {
    PluginLink& link = ThePluginLink();
    return link.view == nullptr || __atomic_load_n(&link.view->dwPlugInPid, __ATOMIC_ACQUIRE) == 0 ||
           plugin::OwnsLink(link, OwnPid());
  }
  void ReleaseLink() noexcept override { plugin::ReleaseLink(ThePluginLink(), OwnPid()); }
  void TellAnotherEditorLinked() noexcept override {
    ShowPluginMessage(kMsgOtherEditorLinked, kMsgOtherEditorLinkedFlags);
  }

  bool TransportDisplaysHooked() noexcept override { return plugin::TransportDisplaysHooked(); }
  void HookTransportDisplays() noexcept override { plugin::HookTransportDisplays(); }
  void UnhookTransportDisplays() noexcept override { plugin::UnhookTransportDisplays(); }
  void ParseTransportDisplays() noexcept override { plugin::ParseTransportDisplays(); }

  // GUI thread, plug-in lock held: the link mutex with the follower's bounded wait; a peer that
  // keeps it leaves the table as it was (the next map rebuilds it).
  void ResetMeasureTable() noexcept override {
    PluginLink& link = ThePluginLink();
    if (!link.Attached()) return;
    if (!link.sys->LockMutexFor(kFollowerMutexWaitMs)) {
      DebugLog().LogNarrow("AEFX::~AEFX() link mutex busy: measure table kept");
      return;
    }
    q3t::ResetMeasureTable(*link.sys, ProcessMusicalTime());  // re-enters the mutex
    link.sys->UnlockMutex();
  }

  void WatchScore(const uint16_t (&path)[kPathUnits]) noexcept override { plugin::WatchScore(path); }
  void StopScoreWatcher() noexcept override { plugin::StopScoreWatcher(); }

  // Audio thread: the panel's location, then the block into the ring (capture/hand_off.h).
  void HandOffBlock(Q3TVST& fx, float** inputs, int32_t frames) noexcept override {
    ThePluginState().nLastBlockFrames = static_cast<uint32_t>(frames);
    // Added as unsigned words, where a carry past 32 bits wraps instead of being a signed
    // overflow: songPos 48000 with leadInOffset 512 gives 48512.
    const uint32_t pos = static_cast<uint32_t>(fx.songPos.load(std::memory_order_relaxed)) +
                         fx.leadInOffset.load(std::memory_order_relaxed);
    PostPanelLocation(fx, static_cast<int32_t>(pos), 0);
    if (frames <= 0 || inputs == nullptr) return;
    plugin::HandOffBlock(ThePluginLink(), fx, inputs[0], inputs[1], static_cast<uint32_t>(frames));
  }

  // A failed allocation gives null, as MakeEditor's contract allows; a plain new would throw out
  // of a noexcept function and end the process.
  vst2::AEffEditor* MakeEditor(Q3TVST& fx) noexcept override { return new (std::nothrow) ui::CEDITOR(&fx); }
  // The panel is told by a posted message and reads the effect's state itself.
  void ShowBusInPanel(Q3TVST& fx, uint32_t /*bus*/) noexcept override { ui::PanelShowEffectState(fx); }
  // The value is not passed on, so the caller must store it in the instance first, as setParameter
  // and CommitPath do.
  void ShowAutoReloadInPanel(Q3TVST& fx, bool /*reload*/) noexcept override { ui::PanelShowEffectState(fx); }
  void ShowPathInPanel(Q3TVST& fx, const uint16_t (&/*path*/)[kPathUnits]) noexcept override {
    ui::PanelShowEffectState(fx);
  }
  void PostPanelLocation(Q3TVST& fx, int32_t pos, uint32_t flags) noexcept override {
    ui::PanelPostLocation(fx, pos, flags);
  }

  // One rate serves the whole process: whichever instance's setSampleRate ran last decides it.
  void EditorRateChanged(uint32_t rate) noexcept override { ProcessMusicalTime().nEditorRate = rate; }

  int32_t ModuleVendorVersion() noexcept override {
    ProductVersion version;
    // getVendorVersion caches this 0 like any other answer, so a failed read is not tried again.
    if (!ReadProductVersion(static_cast<HMODULE>(ThePluginState().hModule), version)) return 0;
    return VendorVersionOf(version);
  }

  void LogInstance(const wchar_t* format, const void* instance) noexcept override {
    DebugLog().LogWide(format, Address32(instance));
  }
  void LogProcess(const void* instance, int32_t songPos, uint32_t frames,
                  int32_t ringCount) noexcept override {
    // processReplacing logs before it checks its arguments, so a frame count of -1 appears here as
    // 4294967295.
    DebugLog().LogWide(L"AEFX::processReplacing()=0x%08x pos=%d, len=%u  clips=%u", Address32(instance),
                       songPos, frames, static_cast<uint32_t>(ringCount));
  }
};

}  // namespace

EffectEnv& Win32EffectEnv() noexcept {
  // Built on the first call and kept as a single object, so the raw pointer given to SetEffectEnv
  // stays usable between calls.
  static Win32Env env;
  return env;
}

}  // namespace q3t::plugin
