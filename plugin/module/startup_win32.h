// The plug-in's start-up and teardown inside the loading process (module entry routine), the two
// GUI-thread steps, the product-version reader and the plug-in's message boxes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "plugin/base/startup.h"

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

// The product version of a loaded module's fixed version block; false when it has none.
bool ReadProductVersion(HMODULE module, ProductVersion& out) noexcept;

// Caption (string 115, 64 characters) and text (string `id`, 1024 characters) from `module`'s
// string table in the user's language. False when the text is missing.
bool LoadPluginMessage(HINSTANCE module, uint32_t id, wchar_t (&caption)[kCaptionChars],
                       wchar_t (&text)[kMessageChars]) noexcept;
// Message box with no owner window.
void ShowPluginMessage(uint32_t id, uint32_t flags) noexcept;

// The editor-position lock and the wave-out lock (null while they do not exist).
CRITICAL_SECTION* EditorPositionLock() noexcept;
CRITICAL_SECTION* WaveOutLock() noexcept;

}  // namespace q3t::plugin
