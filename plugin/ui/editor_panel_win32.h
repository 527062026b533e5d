// CEDITOR: the effect's panel (dialog 1004) inside the host's plug-in window. It chooses the bus,
// shows the sync location, names the score file the tempo map comes from and how many tempo
// changes it gave, shows whether the mixer pulls this bus and whether the device runs locked,
// switches rendering mode and opens the settings dialog. Everything the user sets goes through the
// effect's parameters, so the host saves it with its project.
//
// Threads: the host opens, closes and idles the panel on its GUI thread, and the panel's window
// procedure runs there. Other threads reach a panel only by posting to it (PanelWindowOf).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "interfaces/vst2/audioeffect.h"
#include "plugin/base/effect.h"

namespace q3t::plugin::ui {

class CEDITOR final : public vst2::AEffEditor {
 public:
  explicit CEDITOR(Q3TVST* effect) noexcept;
  ~CEDITOR() override;

  bool getRect(vst2::ERect** rect) override;
  bool open(void* parent) override;
  void close() override;

  // The open panel, or null (any thread; only for posting).
  HWND Window() const noexcept { return dialog_.load(std::memory_order_acquire); }

  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void Initialise(HWND dialog);
  void Destroyed(HWND dialog);
  void Command(HWND dialog, int id);
  void Browse(HWND dialog);
  void StorePath(const wchar_t* path);
  void ShowLocation(HWND dialog, int32_t p, uint32_t flags);
  void ShowBusStatus(HWND dialog);
  void ShowBusLights(HWND dialog);
  void ShowLocked(HWND dialog);
  void ShowTempoCount(HWND dialog);
  void ReadEffectState(HWND dialog);
  void DeleteBitmaps();

  vst2::ERect rect_;
  Q3TVST* fx_;
  std::atomic<HWND> dialog_{nullptr};
  HBRUSH background_ = nullptr;
  COLORREF backgroundColour_ = 0;
  HBRUSH pathBrush_ = nullptr;
  COLORREF pathColour_ = 0xC0C0C0;
  HBITMAP busImages_[6] = {};   // per set {idle, active}
  HBITMAP lockImages_[2] = {};  // {unlocked, locked}
  int shownBusImage_ = 0;       // resource id shown in 1029, 0 none
  int32_t lastPosition_ = 0;
  bool locationRetry_ = false;  // the last location could not be shown (link mutex busy)
  int32_t retryPosition_ = -1;
  uint32_t retryFlags_ = 0;
  int labelState_ = 0;          // 0 none yet, 1 seconds, 2 measure
  uint8_t lockedState_ = 0xFF;  // 0 unlocked, 1 locked, 0xFF not shown yet
};

// The panel of an instance (null when it has none or it is closed). Callers hold the plug-in lock
// or own the instance.
HWND PanelWindowOf(Q3TVST& fx) noexcept;

// Posts WM_PANEL_TEMPOCOUNT to every instance's open panel (takes the plug-in lock; never blocks).
void PostTempoCountToPanels() noexcept;

// The effect's panel updates. Any thread: the panel is told by a posted message and reads the
// effect's state itself, so no caller waits for the GUI thread.
void PanelShowEffectState(Q3TVST& fx) noexcept;
void PanelPostLocation(Q3TVST& fx, int32_t songPos, uint32_t flags) noexcept;

// Panel size measuring is done once per process; tests may ask whether it succeeded.
bool PanelSizeKnown() noexcept;

}  // namespace q3t::plugin::ui
