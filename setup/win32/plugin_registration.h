// The editor's plug-in folders (one per generation 3..9) and the edit of its per-user plug-in list.
#pragma once

#include <cstdint>
#include <string>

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

enum class ListEdit {
  kNoList,       // no list (nothing is created)
  kUnchanged,    // nothing to change: neither the list nor its backup is written
  kWritten,      // the edited list is in place
  kNotReplaced,  // read-only, held, a folder, unreadable: the list and its backup are as they were
};

// The list of generation g under the current user's application data; empty when it cannot be built.
std::wstring PluginListPath(unsigned generation);
ListEdit EditPluginList(unsigned generation, uint32_t versionLs, uint32_t versionMs);
// The edit of one list file: written to "<name>.q3tnew" and swapped in (ReplaceFileW); the first
// edit keeps the list it replaces as "<name>.org", later edits leave that backup alone.
ListEdit EditPluginListFile(const wchar_t* listPath, uint64_t fileVersion, bool siblingName);
bool ReadSiblingNameSetting();

}  // namespace q3t::setup
