/*
 * Turns a location code, an optional subfolder and a file name into one path of fewer than 260
 * characters. ResolveBaseFolder tries the environment or the shell first and, for the program and
 * common folders, falls back to a path built from the Windows folder; JoinPath then adds the
 * parts. The folder helpers write their output only on success, so a failed first source leaves
 * base empty for the second.
 */
#include "setup/core/install_paths.h"

#include "setup/core/setup_names.h"

namespace q3t::setup {

bool JoinPath(std::wstring& path, std::wstring_view part) {
  // The 1 stands for the separator and is counted even when none is added: 200 + 58 characters
  // pass with 259, while 200 + 59 reach 260 and are refused.
  if (path.size() + part.size() + 1 >= kMaxPath) return false;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path.append(part);
  return true;
}

namespace {

// An environment variable counts only when it is set and fits a 260-character buffer.
bool FolderFromEnvironment(const wchar_t* name, PathServices& system, std::wstring& base) {
  std::wstring value;
  if (!system.Environment(name, value) || value.empty() || value.size() + 1 >= kMaxPath) return false;
  base = value;
  return true;
}

// The Windows folder with a relative tail, normalised so that "C:\Windows\..\Program Files" becomes
// "C:\Program Files".
bool FolderBesideWindows(const wchar_t* tail, PathServices& system, std::wstring& base) {
  std::wstring windows;
  if (!system.WindowsFolder(windows) || windows.empty()) return false;
  std::wstring joined = windows + tail;
  if (joined.size() + 1 >= kMaxPath) return false;
  std::wstring full;
  if (!system.FullPath(joined, full) || full.empty() || full.size() + 1 >= kMaxPath) return false;
  base = full;
  return true;
}

bool FromShell(int csidl, PathServices& system, std::wstring& base) {
  std::wstring folder;
  if (!system.ShellFolder(csidl, folder) || folder.empty() || folder.size() + 1 >= kMaxPath) return false;
  base = folder;
  return true;
}

}  // namespace

bool ResolveBaseFolder(int location, PathServices& system, std::wstring& base) {
  base.clear();
  const bool wow64 = system.Is64BitWindows();
  switch (location) {
    case kLocationAbsolute:
      // The base stays empty, so the subfolder joined next becomes the start of the path, with no
      // backslash put before it.
      return true;
    case kLocationProgramFiles64:
      if (!wow64) return false;
      return FolderFromEnvironment(kEnvProgramFiles64, system, base) ||
             FolderBesideWindows(kFallbackProgramFiles, system, base);
    case kLocationCommonFiles64:
      return FolderFromEnvironment(kEnvCommonFiles64, system, base) ||
             FolderBesideWindows(kFallbackCommonFiles, system, base);
    case kCsidlProgramFiles:
      return FromShell(location, system, base) ||
             FolderBesideWindows(wow64 ? kFallbackProgramFilesX86 : kFallbackProgramFiles, system, base);
    case kCsidlProgramFilesCommon:
      return FromShell(location, system, base) ||
             FolderBesideWindows(wow64 ? kFallbackCommonFilesX86 : kFallbackCommonFiles, system, base);
    default:
      return FromShell(location, system, base);
  }
}

bool ResolveInstallPath(std::wstring& out, int location, const wchar_t* subfolder, const wchar_t* fileName,
                        bool createFolders, PathServices& system) {
  std::wstring path;
  if (!ResolveBaseFolder(location, system, path)) return false;
  if (subfolder != nullptr && !JoinPath(path, subfolder)) return false;
  // Done before the file name is added, so that no folder of that name is made. The folders can
  // therefore remain even when the next join fails.
  if (createFolders) system.CreateFolders(path);
  // A null file name is joined as empty text, which leaves a non-empty path ending in a backslash.
  if (!JoinPath(path, fileName != nullptr ? fileName : L"")) return false;
  out = path;
  return true;
}

}  // namespace q3t::setup
