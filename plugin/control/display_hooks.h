// The editor's transport displays: the hooks that parse the position, tempo and time-signature texts
// and start the transport follower. Installed by the first effect instance that finds the
// transport bar; removed when the last instance goes.
#pragma once

#include <windows.h>

#include <cstdint>

namespace q3t::plugin {

// GUI thread, plug-in lock held.
bool TransportDisplaysHooked() noexcept;
void HookTransportDisplays() noexcept;
void UnhookTransportDisplays() noexcept;
// GUI thread, without the plug-in lock: writes each hooked display's text again, so that the hooks
// parse what they show now (the position's parse takes the wave-out lock).
void ParseTransportDisplays() noexcept;

// The transport bar the displays were hooked on (null while not hooked). GUI thread.
HWND TransportBarWindow() noexcept;

// Editor commands, on the GUI thread, to the hooked transport bar. SeekEditor: false when the bar,
// its position display 1256 or the in-place edit 1043 is missing.
bool SeekEditor(uint32_t ticks15360) noexcept;
void PlayEditor() noexcept;
void StopEditor() noexcept;

}  // namespace q3t::plugin
