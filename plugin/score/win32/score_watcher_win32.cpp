#include "plugin/score/win32/score_watcher_win32.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "plugin/base/instances.h"
#include "plugin/base/link_client.h"
#include "plugin/score/score_watcher.h"
#include "plugin/score/win32/score_file_win32.h"
#include "plugin/base/win32/debug_log_win32.h"
#include "plugin/base/win32/link_attach.h"

namespace q3t::plugin {

// The panels' refresh (plugin/ui/editor_panel_win32.cpp); posts only.
namespace ui {
void PostTempoCountToPanels() noexcept;
}

namespace {

constexpr UINT kScoreLoadMessage = 0x8064;  // WM_SCORE_LOAD
constexpr UINT kCollapseMs = kScoreCollapseMs;

using Guard = std::lock_guard<std::recursive_mutex>;

// A load request, shared by the caller and the watcher: whichever lets go last frees it, so a
// caller that stopped waiting never leaves the watcher writing into freed memory.
struct LoadRequest {
  std::atomic<int> refs{2};
  std::atomic<uint32_t> result{0};
  HANDLE done = nullptr;
  wchar_t path[kWatchPathChars] = {};
};

void Release(LoadRequest* request) {
  if (request->refs.fetch_sub(1) == 1) {
    if (request->done != nullptr) CloseHandle(request->done);
    delete request;
  }
}

// Shared the same way: a starter that stopped waiting leaves the record to the thread.
struct StartRecord {
  std::atomic<int> refs{2};
  HANDLE started = nullptr;
};

void Release(StartRecord* start) {
  if (start->refs.fetch_sub(1) == 1) {
    if (start->started != nullptr) CloseHandle(start->started);
    delete start;
  }
}

wchar_t g_watchedPath[kWatchPathChars];  // under the plug-in lock
HANDLE g_thread = nullptr;
DWORD g_threadId = 0;
std::atomic<uint32_t> g_loads{0};

void LogScoreFailure(void*, const wchar_t* call, const wchar_t* path, uint32_t error) {
  LogWin32Failure(call, path, error);
}

struct WatchState {
  wchar_t path[kWatchPathChars] = {};
  HANDLE notification = INVALID_HANDLE_VALUE;
  UINT_PTR timer = 0;
  ScoreStamp stamp{};
  // The last load found the file held by a writer: the check timer keeps running until the file
  // can be read, because the writer letting go changes neither its time nor its size.
  bool held = false;
};

bool FindStamp(const wchar_t* path, ScoreStamp& stamp) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(path, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;  // a folder is no score
  stamp = ScoreStamp{found.ftLastWriteTime.dwLowDateTime, found.ftLastWriteTime.dwHighDateTime,
                     found.nFileSizeLow, found.nFileSizeHigh};
  return true;
}

bool Load(const wchar_t* path, bool& held) {
  held = false;
  PluginLink& link = ThePluginLink();
  if (!link.Attached()) return false;
  Win32ScoreOpener files(&LogScoreFailure, nullptr);
  const bool ok = LoadTempoMap(files, path, *link.sys, *link.view, ProcessMusicalTime());
  held = !ok && files.HeldByAnother();
  g_loads.fetch_add(1);
  return ok;
}

// Whether a writer still holds the file so that a load would fail again (tried without logging:
// this runs every collapse period while a save is in progress).
bool StillHeld(const wchar_t* path) {
  Win32ScoreOpener files;
  return files.Open(path) == nullptr && files.HeldByAnother();
}

void CloseNotification(WatchState& s) {
  if (s.notification != INVALID_HANDLE_VALUE) FindCloseChangeNotification(s.notification);
  s.notification = INVALID_HANDLE_VALUE;
}

void KillCheckTimer(WatchState& s) {
  if (s.timer != 0) KillTimer(nullptr, s.timer);
  s.timer = 0;
}

VOID CALLBACK IgnoreTimer(HWND, UINT, UINT_PTR, DWORD) {}

void ArmCheckTimer(WatchState& s) {
  KillCheckTimer(s);
  s.timer = SetTimer(nullptr, 0, kCollapseMs, &IgnoreTimer);
}

// Loads the watched path; a file a writer held is looked at again after the collapse period.
bool LoadWatched(WatchState& s) {
  const bool ok = Load(s.path, s.held);
  if (s.held) ArmCheckTimer(s);
  return ok;
}

void TakeLoadRequest(WatchState& s, LoadRequest* request) {
  KillCheckTimer(s);
  CloseNotification(s);
  std::memcpy(s.path, request->path, sizeof s.path);
  s.path[kWatchPathChars - 1] = 0;
  if (s.path[0] != 0 && FindStamp(s.path, s.stamp)) {
    wchar_t folder[kWatchPathChars];
    wchar_t* name = nullptr;
    const DWORD n = GetFullPathNameW(s.path, kWatchPathChars, folder, &name);
    if (n > 0 && n < kWatchPathChars && name != nullptr &&
        name - folder < static_cast<ptrdiff_t>(kWatchPathChars) - 1) {
      name[0] = L'.';
      name[1] = 0;
      s.notification =
          FindFirstChangeNotificationW(folder, FALSE,
                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                                           FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
      if (s.notification == INVALID_HANDLE_VALUE) LogLastError(L"FindFirstChangeNotificationW", folder);
    }
  }
  s.held = false;
  request->result = LoadWatched(s) ? 1 : 0;
  SetEvent(request->done);
  Release(request);
}

void CheckWatchedFile(WatchState& s) {
  KillCheckTimer(s);
  ScoreStamp now{};
  if (!FindStamp(s.path, now)) {
    s.held = false;  // gone: a new file is a change of its own
    return;
  }
  if (now == s.stamp && !s.held) return;
  if (s.held && StillHeld(s.path)) {
    ArmCheckTimer(s);  // the map stays cleared until the writer lets go
    return;
  }
  s.stamp = now;
  LoadWatched(s);
  ui::PostTempoCountToPanels();
}

void WatcherBody(HANDLE stop) {
  WatchState s;
  for (;;) {
    HANDLE handles[2] = {stop, s.notification};
    const DWORD count = s.notification != INVALID_HANDLE_VALUE ? 2 : 1;
    const DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    if (count == 2 && r == WAIT_OBJECT_0 + 1) {
      ArmCheckTimer(s);
      if (!FindNextChangeNotification(s.notification)) {
        LogLastError(L"FindNextChangeNotification", s.path);
        CloseNotification(s);
      }
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER && s.timer != 0 && msg.wParam == s.timer) {
        CheckWatchedFile(s);
      } else if (msg.message == kScoreLoadMessage && msg.lParam != 0) {
        TakeLoadRequest(s, reinterpret_cast<LoadRequest*>(msg.lParam));
      }
    }
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;
  }
  KillCheckTimer(s);
  CloseNotification(s);
  // Requests still queued are answered with failure, so their memory is released.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, kScoreLoadMessage, kScoreLoadMessage, PM_REMOVE)) {
    auto* request = reinterpret_cast<LoadRequest*>(msg.lParam);
    if (request == nullptr) continue;
    SetEvent(request->done);
    Release(request);
  }
}

HMODULE OwnModule() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&OwnModule), &self);
  return self;
}

// The thread holds a reference to this module and gives it back as its very last act, so the
// module's code cannot be unmapped under it, and an unload's detach never has to wait for it.
DWORD WINAPI WatcherThread(void* parameter) {
  auto* start = static_cast<StartRecord*>(parameter);
  HMODULE self = OwnModule();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
  HANDLE stop = static_cast<HANDLE>(ScoreWatcherStopEvent());
  SetEvent(start->started);
  Release(start);
  if (stop != nullptr) WatcherBody(stop);
  if (self != nullptr) FreeLibraryAndExitThread(self, 0);
  return 0;
}

// Ends a previous thread (stop event set, bounded wait). True when none is left running.
bool ReapThread(DWORD waitMs) {
  if (g_thread == nullptr) return true;
  if (HANDLE stop = static_cast<HANDLE>(ScoreWatcherStopEvent())) SetEvent(stop);
  if (WaitForSingleObject(g_thread, waitMs) != WAIT_OBJECT_0) {
    LogWin32Failure(L"WaitForSingleObject", L"score watcher thread", WAIT_TIMEOUT);
    return false;
  }
  SetScoreWatcherThread(nullptr);  // closes the handle detach would otherwise wait for
  g_thread = nullptr;
  g_threadId = 0;
  if (HANDLE stop = static_cast<HANDLE>(ScoreWatcherStopEvent())) ResetEvent(stop);
  return true;
}

bool StartThread() {
  if (!ReapThread(kWatcherStopWaitMs)) return false;  // an old thread that would not end
  if (ScoreWatcherStopEvent() == nullptr) return false;
  auto* start = new (std::nothrow) StartRecord;
  if (start == nullptr) return false;
  start->started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread =
      start->started != nullptr ? CreateThread(nullptr, 0, &WatcherThread, start, 0, &id) : nullptr;
  if (thread == nullptr) {
    LogLastError(L"CreateThread", L"score watcher");
    Release(start);
    Release(start);
    return false;
  }
  // The thread sets the event right after making its queue; should it die first, its handle ends
  // the wait.
  HANDLE both[2] = {start->started, thread};
  WaitForMultipleObjects(2, both, FALSE, kWatcherAnswerWaitMs);
  Release(start);
  g_thread = thread;
  g_threadId = id;
  // Detach knows the thread too (it closes the handle after its own bounded wait).
  HANDLE forDetach = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &forDetach, SYNCHRONIZE, FALSE, 0))
    SetScoreWatcherThread(forDetach);
  return true;
}

uint32_t SendLoad(const wchar_t* path) {
  auto* request = new (std::nothrow) LoadRequest;
  if (request == nullptr) return 0;
  request->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::memcpy(request->path, path, sizeof request->path);
  if (request->done == nullptr ||
      !PostThreadMessageW(g_threadId, kScoreLoadMessage, reinterpret_cast<WPARAM>(request->done),
                          reinterpret_cast<LPARAM>(request))) {
    Release(request);
    Release(request);
    return 0;
  }
  HANDLE both[2] = {g_thread, request->done};
  const DWORD r = WaitForMultipleObjects(2, both, FALSE, kWatcherAnswerWaitMs);
  const uint32_t result = r == WAIT_OBJECT_0 + 1 ? request->result.load() : 0;
  if (r == WAIT_TIMEOUT) LogWin32Failure(L"WaitForMultipleObjects", L"score load answer", WAIT_TIMEOUT);
  Release(request);
  return result;
}

}  // namespace

void WatchScore(const uint16_t (&path)[kWatchPathChars]) noexcept {
  wchar_t copy[kWatchPathChars];
  for (uint32_t i = 0; i < kWatchPathChars; ++i) copy[i] = static_cast<wchar_t>(path[i]);
  copy[kWatchPathChars - 1] = 0;
  {
    Guard lock(PluginLock());
    if (std::memcmp(copy, g_watchedPath, sizeof copy) == 0) return;
    std::memcpy(g_watchedPath, copy, sizeof copy);
  }
  // The thread and the answer are waited for with the plug-in lock released: the watcher takes it
  // to post refreshes after a change it found itself.
  const bool fresh = g_thread == nullptr || WaitForSingleObject(g_thread, 0) == WAIT_OBJECT_0;
  if (fresh && StartThread()) {
    SendLoad(copy);
  } else if (!fresh) {
    SendLoad(copy);
  }
  ui::PostTempoCountToPanels();
}

void StopScoreWatcher() noexcept {
  ReapThread(kWatcherStopWaitMs);
  Guard lock(PluginLock());
  std::memset(g_watchedPath, 0, sizeof g_watchedPath);
}

uint32_t ScoreWatcherThreadId() noexcept { return g_thread != nullptr ? g_threadId : 0; }
uint32_t ScoreWatcherLoadCount() noexcept { return g_loads.load(); }

}  // namespace q3t::plugin
