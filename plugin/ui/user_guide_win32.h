// The user guide the installer puts beside the device modules (it records each module's path in
// the ReWire library's registry key), and the settings dialog's web buttons, which open it: no web
// address that may not exist. GUI thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace q3t::plugin::ui {

// key\deviceSubkey's device path (32-bit view, where the 32-bit modules beside the guide are
// registered), then the guide in that module's folder. False, with `out` empty, when the value is
// missing or not text, or no plain file of that name is there.
bool FindUserGuideBeside(HKEY key, const wchar_t* deviceSubkey, wchar_t (&out)[260]) noexcept;

// The guide installed for editor generation `generation` (HKLM, the device's key of that generation).
bool FindInstalledUserGuide(uint32_t generation, wchar_t (&out)[260]) noexcept;

// Opens the installed guide with its registered program; when it is not installed, says so in a
// message box owned by `owner` (texts from `strings`).
void OpenInstalledUserGuide(HWND owner, uint32_t generation, HINSTANCE strings) noexcept;

}  // namespace q3t::plugin::ui
