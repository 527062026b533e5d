// Failing Win32 calls of the device module go to the debugger output with the object's name and
// the error code (the device has no log file of its own).
#pragma once

#include <windows.h>

namespace q3t::device {

void LogWin32Failure(const char* call, const wchar_t* object, DWORD error) noexcept;

}  // namespace q3t::device
