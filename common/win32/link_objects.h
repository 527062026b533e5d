// The link's named kernel objects: create-or-join for the device and the plug-in, RAII owners of
// the handles and the view, and the LinkSys over the real objects.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/link_names.h"
#include "common/link_sys.h"
#include "common/linkblock.h"

namespace q3t {

// Receives every failing Win32 call: the call ("CreateMutexW"), the object's name and GetLastError().
// The plug-in routes it to its debug log; the device passes none.
struct LinkLog {
  void (*pfnLog)(void* context, const char* call, const wchar_t* object, DWORD error) = nullptr;
  void* pContext = nullptr;

  void Failed(const char* call, const wchar_t* object, DWORD error) const noexcept {
    if (pfnLog != nullptr) pfnLog(pContext, call, object, error);
  }
};

// Owns one kernel handle (NULL or INVALID_HANDLE_VALUE mean none).
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE h) noexcept : h_(h) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE Get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() noexcept {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h = nullptr) noexcept {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Owns one mapped view.
class UniqueView {
 public:
  UniqueView() noexcept = default;
  explicit UniqueView(void* p) noexcept : p_(p) {}
  ~UniqueView() { Reset(); }
  UniqueView(UniqueView&& other) noexcept : p_(other.Release()) {}
  UniqueView& operator=(UniqueView&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueView(const UniqueView&) = delete;
  UniqueView& operator=(const UniqueView&) = delete;

  void* Get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void* Release() noexcept {
    void* p = p_;
    p_ = nullptr;
    return p;
  }
  void Reset(void* p = nullptr) noexcept {
    if (p_ != nullptr) ::UnmapViewOfFile(p_);
    p_ = p;
  }

 private:
  void* p_ = nullptr;
};

enum class LinkSide { kDevice, kPlugIn };

inline constexpr DWORD kPlugInMutexWaitMs = 30000;

enum class LinkJoinResult {
  kOk,             // joined or created; the mutex is held (see CreateOrJoinLink)
  kMutexFailed,    // CreateMutexW failed
  kMutexTimeout,   // the plug-in's wait timed out
  kWaitFailed,     // WaitForSingleObject failed
  kEventFailed,    // CreateEventW failed
  kSectionFailed,  // CreateFileMappingW failed
  kMapFailed,      // MapViewOfFile failed
  kLayoutRefused,  // an existing block of another layout version
};

// Everything one side holds of the link. Destruction unmaps and closes (it never releases the mutex:
// whoever holds it releases it).
struct LinkObjects {
  LinkNames names{};
  UniqueHandle hMutex;
  UniqueHandle hDeviceEvent;  // device: made at join; plug-in: empty (the wave-out stream opens it)
  UniqueHandle hPlugInEvent;
  UniqueHandle hSection;
  UniqueView view;
  bool bCreated = false;  // this side made the section (and initialised it)

  LINKBLOCK* Block() const noexcept { return static_cast<LINKBLOCK*>(view.Get()); }
  void Close() noexcept;  // unmaps, then closes every handle
};

struct LinkJoinOptions {
  LinkSide side = LinkSide::kDevice;
  uint32_t generation = 3;
  // The mutex wait: the device waits without limit, the plug-in 30 s; tests may shorten it.
  DWORD mutexWaitMs = INFINITE;
};

inline LinkJoinOptions DeviceJoinOptions(uint32_t generation) noexcept {
  return {LinkSide::kDevice, generation, INFINITE};
}
inline LinkJoinOptions PlugInJoinOptions(uint32_t generation) noexcept {
  return {LinkSide::kPlugIn, generation, kPlugInMutexWaitMs};
}

// Creates or joins the link for one side. On kOk the calling thread holds the link mutex: the device
// settles ownership, the plug-in writes wRenderDetect, then either calls ReleaseMutex(hMutex). On any
// other result `out` holds nothing and the mutex is not held. A new section is initialised with
// GetTickCount() (InitNewLinkBlock). Every failing call is reported through `log`.
LinkJoinResult CreateOrJoinLink(const LinkJoinOptions& options, LinkObjects& out,
                                const LinkLog& log) noexcept;

// The device event for the plug-in's wave-out stream (create or open, auto-reset, clear).
UniqueHandle OpenDeviceEvent(const LinkNames& names, const LinkLog& log) noexcept;

// LinkSys over the real objects. Handles are borrowed: the owner (LinkObjects, or the wave-out stream
// for the plug-in's device event) outlives it. An event handle that is NULL makes its Set/Reset a no-op.
class Win32LinkSys final : public LinkSys {
 public:
  Win32LinkSys(HANDLE hMutex, HANDLE hDeviceEvent, HANDLE hPlugInEvent) noexcept;
  explicit Win32LinkSys(const LinkObjects& objects) noexcept
      : Win32LinkSys(objects.hMutex.Get(), objects.hDeviceEvent.Get(), objects.hPlugInEvent.Get()) {}

  void SetDeviceEventHandle(HANDLE h) noexcept { hDeviceEvent_ = h; }

  uint32_t TickCount() override;
  int64_t PerfCounter() override;
  int64_t PerfFrequency() override;
  void LockMutex() override;
  bool TryLockMutex(uint32_t ms) override;
  void UnlockMutex() override;
  void SetDeviceEvent() override;
  void ResetDeviceEvent() override;
  void SetPlugInEvent() override;
  void ResetPlugInEvent() override;
  void YieldIdle() override;
  ProcessState QueryProcess(uint32_t pid) override;

 private:
  HANDLE hMutex_;
  HANDLE hDeviceEvent_;
  HANDLE hPlugInEvent_;
  int64_t frequency_;
};

}  // namespace q3t
