// The settings dialog (templates 108 and 118): the transport options, the precursor time, the
// rendering detection, the hidden debug-log switch, the version and the installed user guide. One per
// process, modal to the panel that opened it. GUI thread only.
#pragma once

#include <windows.h>

namespace q3t::plugin::ui {

// The open dialog, or null.
HWND SettingsDialogWindow() noexcept;

// From a panel's settings button: brings an open, visible dialog to the front; otherwise runs the
// dialog modally, owned by `panel`. IDOK after saving, IDCANCEL otherwise (0 when only activated).
INT_PTR OpenSettingsDialog(HWND panel) noexcept;

}  // namespace q3t::plugin::ui
