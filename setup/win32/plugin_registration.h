// The editor's plug-in folders (one per generation 3..9) and the edit of its per-user plug-in list.
#pragma once

#include <cstdint>

namespace q3t::setup {

struct PluginFolderRow {
  wchar_t folder[260];
  bool found;  // the editor's registry named the folder
};

// Filled once at start-up.
extern PluginFolderRow pluginFolders[7];
void FillPluginFolderTable();
bool IsGenerationServed(unsigned generation);
const wchar_t* PluginFolderOf(unsigned generation);

// The list of generation g under the current user's application data.
bool EditPluginList(unsigned generation, uint32_t versionLs, uint32_t versionMs);
// The edit of one list file: backup "<name>.org" first, restored when writing fails.
bool EditPluginListFile(const wchar_t* listPath, uint64_t fileVersion, bool siblingName);
bool ReadSiblingNameSetting();

}  // namespace q3t::setup
