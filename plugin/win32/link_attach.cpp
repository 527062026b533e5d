#include "plugin/win32/link_attach.h"

#include <windows.h>

#include <optional>

#include "common/win32/link_objects.h"
#include "plugin/win32/debug_log_win32.h"

namespace q3t::plugin {

namespace {

// What the Win32 side holds besides the portable PluginLink.
struct Win32Link {
  LinkObjects objects;
  std::optional<Win32LinkSys> sys;
  UniqueHandle completionStop;
  UniqueHandle scoreWatcherStop;
  UniqueHandle scoreWatcherThread;
  const PluginSettings* settings = nullptr;
  void (*cleanup)() noexcept = nullptr;
};

PluginLink g_link;
Win32Link g_win32;

void LogLinkFailure(void*, const char* call, const wchar_t* object, DWORD error) {
  wchar_t wideCall[64];
  size_t i = 0;
  // Keeps at most 63 characters and a terminator; a null call gives an empty name. The cast to
  // unsigned char stops bytes above 127 from being sign-extended.
  for (; call != nullptr && call[i] != '\0' && i + 1 < sizeof wideCall / sizeof wideCall[0]; ++i) {
    wideCall[i] = static_cast<unsigned char>(call[i]);
  }
  wideCall[i] = L'\0';
  LogWin32Failure(wideCall, object, error);
}

constexpr LinkLog kLinkLog{&LogLinkFailure, nullptr};

}  // namespace

const LinkLog& PluginLinkLog() noexcept { return kLinkLog; }

namespace {

constexpr DWORD kScoreWatcherDetachWaitMs = 2000;
constexpr wchar_t kCompletionStopName[] = L"completion thread stop event";
constexpr wchar_t kScoreWatcherStopName[] = L"score watcher stop event";

UniqueHandle MakeStopEvent(const wchar_t* what) noexcept {
  // Manual reset and initially unsignalled: once set, the event stays set, so a thread that starts
  // waiting late still sees the stop.
  HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (h == nullptr) LogLastError(L"CreateEventW", what);
  return UniqueHandle(h);
}

}  // namespace

PluginLink& ThePluginLink() noexcept { return g_link; }

bool LinkAttach(const PluginSettings& settings) noexcept {
  // One unit larger than the size passed and zeroed, so it is terminated even if the name is cut.
  // If the call fails, the generation is derived from an empty path.
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0) LogLastError(L"GetModuleFileNameW", L"host executable");
  return LinkAttachGeneration(settings, GenerationFromExecutablePath(path));
}

bool LinkAttachGeneration(const PluginSettings& settings, uint32_t generation,
                          uint32_t mutexWaitMs) noexcept {
  g_link.generation = generation;
  BuildLinkNames(generation, g_link.names);
  g_win32.settings = &settings;

  LinkJoinOptions options = PlugInJoinOptions(generation);
  options.mutexWaitMs = mutexWaitMs;
  const LinkJoinResult joined = CreateOrJoinLink(options, g_win32.objects, kLinkLog);
  if (joined != LinkJoinResult::kOk) {
    if (joined == LinkJoinResult::kMutexTimeout) {
      LogWin32Failure(L"WaitForSingleObject", g_link.names.szMutex, WAIT_TIMEOUT);
    } else if (joined == LinkJoinResult::kLayoutRefused) {
      DebugLog().LogWide(L"LinkAttach: %ls has another layout version", g_link.names.szBlock);
    }
    LinkDetach();
    return false;
  }
  // The mutex is held from here to the end.
  LARGE_INTEGER frequency{};
  ::QueryPerformanceFrequency(&frequency);
  g_link.counterFrequency = frequency.QuadPart;

  g_win32.completionStop = MakeStopEvent(kCompletionStopName);
  if (g_win32.completionStop) g_win32.scoreWatcherStop = MakeStopEvent(kScoreWatcherStopName);
  if (!g_win32.completionStop || !g_win32.scoreWatcherStop) {
    ::ReleaseMutex(g_win32.objects.hMutex.Get());
    LinkDetach();
    return false;
  }

  g_win32.sys.emplace(g_win32.objects);
  g_link.sys = &*g_win32.sys;
  g_link.view = g_win32.objects.Block();
  g_link.bDeviceEventOpen = false;
  if (!ReserveTempoCache(g_link))
    LogWin32Failure(L"TempoCache::Reserve", g_link.names.szBlock, ERROR_OUTOFMEMORY);
  WriteRenderDetect(g_link, settings);

  if (!::ReleaseMutex(g_win32.objects.hMutex.Get())) LogLastError(L"ReleaseMutex", g_link.names.szMutex);
  return true;
}

void LinkDetach() noexcept {
  // The events are signalled first, then the watcher is awaited, and only afterwards are the
  // events closed; closing them earlier would pull them from under a thread still waiting on them.
  if (g_win32.completionStop) ::SetEvent(g_win32.completionStop.Get());
  if (g_win32.scoreWatcherStop) ::SetEvent(g_win32.scoreWatcherStop.Get());
  if (g_win32.scoreWatcherThread) {
    // Bounded: the watcher holds a reference to this module, so an unload cannot reach here while
    // it runs, and at process exit it has already ended; a limit keeps the loader lock from ever
    // being held for good.
    if (::WaitForSingleObject(g_win32.scoreWatcherThread.Get(), kScoreWatcherDetachWaitMs) != WAIT_OBJECT_0)
      LogWin32Failure(L"WaitForSingleObject", L"score watcher thread", WAIT_TIMEOUT);
    g_win32.scoreWatcherThread.Reset();
  }
  g_win32.completionStop.Reset();
  g_win32.scoreWatcherStop.Reset();

  // Must come before objects.Close(), while the block is still mapped. A repeated detach skips
  // this, since settings is null by then. The request works on a temporary link in which just the
  // view is filled in.
  if (g_win32.objects.view && g_win32.settings != nullptr) {
    PluginLink view{};
    view.view = g_win32.objects.Block();
    PostStopRequestAtDetach(view, *g_win32.settings);
  }
  g_link.sys = nullptr;
  g_link.view = nullptr;
  g_link.bDeviceEventOpen = false;
  g_win32.sys.reset();
  g_win32.objects.Close();

  // The callback runs last, when the link is already closed. It stays registered, so it runs on
  // each LinkDetach, including the one after a failed attach.
  void (*cleanup)() noexcept = g_win32.cleanup;
  g_win32.settings = nullptr;
  g_link.counterFrequency = 0;
  g_link.tempoCache = TempoCache{};
  if (cleanup != nullptr) cleanup();
}

void SetLinkDetachCleanup(void (*cleanup)() noexcept) noexcept { g_win32.cleanup = cleanup; }

// The handle is borrowed: LinkDetach resets its owner, so callers must not close it or use it
// after that.
void* CompletionStopEvent() noexcept { return g_win32.completionStop.Get(); }
void* ScoreWatcherStopEvent() noexcept { return g_win32.scoreWatcherStop.Get(); }

// The handle passes into scoreWatcherThread, on which LinkDetach waits before dropping it.
void SetScoreWatcherThread(void* thread) noexcept {
  g_win32.scoreWatcherThread.Reset(static_cast<HANDLE>(thread));
}

void SetStreamDeviceEvent(void* deviceEvent) noexcept {
  if (g_win32.sys) g_win32.sys->SetDeviceEventHandle(static_cast<HANDLE>(deviceEvent));
  // The flag needs both an event and an attached link, so passing null clears it, and an event set
  // while detached leaves it false.
  g_link.bDeviceEventOpen = deviceEvent != nullptr && g_link.Attached();
}

}  // namespace q3t::plugin
