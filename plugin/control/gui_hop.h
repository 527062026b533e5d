// The one-shot hop onto the editor's GUI thread: a worker looks for the editor's transport bar and
// briefly subclasses it so that the next message runs start-up's GUI steps on the GUI thread.
#pragma once

#include <windows.h>

namespace q3t::plugin {

// Starts the hop's worker; its handle (null when no worker runs) is reaped by PeriodicGuiStep.
HANDLE StartGuiHop() noexcept;

// Under the plug-in lock: when the hop's saved window procedure is still set and its bar is still a
// window, puts the procedure back and forgets both (the hop never ran).
void DisarmGuiHop() noexcept;

}  // namespace q3t::plugin
