// The editor as the device's panel application: bring a running editor to the front, or start it.
#pragma once

#include <windows.h>

namespace q3t::device {

inline constexpr UINT kTitleQueryTimeoutMs = 200;

// True when top-level window `hwnd` is the editor's main frame: its title begins with `titlePrefix`
// (18 characters), and its class is one of the editor's or it holds the editor's MDI children.
bool IsEditorMainFrame(HWND hwnd, const wchar_t* titlePrefix) noexcept;

// Brings the first editor main frame to the foreground; without one starts `exePath` (nothing
// when it is empty). Failures are not reported.
// An editor this module started that has not ended yet counts as found (its frame may not be up).
void LaunchEditor(const wchar_t* titlePrefix, const wchar_t* exePath) noexcept;
// Module unload: the handle of the editor last started is closed (the editor runs on).
void ForgetLaunchedEditor() noexcept;

}  // namespace q3t::device
