// The bus proxy: one copy per bus, named q3tdev<bits>_<bus>.dll. It loads the device module of its
// own bitness from its own folder at the first call that needs it and forwards the sixteen ReWire
// entry points to the module's q3t_ entry points with its bus number in front. All copies in one
// mixer process load the same module file, so they share one module instance and one link.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>

#include "devproxy/device_entries.h"
#include "devproxy/proxy_name.h"
#include "interfaces/platform.h"
#include "interfaces/rewire/rewire_device.h"

namespace {

using namespace q3t;
using namespace q3t::proxy;

#if defined(_WIN64)
constexpr uint32_t kModuleBits = 64;
#else
constexpr uint32_t kModuleBits = 32;
#endif

constexpr DWORD kPathChars = 1024;

struct Binding {
  entries::ImplGetDeviceNameAndVersion getDeviceNameAndVersion;
  entries::ImplGetDeviceInfo getDeviceInfo;
  entries::ImplOpenDevice openDevice;
  entries::ImplIsCloseOK isCloseOK;
  entries::ImplCloseDevice closeDevice;
  entries::ImplDriveAudio driveAudio;
  entries::ImplIdle idle;
  entries::ImplSetAudioInfo setAudioInfo;
  entries::ImplLaunchPanelApp launchPanelApp;
  entries::ImplIsPanelAppLaunched isPanelAppLaunched;
  entries::ImplQuitPanelApp quitPanelApp;
  entries::ImplGetEventInfo getEventInfo;
  entries::ImplGetEventBusInfo getEventBusInfo;
  entries::ImplGetEventChannelInfo getEventChannelInfo;
  entries::ImplGetEventControllerInfo getEventControllerInfo;
  entries::ImplGetEventNoteInfo getEventNoteInfo;
};
static_assert(sizeof(Binding) == 16 * sizeof(void*));

struct ProxyState {
  CRITICAL_SECTION lock;  // guards making the binding
  // Set last, after every address of `entries`, so that a reader that sees it sees them too.
  std::atomic<HMODULE> module;
  Binding entries;
  uint32_t deviceIndex;
  wchar_t targetPath[kPathChars];
};

ProxyState g_proxy;

void LogFailure(const wchar_t* what, const wchar_t* name) noexcept {
  wchar_t text[kPathChars + 96];
  std::swprintf(text, sizeof text / sizeof text[0], L"q3tdev: %ls failed for %ls (error %lu)\n", what, name,
                static_cast<unsigned long>(GetLastError()));
  OutputDebugStringW(text);
}

// Any thread; takes the proxy's lock only while no binding exists.
bool Bind() noexcept {
  if (g_proxy.module.load(std::memory_order_acquire) != nullptr) return true;
  EnterCriticalSection(&g_proxy.lock);
  bool bound = g_proxy.module.load(std::memory_order_acquire) != nullptr;
  if (!bound) {
    HMODULE module = LoadLibraryW(g_proxy.targetPath);
    if (module == nullptr) {
      LogFailure(L"LoadLibrary", g_proxy.targetPath);
    } else {
      void* addresses[16] = {};
      bool complete = true;
      for (int i = 0; i < 16 && complete; ++i) {
        addresses[i] = reinterpret_cast<void*>(GetProcAddress(module, entries::kIndexedEntryNames[i]));
        complete = addresses[i] != nullptr;
      }
      if (complete) {
        std::memcpy(&g_proxy.entries, addresses, sizeof g_proxy.entries);
        g_proxy.module.store(module, std::memory_order_release);
        bound = true;
      } else {
        LogFailure(L"finding every q3t_ entry point", g_proxy.targetPath);
        FreeLibrary(module);
      }
    }
  }
  LeaveCriticalSection(&g_proxy.lock);
  return bound;
}

void CopyErrorName(char* name) noexcept {
  std::strncpy(name, kErrorDeviceName, rw::kDeviceNameLength - 1);
  name[rw::kDeviceNameLength - 1] = 0;
}

bool Attach(HMODULE self) noexcept {
  InitializeCriticalSection(&g_proxy.lock);
  g_proxy.module.store(nullptr);
  g_proxy.entries = Binding{};
  g_proxy.deviceIndex = 0;

  wchar_t own[kPathChars];
  SetLastError(0);
  DWORD length = GetModuleFileNameW(self, own, kPathChars);
  if (length == 0 || length >= kPathChars) {
    LogFailure(L"GetModuleFileName", L"the proxy module");
    return false;
  }
  PathParts parts = SplitModulePath(own, length);
  wchar_t stem[kPathChars];
  std::wmemcpy(stem, own + parts.stemStart, parts.stemLength);
  stem[parts.stemLength] = 0;

  ProxyTarget target;
  if (!ParseProxyName(stem, kModuleBits, target)) return false;
  g_proxy.deviceIndex = target.deviceIndex;
  size_t nameLength = std::wcslen(target.targetName);
  if (parts.folderLength + nameLength >= kPathChars) return false;
  std::wmemcpy(g_proxy.targetPath, own, parts.folderLength);
  std::wmemcpy(g_proxy.targetPath + parts.folderLength, target.targetName, nameLength + 1);
  return true;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) noexcept {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    // A refused attach is still followed by a detach (Windows sends one after FALSE): the lock is
    // deleted there, once.
    if (!Attach(instance)) return FALSE;
  } else if (reason == DLL_PROCESS_DETACH) {
    HMODULE module = g_proxy.module.exchange(nullptr);
    // At process exit the loader tears the device module down itself; freeing it from here then
    // would run its detach out of order.
    if (module != nullptr && reserved == nullptr) FreeLibrary(module);
    DeleteCriticalSection(&g_proxy.lock);
  }
  return TRUE;
}

// ---------------------------------------------------------------- the sixteen entry points
// Called by the ReWire library from the mixer's threads; each forwards with the proxy's bus.

extern "C" {

void Q3T_CDECL RWDEFGetDeviceNameAndVersion(int32_t* version, char* name) noexcept {
  if (Bind()) {
    g_proxy.entries.getDeviceNameAndVersion(g_proxy.deviceIndex, version, name);
    return;
  }
  *version = rw::kInterfaceVersion;
  CopyErrorName(name);
}

void Q3T_CDECL RWDEFGetDeviceInfo(rw::DeviceInfo* info) noexcept {
  if (Bind()) {
    g_proxy.entries.getDeviceInfo(g_proxy.deviceIndex, info);
    return;
  }
  // Without a module, the record is cleared up to the size the caller states (never beyond the
  // full record), and the name and version are filled where the record has room for them.
  const int32_t size = info->size;
  const size_t room = size <= 0                                            ? 0
                      : static_cast<size_t>(size) < sizeof(rw::DeviceInfo) ? static_cast<size_t>(size)
                                                                           : sizeof(rw::DeviceInfo);
  std::memset(info, 0, room);
  if (room >= sizeof info->size) info->size = size;
  int32_t version = rw::kInterfaceVersion;
  char name[rw::kDeviceNameLength] = {};
  if (Bind()) {
    g_proxy.entries.getDeviceNameAndVersion(g_proxy.deviceIndex, &version, name);
  } else {
    CopyErrorName(name);
  }
  if (room >= offsetof(rw::DeviceInfo, name) + sizeof info->name) std::memcpy(info->name, name, sizeof name);
  if (room >= offsetof(rw::DeviceInfo, version) + sizeof info->version) info->version = version;
}

int32_t Q3T_CDECL RWDEFOpenDevice(const rw::OpenInfo* info) noexcept {
  if (!Bind()) return rw::kStatusLibraryModuleNotFound;
  return g_proxy.entries.openDevice(g_proxy.deviceIndex, info);
}

char Q3T_CDECL RWDEFIsCloseOK() noexcept {
  if (!Bind()) return 1;
  return g_proxy.entries.isCloseOK(g_proxy.deviceIndex);
}

void Q3T_CDECL RWDEFCloseDevice() noexcept {
  if (Bind()) g_proxy.entries.closeDevice(g_proxy.deviceIndex);
}

void Q3T_CDECL RWDEFDriveAudio(const rw::DriveAudioInput* in, rw::DriveAudioOutput* out) noexcept {
  if (Bind()) g_proxy.entries.driveAudio(g_proxy.deviceIndex, in, out);
}

void Q3T_CDECL RWDEFIdle() noexcept {
  if (Bind()) g_proxy.entries.idle(g_proxy.deviceIndex);
}

void Q3T_CDECL RWDEFSetAudioInfo(const rw::AudioInfo* info) noexcept {
  if (Bind()) g_proxy.entries.setAudioInfo(g_proxy.deviceIndex, info);
}

int32_t Q3T_CDECL RWDEFLaunchPanelApp() noexcept {
  if (!Bind()) return rw::kStatusLibraryModuleNotFound;
  return g_proxy.entries.launchPanelApp(g_proxy.deviceIndex);
}

char Q3T_CDECL RWDEFIsPanelAppLaunched() noexcept {
  if (!Bind()) return 0;
  return g_proxy.entries.isPanelAppLaunched(g_proxy.deviceIndex);
}

int32_t Q3T_CDECL RWDEFQuitPanelApp() noexcept {
  if (!Bind()) return rw::kStatusNoError;
  return g_proxy.entries.quitPanelApp(g_proxy.deviceIndex);
}

void Q3T_CDECL RWDEFGetEventInfo(rw::EventInfo* info) noexcept {
  if (Bind()) g_proxy.entries.getEventInfo(g_proxy.deviceIndex, info);
}

void Q3T_CDECL RWDEFGetEventBusInfo(uint16_t bus, rw::EventBusInfo* info) noexcept {
  if (Bind()) g_proxy.entries.getEventBusInfo(g_proxy.deviceIndex, static_cast<uint32_t>(bus), info);
}

void Q3T_CDECL RWDEFGetEventChannelInfo(const rw::EventTarget* target, rw::EventChannelInfo* info) noexcept {
  if (Bind()) g_proxy.entries.getEventChannelInfo(g_proxy.deviceIndex, target, info);
}

void Q3T_CDECL RWDEFGetEventControllerInfo(const rw::EventTarget* target, uint16_t controller,
                                           rw::EventControllerInfo* info) noexcept {
  if (Bind()) {
    g_proxy.entries.getEventControllerInfo(g_proxy.deviceIndex, target, static_cast<uint32_t>(controller),
                                           info);
  }
}

void Q3T_CDECL RWDEFGetEventNoteInfo(const rw::EventTarget* target, uint16_t note,
                                     rw::EventNoteInfo* info) noexcept {
  if (Bind())
    g_proxy.entries.getEventNoteInfo(g_proxy.deviceIndex, target, static_cast<uint32_t>(note), info);
}

}  // extern "C"
