// The editor's own registry values, for its generation: where it is installed and where its VST
// plug-ins live (HKLM, 32-bit view), and the user's PlayWait and SampleRate settings (HKCU, decimal
// text as the editor stores them).
#pragma once

#include <string>

namespace q3t::testbed {

struct EditorSettings {
  int sampleRate = 44100;  // the editor's synthesis rate
  int playWait = 200;      // ms
};

// Reads HKCU settings; missing or unreadable values keep the defaults above.
EditorSettings ReadEditorSettings(unsigned generation);
bool WriteSampleRate(unsigned generation, int rate);
bool WritePlayWait(unsigned generation, int ms);

// The folder the user last opened or saved a file in ("Recent Directory", "File").
bool WriteRecentFolder(unsigned generation, const std::wstring& folder);

// ROOT_PATH; empty when not set.
std::wstring ReadRootFolder(unsigned generation);
// VST_PLUGINS_PATH; empty when not set.
std::wstring ReadPluginFolder(unsigned generation);
// Writes ROOT_PATH (the folder of this program) and VST_PLUGINS_PATH, as the editor's installer does.
bool RegisterEditor(unsigned generation, const std::wstring& rootFolder, const std::wstring& pluginFolder);

}  // namespace q3t::testbed
