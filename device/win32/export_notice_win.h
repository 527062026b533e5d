// The export notice's own thread and window in the DAW's process: it takes the notice the drive
// left in DriveState::sExport, writes it to the debug log, keeps it for q3t-linkmon (HKCU) and shows
// it in a message box in the user's language. The audio thread only sets its event.
#pragma once

#include <windows.h>

#include <cstdint>

#include "device/core/export_notice.h"

namespace q3t::device {

inline constexpr UINT kExportNoticeStyle = MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST;

// Starts the notice thread for a link just opened (generation `generation`, strings of `module`).
// False (logged) when it cannot start: the link works on without notices.
bool StartExportNotices(HINSTANCE module, uint32_t generation, const ExportWatch* watch) noexcept;

// Audio thread: a notice is pending. One SetEvent; never waits.
void SignalExportNotice() noexcept;

// The link closes: the thread ends, at once or, when a notice is shown, once the user has closed it
// (it holds a reference to the module until then). Never waits, so also safe at process detach.
void StopExportNotices(bool detach) noexcept;

// The notice's text for `record` from `module`'s string table (the fallback text when the string
// cannot be loaded), filled in. Used by the thread; exposed for the tests.
void ExportNoticeText(HINSTANCE module, const ExportNoticeRecord& record, wchar_t* out,
                      size_t outChars) noexcept;

// The stored copy of the last notice of `generation`; false when there is none.
bool ReadLastExportNotice(uint32_t generation, ExportNoticeRecord& out) noexcept;

}  // namespace q3t::device
