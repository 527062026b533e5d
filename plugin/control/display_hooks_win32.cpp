#include "plugin/control/display_hooks.h"

#include <windows.h>

#include "plugin/control/gui_hop.h"
#include "plugin/startup.h"

namespace q3t::plugin {
namespace {

HWND g_transportBar = nullptr;  // plug-in lock

// The window search (main frame, control bars, floating frames) is not part of this build, so no
// transport bar is ever found.
HWND FindTransportBar(DWORD /*threadId*/) noexcept { return nullptr; }

}  // namespace

bool TransportDisplaysHooked() noexcept { return g_transportBar != nullptr; }

void HookTransportDisplays() noexcept {
  ThePluginState().nEditorTempo = kInitialEditorTempo;
  g_transportBar = FindTransportBar(GetCurrentThreadId());
  // No bar: no hooks and no follower; the next effect construction tries again.
}

void UnhookTransportDisplays() noexcept {
  g_transportBar = nullptr;
  DisarmGuiHop();
}

}  // namespace q3t::plugin
