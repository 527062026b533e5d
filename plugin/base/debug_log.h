// The plug-in's diagnostic log (`CDEBUG_LOG`): one process-wide object, written only while its
// setting is on. Entries are "\n<h>:<mm>:<ss>.<mmm> " stamps counted from the object's creation,
// followed by the formatted message. The lock is re-entrant and innermost: nothing else is taken
// while it is held.
//
// Portable: time, the temporary folder and the file reach the log through DebugLogSys. The Win32
// shell (plugin/base/win32/debug_log_win32.h) provides the process's instance.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace q3t::plugin {

inline constexpr wchar_t kDebugLogFileName[] = L"Q3Tavo.log";
inline constexpr uint32_t kTempPathChars = 248;  // the folder must fit with room to spare

inline constexpr wchar_t kDebugLogStartText[] = L"CDEBUG_LOG::startDebugLog()\n";
inline constexpr wchar_t kDebugLogStopText[] = L"CDEBUG_LOG::stopDebugLog()\n";

class DebugLogSys {
 public:
  virtual ~DebugLogSys() = default;
  virtual uint32_t TickCount() noexcept = 0;  // GetTickCount
  // GetTempPathW(capacity, buffer): the length written (without terminator), 0 on failure, or the
  // size needed when the buffer is too small.
  virtual uint32_t TempPath(wchar_t* buffer, uint32_t capacity) noexcept = 0;
  // Creates or truncates the file for text writing; null when it cannot be opened.
  virtual void* OpenFile(const wchar_t* path) noexcept = 0;
  // Writes narrow text; a "\n" becomes the system's line end.
  virtual void WriteFile(void* file, const char* text, size_t length) noexcept = 0;
  virtual void FlushFile(void* file) noexcept = 0;
  virtual void CloseFile(void* file) noexcept = 0;
  // Converts wide text to the process's multibyte code page; returns the bytes written to `out`.
  virtual size_t ToMultiByte(const wchar_t* text, size_t length, char* out, size_t capacity) noexcept = 0;
};

class CDEBUG_LOG {
 public:
  // The base tick is taken here: stamps count from the object's creation (the plug-in's load).
  explicit CDEBUG_LOG(DebugLogSys& sys) noexcept;
  ~CDEBUG_LOG();  // as stopDebugLog
  CDEBUG_LOG(const CDEBUG_LOG&) = delete;
  CDEBUG_LOG& operator=(const CDEBUG_LOG&) = delete;

  // (Re)starts the log: an open file is closed with the stop entry, a new empty one is begun with
  // the start entry. False when there is no usable temporary folder or the file cannot be opened.
  bool startDebugLog() noexcept;
  void stopDebugLog() noexcept;
  // The formatter's character count, or -1 while logging is off (tested without the lock). Up to
  // eight 32-bit arguments.
  int LogWide(const wchar_t* format, ...) noexcept;
  int LogNarrow(const char* format, ...) noexcept;
  void FlushDebugLog() noexcept;
  bool IsOn() const noexcept { return file_.load(std::memory_order_acquire) != nullptr; }

  uint32_t BaseTick() const noexcept { return baseTick_; }

 private:
  void WriteStamp() noexcept;                                       // lock held
  void WriteWideText(const wchar_t* text, size_t length) noexcept;  // lock held
  void CloseWithStopEntry() noexcept;                               // lock held

  DebugLogSys& sys_;
  std::recursive_mutex lock_;
  std::atomic<void*> file_{nullptr};
  uint32_t baseTick_;
};

// "\n%u:%02u:%02u.%03u " for `elapsedMs`; returns the characters written (buffer of 32).
int FormatDebugStamp(uint32_t elapsedMs, char (&out)[32]) noexcept;

}  // namespace q3t::plugin
