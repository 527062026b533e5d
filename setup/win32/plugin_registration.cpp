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

ListEdit EditPluginListFile(const wchar_t* listPath, uint64_t fileVersion, bool siblingName) {
  const DWORD attributes = GetFileAttributesW(listPath);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ListEdit::kNoList
                                                                  : ListEdit::kNotReplaced;
  }
  // A folder in its place, or a list the user made read-only, is left as it is.
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return ListEdit::kNotReplaced;
  std::vector<char16_t> text;
  size_t length = 0;
  {
    File in;
    in.h = CreateFileW(listPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in.h == INVALID_HANDLE_VALUE) return ListEdit::kNotReplaced;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(in.h, &size) || size.QuadPart >= (LONGLONG{1} << 32)) return ListEdit::kNotReplaced;
    if (size.QuadPart <= 1) return ListEdit::kUnchanged;  // no text to edit
    length = static_cast<size_t>(size.QuadPart) / 2;
    try {
      text.assign(length + kPluginListSpare, 0);
    } catch (...) {
      return ListEdit::kNotReplaced;
    }
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(length * 2);
    if (!ReadFile(in.h, text.data(), want, &got, nullptr) || got != want) return ListEdit::kNotReplaced;
  }
  PluginListEdit edit;
  edit.fileVersion = fileVersion;
  edit.siblingName = siblingName;
  if (!EditPluginListText(text.data(), length, text.size(), edit)) return ListEdit::kUnchanged;

  // The new list is written beside the old one and flushed, then swapped in at once: a failure at
  // any point leaves the list as it was.
  std::wstring stem = listPath;
  if (stem.size() < 3) return ListEdit::kNotReplaced;
  stem.resize(stem.size() - 3);
  const std::wstring backup = stem + kPluginListBackupSuffix;
  const std::wstring temporary = stem + L"q3tnew";
  {
    File out;
    out.h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (out.h == INVALID_HANDLE_VALUE) return ListEdit::kNotReplaced;
    DWORD wrote = 0;
    const DWORD bytes = static_cast<DWORD>(length * 2);
    if (!WriteFile(out.h, text.data(), bytes, &wrote, nullptr) || wrote != bytes ||
        !FlushFileBuffers(out.h)) {
      CloseHandle(out.h);
      out.h = INVALID_HANDLE_VALUE;
      DeleteFileW(temporary.c_str());
      return ListEdit::kNotReplaced;
    }
  }
  // The backup is the user's list as it was before the first edit: made by the first edit, kept
  // while it exists. Anything already at its name (a file, a folder) is left alone.
  const bool keepBackup = GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (ReplaceFileW(listPath, temporary.c_str(), keepBackup ? nullptr : backup.c_str(),
                   REPLACEFILE_WRITE_THROUGH, nullptr, nullptr))
    return ListEdit::kWritten;
  const DWORD error = GetLastError();
  // The old list went to the backup's name, the new one could not follow: the old one comes back.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && !keepBackup &&
      GetFileAttributesW(listPath) == INVALID_FILE_ATTRIBUTES)
    MoveFileExW(backup.c_str(), listPath, MOVEFILE_WRITE_THROUGH);
  DeleteFileW(temporary.c_str());
  return ListEdit::kNotReplaced;
}

std::wstring PluginListPath(unsigned g) {
  wchar_t appData[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE)) return {};
  std::wstring path = appData;
  if (path.size() >= kMaxPath || !JoinPath(path, FormatText(editor::kPluginListFolderFormat, g)) ||
      !JoinPath(path, editor::kPluginListFile))
    return {};
  return path;
}

ListEdit EditPluginList(unsigned g, uint32_t versionLs, uint32_t versionMs) {
  const bool sibling = ReadSiblingNameSetting();
  const std::wstring path = PluginListPath(g);
  if (path.empty()) return ListEdit::kNoList;
  return EditPluginListFile(path.c_str(), MakeVersion(versionMs, versionLs), sibling);
}

}  // namespace q3t::setup
