/*
 * Finds the plug-in folder of each editor generation and edits the editor's per-user plug-in list.
 * FillPluginFolderTable has to run first, because IsGenerationServed and PluginFolderOf only read
 * the table it fills. EditPluginList does not use that table: it gathers the sibling setting, the
 * list path and the version and hands them to EditPluginListFile. That function changes the text
 * in memory and writes to disk only when the edit reports a change, after a backup has been made.
 */
#include "setup/win32/plugin_registration.h"

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "interfaces/vocaloid/editor_surface.h"
#include "setup/core/install_paths.h"
#include "setup/core/plugin_list.h"
#include "setup/core/setup_names.h"
#include "setup/core/setup_rules.h"
#include "setup/win32/setup_system.h"

namespace q3t::setup {

PluginFolderRow pluginFolders[7] = {};

void FillPluginFolderTable() {
  for (unsigned g = kFirstGeneration; g <= kLastGeneration; ++g) {
    PluginFolderRow& row = pluginFolders[g - kFirstGeneration];
    row.found = false;
    row.folder[0] = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FormatText(editor::kVstPluginsKeyFormat, g).c_str(), 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
      DWORD bytes = sizeof row.folder;
      DWORD type = 0;
      const LONG rc = RegQueryValueExW(key, editor::kVstPluginsPathValue, nullptr, &type,
                                       reinterpret_cast<BYTE*>(row.folder), &bytes);
      RegCloseKey(key);
      if (rc == ERROR_SUCCESS && IsPluginFolderValueSize(bytes)) {
        // A stored string may lack its terminator, so the last character read is made one. A value
        // of 40 bytes ends at index 19.
        const size_t last = bytes / sizeof(wchar_t) - 1;  // bytes <= 519: last < 260
        if (row.folder[last] != 0) row.folder[last] = 0;
        row.found = true;
        continue;
      }
    }
    // Reached when the key or value is missing or its size is refused. The row still gets a
    // default folder, but found stays false, which decides whether generations above
    // kAlwaysServedUpTo are served.
    const std::wstring sub = DefaultPluginSubpath(g);
    if (!ResolveInstallPath(row.folder, kCsidlProgramFiles, sub.c_str(), L"", false)) {
      wchar_t system[kMaxPath] = {};
      const UINT n = GetSystemDirectoryW(system, kMaxPath);
      // Only the drive root of the system directory is kept: D:\Windows\system32 gives D:\, and
      // the result starts with D:\Program Files\.
      std::wstring fallback = n >= 3 && n < kMaxPath ? std::wstring(system, 3) : std::wstring(L"C:\\");
      fallback += L"Program Files\\" + sub;
      lstrcpynW(row.folder, fallback.c_str(), kMaxPath);
    }
  }
}

bool IsGenerationServed(unsigned g) {
  if (g < kFirstGeneration || g > kLastGeneration) return false;
  return g <= kAlwaysServedUpTo || pluginFolders[g - kFirstGeneration].found;
}

// There is no range check here: g must lie between kFirstGeneration and kLastGeneration, or the
// index leaves the table.
const wchar_t* PluginFolderOf(unsigned g) { return pluginFolders[g - kFirstGeneration].folder; }

bool ReadSiblingNameSetting() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSiblingKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD data = 0;
  DWORD bytes = sizeof data;
  const LONG rc =
      RegQueryValueExW(key, kSiblingNameValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &bytes);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && bytes == 4 && data != 0;
}

namespace {

struct File {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~File() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

}  // namespace

bool EditPluginListFile(const wchar_t* listPath, uint64_t fileVersion, bool siblingName) {
  std::vector<char16_t> text;
  size_t length = 0;
  {
    // This handle has to be closed before the list is written. It shares the file for reading
    // only, so the later open for writing would fail while it exists.
    File in;
    in.h = CreateFileW(listPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in.h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // The upper limit keeps the byte count within the DWORD that ReadFile takes.
    if (!GetFileSizeEx(in.h, &size) || size.QuadPart <= 0 || size.QuadPart >= (LONGLONG{1} << 32))
      return false;
    // An odd last byte is dropped: 101 bytes give 50 units and a read of 100 bytes.
    length = static_cast<size_t>(size.QuadPart) / 2;
    try {
      text.assign(length + kPluginListSpare, 0);
    } catch (...) {
      return false;
    }
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(length * 2);
    if (want != 0 && (!ReadFile(in.h, text.data(), want, &got, nullptr) || got != want)) return false;
  }
  PluginListEdit edit;
  edit.fileVersion = fileVersion;
  edit.siblingName = siblingName;
  if (!EditPluginListText(text.data(), length, text.size(), edit)) return true;

  std::wstring backup = listPath;
  if (backup.size() < 3) return false;
  // The last three characters are swapped for the suffix, so the path is expected to end in a
  // three-letter extension.
  backup.replace(backup.size() - 3, 3, kPluginListBackupSuffix);
  RemoveFile(backup.c_str(), true);
  if (!CopyFileW(listPath, backup.c_str(), FALSE)) return false;
  DWORD wrote = 0;
  const DWORD bytes = static_cast<DWORD>(length * 2);
  BOOL ok = FALSE;
  {
    File out;
    out.h = CreateFileW(listPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (out.h == INVALID_HANDLE_VALUE) return false;
    ok = WriteFile(out.h, text.data(), bytes, &wrote, nullptr);
  }
  if (ok && wrote == bytes) return true;
  // MoveFileExW without flags does not replace an existing file, so the partly written list has to
  // go before the backup can take its name.
  RemoveFile(listPath, true);
  MoveFileExW(backup.c_str(), listPath, 0);
  return false;
}

bool EditPluginList(unsigned g, uint32_t versionLs, uint32_t versionMs) {
  const bool sibling = ReadSiblingNameSetting();
  wchar_t appData[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE)) return false;
  std::wstring path = appData;
  if (path.size() >= kMaxPath || !JoinPath(path, FormatText(editor::kPluginListFolderFormat, g)) ||
      !JoinPath(path, editor::kPluginListFile))
    return false;
  return EditPluginListFile(path.c_str(), MakeVersion(versionMs, versionLs), sibling);
}

}  // namespace q3t::setup
