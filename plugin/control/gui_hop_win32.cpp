#include "plugin/control/gui_hop.h"

#include <mutex>

#include "plugin/instances.h"

namespace q3t::plugin {
namespace {

// Guarded by the plug-in lock.
struct GuiHopState {
  bool armed = false;
  HWND bar = nullptr;
  LONG_PTR savedProc = 0;
};
GuiHopState g_hop;

}  // namespace

// The search for the editor's main frame and transport bar is not part of this build: with no bar
// to subclass there is no hop, exactly as when the search gives up, and no worker is left to reap.
HANDLE StartGuiHop() noexcept { return nullptr; }

void DisarmGuiHop() noexcept {
  std::lock_guard<std::recursive_mutex> lock(PluginLock());
  if (g_hop.savedProc != 0 && g_hop.bar != nullptr && IsWindow(g_hop.bar)) {
    SetWindowLongPtrW(g_hop.bar, GWLP_WNDPROC, g_hop.savedProc);
    g_hop = GuiHopState{};
  }
}

}  // namespace q3t::plugin
