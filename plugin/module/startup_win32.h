// The plug-in's start-up and teardown inside the loading process (module entry routine) and the two
// GUI-thread steps. The product-version reader, the message boxes and the locks start-up makes are in
// the shared base (plugin/base/win32/process_win32.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "plugin/base/startup.h"
#include "plugin/base/win32/process_win32.h"

namespace q3t::plugin {

// Module entry routine, process attach: false makes the loader refuse the module. A failed attach
// leaves nothing behind (the link is detached again).
bool ProcessAttach(HINSTANCE module) noexcept;
// Process detach: undoes a successful attach in reverse.
void ProcessDetach() noexcept;

bool PluginStartup(HINSTANCE module) noexcept;
void PluginShutdown() noexcept;

// On the editor's GUI thread, called by the GUI hop: once, then every 250 ms.
void FirstGuiStep() noexcept;
void PeriodicGuiStep() noexcept;

}  // namespace q3t::plugin
