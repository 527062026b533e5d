#include "plugin/base/win32/debug_log_win32.h"

#include <windows.h>

#include <cstdio>

namespace q3t::plugin {

namespace {

class Win32DebugLogSys final : public DebugLogSys {
 public:
  constexpr Win32DebugLogSys() noexcept = default;

  uint32_t TickCount() noexcept override { return ::GetTickCount(); }

  uint32_t TempPath(wchar_t* buffer, uint32_t capacity) noexcept override {
    return ::GetTempPathW(capacity, buffer);
  }

  void* OpenFile(const wchar_t* path) noexcept override {
    FILE* file = ::_wfopen(path, L"w");  // text mode: "\n" is written as CR LF
    return file;
  }

  void WriteFile(void* file, const char* text, size_t length) noexcept override {
    std::fwrite(text, 1, length, static_cast<FILE*>(file));
  }

  void FlushFile(void* file) noexcept override { std::fflush(static_cast<FILE*>(file)); }

  void CloseFile(void* file) noexcept override { std::fclose(static_cast<FILE*>(file)); }

  size_t ToMultiByte(const wchar_t* text, size_t length, char* out, size_t capacity) noexcept override {
    if (length == 0 || capacity == 0) return 0;
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), out,
                                        static_cast<int>(capacity), nullptr, nullptr);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
};

// Constant-initialised, so it exists before the log below is constructed.
Win32DebugLogSys g_debugLogSys;
// Constructed at the module's static initialisation: its stamps count from the load.
CDEBUG_LOG g_debugLog(g_debugLogSys);

}  // namespace

CDEBUG_LOG& DebugLog() noexcept { return g_debugLog; }

void LogWin32Failure(const wchar_t* operation, const wchar_t* object, uint32_t error) noexcept {
  g_debugLog.LogWide(L"%ls(%ls) failed, error %u", operation != nullptr ? operation : L"?",
                     object != nullptr ? object : L"", error);
}

void LogLastError(const wchar_t* operation, const wchar_t* object) noexcept {
  const DWORD error = ::GetLastError();
  LogWin32Failure(operation, object, error);
}

}  // namespace q3t::plugin
