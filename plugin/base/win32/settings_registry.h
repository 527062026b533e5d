// The registry side of the settings: the plug-in's items under HKCU (kSettingsKey) and the editor's
// own values under HKCU "SOFTWARE\VOCALOID<g>\...", read only.
#pragma once

#include <cstdint>

#include "plugin/base/settings.h"

namespace q3t::plugin {

// Items under HKCU\<keyPath>. The default key is the plug-in's; tests use a subkey of their own.
class RegistrySettingsStore final : public SettingsStore {
 public:
  explicit RegistrySettingsStore(const wchar_t* keyPath = kSettingsKey) noexcept : keyPath_(keyPath) {}
  uint32_t Read(uint32_t item, uint32_t defaultValue) noexcept override;
  bool Write(uint32_t item, uint32_t value) noexcept override;

 private:
  const wchar_t* keyPath_;
};

// Under the plug-in's key.
uint32_t ReadSetting(uint32_t item, uint32_t defaultValue) noexcept;
bool WriteSetting(uint32_t item, uint32_t value) noexcept;

// The process-wide record.
PluginSettings& ThePluginSettings() noexcept;

// Start-up's load: reads every item into ThePluginSettings(); when the debug-log item is on, starts
// the debug log.
void LoadPluginSettings() noexcept;

// The editor's values for generation `generation` (HKCU "SOFTWARE\VOCALOID<g>\VOCALOID Editor\...").
uint32_t ReadEditorPlayWait(uint32_t generation) noexcept;    // 10..2000 ms, else 200
uint32_t ReadEditorSampleRate(uint32_t generation) noexcept;  // 1000..192000 Hz, else 44100

}  // namespace q3t::plugin
