// The plug-in's process-wide Win32 services that every layer may use: the product version of a loaded
// module, the plug-in's message boxes, and the two locks that start-up makes (the editor-position lock
// and the wave-out lock). Start-up (plugin/module/startup_win32.cpp) makes and deletes the locks.
#pragma once

#include <windows.h>

#include <cstdint>

#include "plugin/base/startup.h"

namespace q3t::plugin {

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

// Start-up's side. The editor-position lock exists while the plug-in state's bInitialised is set:
// made before it is set, deleted (when it is set) before the state is cleared. The wave-out lock is
// made only in the editor; deleting one that was not made does nothing.
void MakeEditorPositionLock() noexcept;
void DeleteEditorPositionLock() noexcept;
void MakeWaveOutLock() noexcept;
void DeleteWaveOutLock() noexcept;

}  // namespace q3t::plugin
