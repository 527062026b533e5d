// The one-shot hop onto the editor's GUI thread: a worker looks for the editor's transport bar and
// briefly subclasses it so that the next message runs start-up's GUI steps on the GUI thread. The
// steps are the wiring's (plugin/module/): the hop is handed them and never names them.
#pragma once

#include <windows.h>

namespace q3t::plugin {

// One of start-up's steps on the GUI thread.
using GuiStep = void (*)() noexcept;

// Starts the hop's worker: on the GUI thread it runs `first` once and then `periodic` every 250 ms.
// The worker's handle (null when no worker runs) is reaped by the periodic step.
HANDLE StartGuiHop(GuiStep first, GuiStep periodic) noexcept;

// Under the plug-in lock: when the hop's saved window procedure is still set and its bar is still a
// window, puts the procedure back and forgets both (the hop never ran).
void DisarmGuiHop() noexcept;

}  // namespace q3t::plugin
