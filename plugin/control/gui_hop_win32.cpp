#include "plugin/control/gui_hop.h"

#include <mutex>

#include "plugin/control/editor_windows_win32.h"
#include "plugin/base/instances.h"
#include "plugin/base/startup.h"
#include "plugin/base/win32/debug_log_win32.h"

namespace q3t::plugin {
namespace {

constexpr UINT kPeriodicStepMs = 250;

// Guarded by the plug-in lock.
struct GuiHopState {
  bool armed = false;
  HWND bar = nullptr;
  LONG_PTR savedProc = 0;
};
GuiHopState g_hop;

// Set before the worker starts, read on the GUI thread.
GuiStep g_firstStep = nullptr;
GuiStep g_periodicStep = nullptr;

class RealHopClock final : public HopClock {
 public:
  uint32_t TickCount() override { return GetTickCount(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

VOID CALLBACK PeriodicStepProc(HWND, UINT, UINT_PTR, DWORD) { g_periodicStep(); }

// Installed on the transport bar for one message: the first one that arrives runs on the editor's
// GUI thread, which is what the hop is for.
LRESULT CALLBACK HopProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LONG_PTR saved = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(PluginLock());
    saved = g_hop.savedProc;
    if (message == WM_NULL && g_hop.armed) {
      SetWindowLongPtrW(window, GWLP_WNDPROC, g_hop.savedProc);
      g_hop = GuiHopState{};
      PluginState& state = ThePluginState();
      state.guiTimer = SetTimer(nullptr, 0, kPeriodicStepMs, PeriodicStepProc);
      if (state.guiTimer == 0) LogLastError(L"SetTimer(periodic step)", state.host.szProduct);
      g_firstStep();
      // The hop's own WM_NULL ends here.
      saved = 0;
    }
  }
  return saved != 0 ? CallWindowProcW(reinterpret_cast<WNDPROC>(saved), window, message, wParam, lParam)
                    : DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI HopThread(LPVOID) {
  RealHopClock clock;
  const uint32_t start = clock.TickCount();
  HWND bar = reinterpret_cast<HWND>(
      HopSearch(Win32EditorWindows(), clock, start, ThePluginState().host.szTitlePrefix));
  if (bar == nullptr) return 0;  // gave up after 30 s
  // Held over the read, the record and the swap, so HopProc and DisarmGuiHop see either no hop or
  // a complete one.
  std::lock_guard<std::recursive_mutex> lock(PluginLock());
  const LONG_PTR saved = GetWindowLongPtrW(bar, GWLP_WNDPROC);
  if (saved != 0) {
    g_hop.savedProc = saved;
    g_hop.bar = bar;
    g_hop.armed = true;
    SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HopProc));
  }
  PostMessageW(bar, WM_NULL, 0, 0);
  return 0;
}

}  // namespace

HANDLE StartGuiHop(GuiStep first, GuiStep periodic) noexcept {
  g_firstStep = first;
  g_periodicStep = periodic;
  HANDLE thread = CreateThread(nullptr, 0, HopThread, nullptr, 0, nullptr);
  if (thread == nullptr) LogLastError(L"CreateThread(GUI hop)", ThePluginState().host.szProduct);
  return thread;
}

void DisarmGuiHop() noexcept {
  std::lock_guard<std::recursive_mutex> lock(PluginLock());
  if (g_hop.savedProc != 0 && g_hop.bar != nullptr && IsWindow(g_hop.bar)) {
    SetWindowLongPtrW(g_hop.bar, GWLP_WNDPROC, g_hop.savedProc);
    g_hop = GuiHopState{};
  }
}

}  // namespace q3t::plugin
