#include "plugin/module/startup_win32.h"

#include <mutex>

#include "plugin/control/gui_hop.h"
#include "plugin/capture/hook_table.h"
#include "plugin/base/effect.h"
#include "plugin/base/instances.h"
#include "plugin/base/link_client.h"
#include "plugin/score/musical_time.h"
#include "plugin/base/win32/debug_log_win32.h"
#include "plugin/base/win32/link_attach.h"
#include "plugin/base/win32/settings_registry.h"

namespace q3t::plugin {

EffectEnv& Win32EffectEnv() noexcept;  // effect_env_win32.cpp

namespace {

constexpr DWORD kExePathChars = 260;
constexpr DWORD kGuiHopReapWaitMs = 10000;

bool g_hooksInstalled = false;
bool g_attached = false;  // a successful attach that detach has to undo

// Run last by LinkDetach: start-up's locks and its whole state.
void StartupCleanup() noexcept {
  DeleteEditorPositionLock();
  ClearPluginState();
}

void ExecutablePath(wchar_t (&path)[kExePathChars + 1]) {
  const DWORD n = GetModuleFileNameW(nullptr, path, kExePathChars);
  path[n < kExePathChars ? n : kExePathChars] = 0;
}

bool SiblingInstalled() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSiblingUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool ReadAppearanceValue(uint32_t& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSiblingSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD data = 0, size = sizeof data;
  const LSTATUS status =
      RegQueryValueExW(key, kSiblingAppearanceValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || size != sizeof data) return false;
  value = data;
  return true;
}

uint32_t ReadBrandVariant() {
  HKEY lines = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductLinesKey, 0, KEY_ENUMERATE_SUB_KEYS, &lines) !=
      ERROR_SUCCESS) {
    return 0;
  }
  BrandVariantChooser chooser;
  for (DWORD index = 0;; ++index) {
    wchar_t subkey[257];
    DWORD subkeyChars = 257;
    if (RegEnumKeyExW(lines, index, subkey, &subkeyChars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    wchar_t valueName[257] = {};
    HKEY line = nullptr;
    if (RegOpenKeyExW(lines, subkey, 0, KEY_QUERY_VALUE, &line) == ERROR_SUCCESS) {
      DWORD valueChars = 257;
      if (RegEnumValueW(line, 0, valueName, &valueChars, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        valueName[0] = 0;
      }
      RegCloseKey(line);
    }
    if (!chooser.Offer(subkey, valueName)) break;
  }
  RegCloseKey(lines);
  return chooser.Variant();
}

}  // namespace

bool PluginStartup(HINSTANCE module) noexcept {
  ClearPluginState();
  PluginState& state = ThePluginState();

  wchar_t exePath[kExePathChars + 1];
  ExecutablePath(exePath);
  BuildHostIdentity(GenerationFromExecutablePath(exePath), state.host);

  MakeEditorPositionLock();
  state.bInitialised = 1;
  state.hModule = module;

  state.nLastBlockFrames = kInitialBlockFrames;
  MusicalTimeState& musical = ProcessMusicalTime();
  musical.nEditorRate = ReadEditorSampleRate(state.host.nGeneration);
  musical.nEditorTempo = static_cast<int32_t>(kInitialEditorTempo);

  LoadPluginSettings();
  SetLinkDetachCleanup(StartupCleanup);
  if (!LinkAttach(ThePluginSettings())) {
    LogLastError(L"LinkAttach", ThePluginLink().names.szBlock);
    return false;  // LinkDetach ran and cleared the state
  }

  uint32_t appearance = 0;
  const bool appearanceRead = ReadAppearanceValue(appearance);
  state.bSiblingNaming = SiblingNaming(SiblingInstalled(), appearanceRead, appearance) ? 1 : 0;
  state.nBrandVariant = ReadBrandVariant();
  SetEffectEnv(&Win32EffectEnv());
  return true;
}

bool ProcessAttach(HINSTANCE module) noexcept {
  if (!PluginStartup(module)) return false;
  PluginState& state = ThePluginState();

  wchar_t exePath[kExePathChars + 1];
  ExecutablePath(exePath);
  if (HostIsEditor(exePath, state.host)) {
    state.bHostIsEditor = 1;
    MakeWaveOutLock();
    if (!InstallHooks(state.host.szAudioModule)) {
      LogLastError(L"InstallHooks", state.host.szAudioModule);
      RemoveHooks(state.host.szAudioModule);
      DeleteWaveOutLock();
      ShowPluginMessage(kMsgHooksFailed, kMsgHooksFailedFlags);
      // The loader will not keep a module whose attach failed: leave nothing of it behind.
      SetEffectEnv(nullptr);
      LinkDetach();
      return false;
    }
    g_hooksInstalled = true;
    ProductVersion version;
    ReadProductVersion(GetModuleHandleW(nullptr), version);
    if (const uint32_t message = VersionCheckMessage(version))
      ShowPluginMessage(message, kMsgEditorTooOldFlags);
  }

  HMODULE pinned = nullptr;
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(&ProcessAttach), &pinned)) {
    state.bReapPending = 1;
  } else {
    LogLastError(L"GetModuleHandleExW(pin)", state.host.szProduct);
  }
  state.hGuiHopThread = StartGuiHop(FirstGuiStep, PeriodicGuiStep);
  g_attached = true;
  return true;
}

void PluginShutdown() noexcept {
  PluginState& state = ThePluginState();
  if (state.guiTimer != 0) {
    KillTimer(nullptr, state.guiTimer);
    state.guiTimer = 0;
  }
  if (state.bInitialised) DisarmGuiHop();
  if (g_hooksInstalled) {
    RemoveHooks(state.host.szAudioModule);
    g_hooksInstalled = false;
  }
  DeleteWaveOutLock();
  LinkDetach();
}

void ProcessDetach() noexcept {
  if (!g_attached) return;
  g_attached = false;
  PluginShutdown();
}

void FirstGuiStep() noexcept { std::lock_guard<std::recursive_mutex> lock(PluginLock()); }

void PeriodicGuiStep() noexcept {
  std::unique_lock<std::recursive_mutex> lock(PluginLock());
  PluginState& state = ThePluginState();
  if (!state.bReapPending) return;
  state.bReapPending = 0;
  if (HANDLE thread = state.hGuiHopThread) {
    // The hop thread ends by taking the plug-in lock: wait for it with the lock released.
    lock.unlock();
    WaitForSingleObject(thread, kGuiHopReapWaitMs);
    lock.lock();
    CloseHandle(thread);
    state.hGuiHopThread = nullptr;
  }
}

}  // namespace q3t::plugin
