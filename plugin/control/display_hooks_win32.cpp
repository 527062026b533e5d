#include "plugin/control/display_hooks.h"

#include <cstdio>

#include "interfaces/vocaloid/editor_surface.h"
#include "plugin/capture/wave_out_state.h"
#include "plugin/control/display_text.h"
#include "plugin/control/editor_state.h"
#include "plugin/control/editor_windows_win32.h"
#include "plugin/control/follower.h"
#include "plugin/control/gui_hop.h"
#include "plugin/score/musical_time.h"
#include "plugin/startup.h"
#include "plugin/startup_win32.h"
#include "plugin/win32/debug_log_win32.h"
#include "plugin/win32/link_attach.h"
#include "plugin/win32/settings_registry.h"

namespace q3t::plugin {
namespace {

// A command to the editor's own window, sent from its GUI thread (a direct call there). Through
// SendMessageTimeout all the same, so a bar that somehow belongs to another thread cannot hold the
// caller without bound.
constexpr UINT kCommandTimeoutMs = 2000;
constexpr int kDisplayTextChars = 31;

enum Display { kPosition, kTempo, kTimeSig, kDisplayCount };

struct HookedDisplay {
  HWND window;
  WNDPROC previous;  // 0 = not hooked
};

// GUI thread (hooks and unhooks run under the plug-in lock there).
struct EditorWindows {
  HWND hTransportBar;
  HookedDisplay displays[kDisplayCount];
  UINT_PTR timerId;
};
EditorWindows g_windows;
FollowerState g_follower;

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL | SMTO_ABORTIFHUNG, kCommandTimeoutMs,
                      &result);
  return static_cast<LRESULT>(result);
}

void LockPosition() {
  if (CRITICAL_SECTION* lock = EditorPositionLock()) EnterCriticalSection(lock);
}
void UnlockPosition() {
  if (CRITICAL_SECTION* lock = EditorPositionLock()) LeaveCriticalSection(lock);
}

void ParsePosition(const wchar_t* text) {
  EditorPosition& position = TheEditorPosition();
  const PositionUpdate update = PlanPositionUpdate(position, text);
  if (!update.accepted) return;
  // The wave-out device takes its own lock: tell it before taking the editor-position lock.
  if (update.changed) NotePositionChange();
  LockPosition();
  CommitPositionUpdate(position, update);
  UnlockPosition();
}

void ParseTempo(const wchar_t* text) {
  if (const uint32_t tempo = ParseTempoText(text))
    ProcessMusicalTime().nEditorTempo.store(static_cast<int32_t>(tempo), std::memory_order_relaxed);
}

void ParseTimeSig(const wchar_t* text) {
  ProcessMusicalTime().dwEditorTimeSig.store(ParseTimeSigText(text), std::memory_order_relaxed);
}

LRESULT DisplayHook(Display which, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HookedDisplay& d = g_windows.displays[which];
  WNDPROC previous = d.previous;
  if (message == WM_SETTEXT && lParam != 0) {
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    if (which == kPosition) ParsePosition(text);
    if (which == kTempo) ParseTempo(text);
    if (which == kTimeSig) ParseTimeSig(text);
  } else if (message == WM_DESTROY && previous != nullptr) {
    if (SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous)) != 0)
      d.previous = nullptr;
  }
  return previous != nullptr ? CallWindowProcW(previous, window, message, wParam, lParam)
                             : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK PositionHook(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DisplayHook(kPosition, w, m, wp, lp);
}
LRESULT CALLBACK TempoHook(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DisplayHook(kTempo, w, m, wp, lp); }
LRESULT CALLBACK TimeSigHook(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DisplayHook(kTimeSig, w, m, wp, lp);
}

constexpr WNDPROC kHookProcs[kDisplayCount] = {PositionHook, TempoHook, TimeSigHook};
constexpr int kDisplayIds[kDisplayCount] = {editor::kIdPositionDisplay, editor::kIdTempoDisplay,
                                            editor::kIdTimeSigDisplay};

// Hooks the display; ParseDisplay then has the hook parse the value shown.
void HookDisplay(Display which) {
  HWND window = GetDlgItem(g_windows.hTransportBar, kDisplayIds[which]);
  if (window == nullptr) return;
  const LONG_PTR previous =
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(kHookProcs[which]));
  if (previous == 0) {
    LogLastError(L"SetWindowLongPtrW(display)", L"transport bar");
    return;
  }
  g_windows.displays[which] = {window, reinterpret_cast<WNDPROC>(previous)};
}

// Writes the hooked display's text again, so that its hook parses the value shown now.
void ParseDisplay(Display which) {
  HWND window = g_windows.displays[which].window;
  if (window == nullptr || g_windows.displays[which].previous == nullptr) return;
  wchar_t text[kDisplayTextChars + 1] = {};
  GetWindowTextW(window, text, kDisplayTextChars + 1);
  SetWindowTextW(window, text);
}

void UnhookDisplay(Display which) {
  HookedDisplay& d = g_windows.displays[which];
  if (d.window == nullptr || d.previous == nullptr) return;
  if (SetWindowLongPtrW(d.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(d.previous)) != 0)
    d.previous = nullptr;
}

class Win32Follower final : public FollowerSys {
 public:
  bool SeekEditor(uint32_t ticks) override { return plugin::SeekEditor(ticks); }
  void PlayEditor() override { plugin::PlayEditor(); }
  void StopEditor() override { plugin::StopEditor(); }
  uint32_t PlayWaitMs() override { return ReadEditorPlayWait(ThePluginState().host.nGeneration); }
  void LockEditorPosition() override { LockPosition(); }
  void UnlockEditorPosition() override { UnlockPosition(); }
  void PauseBeforeRetry() override { SwitchToThread(); }
  void Log(const char* line) override { DebugLog().LogNarrow("%s", line); }
};

VOID CALLBACK FollowerTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  static Win32Follower sys;
  // A timer whose displays were unhooked from another thread (where KillTimer cannot reach a
  // window-less timer of this one) ends itself here.
  if (g_windows.hTransportBar == nullptr || id != g_windows.timerId) {
    KillTimer(nullptr, id);
    return;
  }
  // The tick waits for the link mutex boundedly and is skipped when it cannot have it.
  FollowerContext context{ThePluginLink(),
                          ThePluginSettings(),
                          ProcessMusicalTime(),
                          TheWaveOutShared(),
                          TheEditorPosition(),
                          TheEditorShared(),
                          sys};
  FollowerTimerTick(g_follower, context, GetTickCount());
}

void SendCommand(int id) {
  HWND bar = g_windows.hTransportBar;
  if (bar == nullptr) return;
  Send(bar, WM_COMMAND, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(GetDlgItem(bar, id)));
}

}  // namespace

bool TransportDisplaysHooked() noexcept { return g_windows.hTransportBar != nullptr; }
HWND TransportBarWindow() noexcept { return g_windows.hTransportBar; }

void HookTransportDisplays() noexcept {
  g_follower = FollowerState{};
  g_windows = EditorWindows{};
  MusicalTimeState& musical = ProcessMusicalTime();
  musical.nEditorTempo.store(static_cast<int32_t>(kInitialEditorTempo), std::memory_order_relaxed);
  g_windows.hTransportBar = FindTransportBar(GetCurrentThreadId());
  // No bar: no hooks and no follower; the next effect construction tries again.
  if (g_windows.hTransportBar == nullptr) return;

  g_windows.timerId = SetTimer(nullptr, 0, kFollowerPeriodMs, FollowerTimerProc);
  if (g_windows.timerId == 0) LogLastError(L"SetTimer(follower)", L"transport bar");
  HookDisplay(kPosition);
  if (GetDlgItem(g_windows.hTransportBar, editor::kIdTempoDisplay) != nullptr) {
    musical.nEditorTempo.store(static_cast<int32_t>(kInitialEditorTempo), std::memory_order_relaxed);
    HookDisplay(kTempo);
  }
  if (GetDlgItem(g_windows.hTransportBar, editor::kIdTimeSigDisplay) != nullptr) {
    musical.dwEditorTimeSig.store(kDefaultTimeSig, std::memory_order_relaxed);
    HookDisplay(kTimeSig);
    PluginLink& link = ThePluginLink();
    // The measure table is guarded by the link mutex: a bounded wait, and when a hung peer keeps the
    // mutex the table stays as it was (a score loaded later rebuilds it).
    if (link.sys != nullptr) {
      if (link.sys->LockMutexFor(kFollowerMutexWaitMs)) {
        ResetMeasureTable(*link.sys, musical);  // re-enters the mutex
        link.sys->UnlockMutex();
      } else {
        DebugLog().LogNarrow("HookTransportDisplays() link mutex busy: measure table kept");
      }
    }
  }
}

void ParseTransportDisplays() noexcept {
  if (g_windows.hTransportBar == nullptr) return;
  ParseDisplay(kPosition);
  ParseDisplay(kTempo);
  ParseDisplay(kTimeSig);
}

void UnhookTransportDisplays() noexcept {
  UnhookDisplay(kTimeSig);
  UnhookDisplay(kTempo);
  UnhookDisplay(kPosition);
  if (g_windows.timerId != 0) {
    KillTimer(nullptr, g_windows.timerId);
    g_windows.timerId = 0;
  }
  g_windows.hTransportBar = nullptr;
  DisarmGuiHop();
}

bool SeekEditor(uint32_t ticks) noexcept {
  HWND bar = g_windows.hTransportBar;
  HWND display = bar != nullptr ? GetDlgItem(bar, editor::kIdPositionDisplay) : nullptr;
  if (display == nullptr) return false;
  RECT client{};
  GetClientRect(display, &client);
  POINT centre{client.right / 2, client.bottom / 2};
  MapWindowPoints(display, bar, &centre, 1);
  // The double-click opens the editor's in-place position editor.
  Send(bar, WM_LBUTTONDBLCLK, 0, MAKELPARAM(centre.x, centre.y));
  HWND edit = FindWindowExW(bar, nullptr, editor::kPositionEditClass, nullptr);
  if (edit == nullptr || GetDlgCtrlID(edit) != editor::kIdPositionEdit) return false;
  wchar_t text[32];
  std::swprintf(text, 32, L"1:1:%u", ticks / kTicksPerEditorTick);
  Send(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  Send(edit, WM_CHAR, L'0', 0);
  Send(bar, WM_COMMAND, MAKEWPARAM(editor::kIdPositionEdit, editor::kPositionEditConfirm),
       reinterpret_cast<LPARAM>(edit));
  return true;
}

void PlayEditor() noexcept { SendCommand(editor::kIdPlay); }
void StopEditor() noexcept { SendCommand(editor::kIdStop); }

}  // namespace q3t::plugin
