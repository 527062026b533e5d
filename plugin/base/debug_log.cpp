#include "plugin/base/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace q3t::plugin {

namespace {
constexpr size_t kMessageChars = 1024;
}

int FormatDebugStamp(uint32_t elapsedMs, char (&out)[32]) noexcept {
  const uint32_t ms = elapsedMs % 1000u;
  const uint32_t totalSeconds = elapsedMs / 1000u;
  const uint32_t seconds = totalSeconds % 60u;
  const uint32_t minutes = (totalSeconds / 60u) % 60u;
  const uint32_t hours = totalSeconds / 3600u;
  return std::snprintf(out, sizeof out, "\n%u:%02u:%02u.%03u ", hours, minutes, seconds, ms);
}

CDEBUG_LOG::CDEBUG_LOG(DebugLogSys& sys) noexcept : sys_(sys), baseTick_(sys.TickCount()) {}

CDEBUG_LOG::~CDEBUG_LOG() { stopDebugLog(); }

void CDEBUG_LOG::WriteStamp() noexcept {
  char stamp[32];
  const int n = FormatDebugStamp(sys_.TickCount() - baseTick_, stamp);
  if (n > 0) sys_.WriteFile(file_.load(std::memory_order_relaxed), stamp, static_cast<size_t>(n));
}

void CDEBUG_LOG::WriteWideText(const wchar_t* text, size_t length) noexcept {
  char bytes[kMessageChars * 4];
  const size_t n = sys_.ToMultiByte(text, length, bytes, sizeof bytes);
  if (n > 0) sys_.WriteFile(file_.load(std::memory_order_relaxed), bytes, n);
}

void CDEBUG_LOG::CloseWithStopEntry() noexcept {
  void* file = file_.load(std::memory_order_relaxed);
  if (file == nullptr) return;
  WriteStamp();
  WriteWideText(kDebugLogStopText, std::wcslen(kDebugLogStopText));
  file_.store(nullptr, std::memory_order_release);
  sys_.CloseFile(file);
}

bool CDEBUG_LOG::startDebugLog() noexcept {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CloseWithStopEntry();
  wchar_t path[kTempPathChars + sizeof kDebugLogFileName / sizeof(wchar_t)];
  const uint32_t folder = sys_.TempPath(path, kTempPathChars);
  if (folder == 0 || folder >= kTempPathChars) return false;
  std::wmemcpy(path + folder, kDebugLogFileName, sizeof kDebugLogFileName / sizeof(wchar_t));
  void* file = sys_.OpenFile(path);
  if (file == nullptr) return false;
  file_.store(file, std::memory_order_release);
  WriteStamp();
  WriteWideText(kDebugLogStartText, std::wcslen(kDebugLogStartText));
  return true;
}

void CDEBUG_LOG::stopDebugLog() noexcept {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CloseWithStopEntry();
}

int CDEBUG_LOG::LogWide(const wchar_t* format, ...) noexcept {
  if (!IsOn()) return -1;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (file_.load(std::memory_order_relaxed) == nullptr) return -1;
  wchar_t text[kMessageChars] = {};
  va_list args;
  va_start(args, format);
  const int n = std::vswprintf(text, kMessageChars, format, args);
  va_end(args);
  text[kMessageChars - 1] = L'\0';
  WriteStamp();
  // A message too long for the buffer is written cut at the buffer's end.
  const size_t length = n >= 0 ? static_cast<size_t>(n) : std::wcslen(text);
  WriteWideText(text, length);
  return n >= 0 ? n : static_cast<int>(length);
}

int CDEBUG_LOG::LogNarrow(const char* format, ...) noexcept {
  if (!IsOn()) return -1;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  void* file = file_.load(std::memory_order_relaxed);
  if (file == nullptr) return -1;
  char text[kMessageChars];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  WriteStamp();
  if (n > 0) {
    const size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    sys_.WriteFile(file, text, length);
  }
  return n;
}

void CDEBUG_LOG::FlushDebugLog() noexcept {
  if (!IsOn()) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  void* file = file_.load(std::memory_order_relaxed);
  if (file != nullptr) sys_.FlushFile(file);
}

}  // namespace q3t::plugin
