/*
 * Formats a failed call, its object ("-" for null) and the error code into one line for the
 * debugger output.
 */
#include "device/win32/win_log.h"

#include <cwchar>

namespace q3t::device {

void LogWin32Failure(const char* call, const wchar_t* object, DWORD error) noexcept {
  wchar_t line[256];
  std::swprintf(line, sizeof line / sizeof line[0], L"Q3Tavo: %hs failed for %ls: error %lu\n", call,
                object != nullptr ? object : L"-", static_cast<unsigned long>(error));
  OutputDebugStringW(line);
}

}  // namespace q3t::device
