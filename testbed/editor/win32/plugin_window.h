// The simulated editor's plug-in windows: an effect's own window opened as a VST 2 host opens it
// (effEditGetRect for the size, a window of that client size, effEditOpen with it as parent,
// effEditIdle from a timer while it is shown, effEditClose before it goes). GUI thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "testbed/editor/win32/vst2_host_abi.h"

namespace q3t::testbed {

struct PluginWindow {
  HWND window = nullptr;
  vst::AEffect* effect = nullptr;
  bool editorOpen = false;
};

// Opens instance `effect`'s window (titled `title`) at (x, y), owned by `owner`. Null when the
// effect has no editor or refuses to open (the reason in `error`).
std::unique_ptr<PluginWindow> OpenPluginWindow(HINSTANCE instance, HWND owner, vst::AEffect* effect,
                                               const std::wstring& title, int x, int y, std::wstring& error);
// effEditClose, then the window goes. Safe with null.
void ClosePluginWindow(std::unique_ptr<PluginWindow>& window);

// Writes the window's client area, as the screen shows it, to a 24-bit BMP file.
bool SavePluginWindowShot(const PluginWindow& window, const std::wstring& path);

}  // namespace q3t::testbed
