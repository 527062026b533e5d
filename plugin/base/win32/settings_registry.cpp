#include "plugin/base/win32/settings_registry.h"

#include <windows.h>

#include <cwchar>

#include "interfaces/vocaloid/editor_surface.h"
#include "plugin/base/win32/debug_log_win32.h"

namespace q3t::plugin {

uint32_t RegistrySettingsStore::Read(uint32_t item, uint32_t defaultValue) noexcept {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyPath_, 0, KEY_READ, &key) != ERROR_SUCCESS) return defaultValue;
  wchar_t name[5];
  SettingValueName(item, name);
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      ::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS && size == sizeof value ? value : defaultValue;
}

bool RegistrySettingsStore::Write(uint32_t item, uint32_t value) noexcept {
  HKEY key = nullptr;
  const LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, keyPath_, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_WRITE, nullptr, &key, nullptr);
  if (opened != ERROR_SUCCESS) {
    LogWin32Failure(L"RegCreateKeyExW", keyPath_, static_cast<uint32_t>(opened));
    return false;
  }
  wchar_t name[5];
  SettingValueName(item, name);
  const DWORD data = value;
  const LSTATUS set =
      ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  ::RegCloseKey(key);
  if (set != ERROR_SUCCESS) LogWin32Failure(L"RegSetValueExW", name, static_cast<uint32_t>(set));
  return set == ERROR_SUCCESS;
}

uint32_t ReadSetting(uint32_t item, uint32_t defaultValue) noexcept {
  return RegistrySettingsStore().Read(item, defaultValue);
}

bool WriteSetting(uint32_t item, uint32_t value) noexcept {
  return RegistrySettingsStore().Write(item, value);
}

PluginSettings& ThePluginSettings() noexcept {
  static PluginSettings settings{};
  return settings;
}

void LoadPluginSettings() noexcept {
  RegistrySettingsStore store;
  PluginSettings& settings = ThePluginSettings();
  LoadSettings(store, settings);
  if (settings.bDebugLog != 0) DebugLog().startDebugLog();
}

namespace {

uint32_t ReadEditorDecimal(uint32_t generation, const wchar_t* subkey, const wchar_t* valueName, uint32_t lo,
                           uint32_t hi, uint32_t fallback) noexcept {
  wchar_t root[64];
  std::swprintf(root, sizeof root / sizeof root[0], editor::kUserKeyFormat, generation);
  wchar_t path[160];
  std::swprintf(path, sizeof path / sizeof path[0], L"%ls\\%ls", root, subkey);
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  BYTE buffer[kEditorValueBufferBytes] = {};
  DWORD size = sizeof buffer;
  const LSTATUS status = ::RegQueryValueExW(key, valueName, nullptr, nullptr, buffer, &size);
  ::RegCloseKey(key);
  return EditorDecimalValue(status == ERROR_SUCCESS, buffer, size, lo, hi, fallback);
}

}  // namespace

uint32_t ReadEditorPlayWait(uint32_t generation) noexcept {
  return ReadEditorDecimal(generation, editor::kSystemSubkey, editor::kPlayWaitValue, kPlayWaitMin,
                           kPlayWaitMax, kPlayWaitDefault);
}

uint32_t ReadEditorSampleRate(uint32_t generation) noexcept {
  return ReadEditorDecimal(generation, editor::kSynthesisSubkey, editor::kSampleRateValue, kSampleRateMin,
                           kSampleRateMax, kSampleRateDefault);
}

}  // namespace q3t::plugin
