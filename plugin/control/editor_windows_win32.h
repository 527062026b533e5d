// The window search of editor_windows.h over the real window manager, for this process's editor
// (title prefix from start-up's host identity).
#pragma once

#include <windows.h>

#include "plugin/control/editor_windows.h"

namespace q3t::plugin {

// Any thread. Texts are read with SendMessageTimeout, so a hung window only costs its time-out.
EditorWindowSys& Win32EditorWindows() noexcept;

HWND FindEditorFrame(DWORD threadId) noexcept;
HWND FindTransportBar(DWORD threadId) noexcept;

}  // namespace q3t::plugin
