// The editor's transport displays: the hooks that parse the position, tempo and time-signature texts
// and start the transport follower. Installed by the first effect instance that finds the
// transport bar; removed when the last instance goes.
#pragma once

namespace q3t::plugin {

// GUI thread, plug-in lock held.
bool TransportDisplaysHooked() noexcept;
void HookTransportDisplays() noexcept;
void UnhookTransportDisplays() noexcept;

}  // namespace q3t::plugin
