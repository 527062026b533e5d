// The process's debug log and the one way Win32 failures are reported.
#pragma once

#include <cstdint>

#include "plugin/base/debug_log.h"

namespace q3t::plugin {

// The process-wide log, constructed at static initialisation (its stamps count from there).
CDEBUG_LOG& DebugLog() noexcept;

// Logs "<operation>(<object>) failed, error <code>" (no-op while the log is off).
void LogWin32Failure(const wchar_t* operation, const wchar_t* object, uint32_t error) noexcept;
// The same with GetLastError() read first thing.
void LogLastError(const wchar_t* operation, const wchar_t* object) noexcept;

}  // namespace q3t::plugin
