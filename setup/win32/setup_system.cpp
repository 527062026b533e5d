/*
 * Resolves install paths, compares versions, copies and removes files and shows string-table
 * messages. InstallFile ties these together: it resolves the destination, weighs the source
 * against it by file version and then by last-write time, clears the old file away, prompting
 * while it is in use, and copies. Failures travel as return values, and a missing version, size or
 * time reads as 0. RemoveFile also leaves its reason in GetLastError, which InstallFile reads
 * straight after the call. Path resolution sees is64BitWindows through the services class, so
 * DetectWindowsBitness has to run first.
 */
#include "setup/win32/setup_system.h"

#include <shlobj.h>

#include <cstdarg>
#include <vector>

#include "setup/core/install_paths.h"
#include "setup/core/setup_names.h"
#include "setup/core/setup_rules.h"
#include "setup/res/resource.h"

namespace q3t::setup {

bool is64BitWindows = false;

void DetectWindowsBitness() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  is64BitWindows = false;
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (kernel == nullptr) return;
  // Looked up at run time, because a static import would keep the program from starting where
  // kernel32 lacks the function. The flag then stays false.
  auto fn =
      reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  BOOL wow64 = FALSE;
  if (fn != nullptr && fn(GetCurrentProcess(), &wow64)) is64BitWindows = wow64 != FALSE;
}

namespace {

// Adapts the system calls to the PathServices interface of the path builder. A lookup that returns
// false leaves its output string untouched.
class Win32PathServices final : public PathServices {
 public:
  bool Is64BitWindows() const override { return is64BitWindows; }
  bool Environment(const wchar_t* name, std::wstring& value) override {
    wchar_t buffer[kMaxPath];
    const DWORD n = GetEnvironmentVariableW(name, buffer, kMaxPath);
    // For a buffer that is too small the call returns the size it needs, so n >= kMaxPath means
    // that nothing usable was stored. An empty variable also gives 0 and counts as missing.
    if (n == 0 || n >= kMaxPath) return false;
    value.assign(buffer, n);
    return true;
  }
  bool ShellFolder(int csidl, std::wstring& folder) override {
    wchar_t buffer[MAX_PATH] = {};
    // TRUE makes the shell create the folder if it does not exist, so this lookup can change the
    // disk.
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, TRUE)) return false;
    folder = buffer;
    return true;
  }
  bool WindowsFolder(std::wstring& folder) override {
    wchar_t buffer[kMaxPath];
    const UINT n = GetSystemWindowsDirectoryW(buffer, kMaxPath);
    if (n == 0 || n >= kMaxPath) return false;
    folder.assign(buffer, n);
    return true;
  }
  bool FullPath(const std::wstring& path, std::wstring& full) override {
    wchar_t buffer[kMaxPath];
    const DWORD n = GetFullPathNameW(path.c_str(), kMaxPath, buffer, nullptr);
    if (n == 0 || n >= kMaxPath) return false;
    full.assign(buffer, n);
    return true;
  }
  void CreateFolders(const std::wstring& folder) override {
    // The result is dropped: an existing folder is reported as an error too, and a real failure
    // shows later when the copy fails.
    if (!folder.empty()) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  }
};

// Gives 0 for a file that is missing or cannot be opened, which ranks it older than a real time
// stamp.
uint64_t LastWriteTime(const wchar_t* path) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  FILETIME t{};
  const BOOL ok = GetFileTime(f, nullptr, nullptr, &t);
  CloseHandle(f);
  return ok ? (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime : 0;
}

// A file a running program keeps open cannot be deleted: Windows answers ERROR_ACCESS_DENIED for a
// loaded module and ERROR_SHARING_VIOLATION for a file held open without delete sharing.
bool IsInUseError(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

}  // namespace

bool ResolveInstallPath(wchar_t* out, int location, const wchar_t* subfolder, const wchar_t* fileName,
                        bool createFolders) {
  Win32PathServices system;
  std::wstring path;
  // The std::wstring argument selects the other overload, which builds the path.
  if (!ResolveInstallPath(path, location, subfolder, fileName, createFolders, system)) return false;
  // 259 characters and the terminator just fit. lstrcpynW would silently cut a longer path and
  // name another file, so it is refused first.
  if (path.size() >= kMaxPath) return false;
  lstrcpynW(out, path.c_str(), kMaxPath);
  return true;
}

// Gives 0 when the file is missing or has no version resource, so such a file loses to one with a
// real version.
uint64_t ReadVersion(const wchar_t* path, bool product) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return 0;
  std::vector<BYTE> data;
  try {
    data.resize(size);
  } catch (...) {
    return 0;
  }
  if (!GetFileVersionInfoW(path, 0, size, data.data())) return 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
  // info points into data, so its fields must be read while data is alive.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || info == nullptr ||
      infoSize < sizeof(VS_FIXEDFILEINFO))
    return 0;
  return product ? MakeVersion(info->dwProductVersionMS, info->dwProductVersionLS)
                 : MakeVersion(info->dwFileVersionMS, info->dwFileVersionLS);
}

std::wstring SetupFolderPath(const wchar_t* name) {
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  // A full buffer means a truncated module path. The bare name is then used, relative to the
  // current folder.
  if (n == 0 || n >= MAX_PATH) return name;
  std::wstring path(module, n);
  const size_t slash = path.find_last_of(L"\\/");
  // Keeps the slash: for D:\kit\Setup.exe it is at index 6, and the first 7 characters, D:\kit\,
  // remain.
  path.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return path + name;
}

// Reads the folder entry without opening the file, so a file in use can be measured as well. A
// missing file and a folder both give 0.
uint64_t FileSizeOf(const wchar_t* path) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(path, &data);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FindClose(h);
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

bool IsPlainFile(const wchar_t* path) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(path, &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(const wchar_t* path, bool deferIfLocked) {
  const DWORD attributes = GetFileAttributesW(path);
  // A read-only file fails to delete with ERROR_ACCESS_DENIED, which IsInUseError would take for a
  // file in use.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (DeleteFileW(path)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return true;
  if (!deferIfLocked || !IsInUseError(error)) {
    SetLastError(error);
    return false;
  }
  // Same folder, same base name, the extension replaced by .000 .. .999.
  std::wstring base(path);
  const size_t slash = base.find_last_of(L"\\/");
  const size_t dot = base.find_last_of(L'.');
  // A dot counts only after the last slash: C:\a\tool.dll becomes C:\a\tool.000, but C:\a.b\tool
  // becomes C:\a.b\tool.000.
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) base.resize(dot);
  for (unsigned n = 0; n <= 999; ++n) {
    wchar_t suffix[8];
    wsprintfW(suffix, L".%03u", n);
    const std::wstring moved = base + suffix;
    if (moved.size() >= kMaxPath) return false;
    // A loaded module can be renamed although it cannot be deleted. Flags of 0 refuse to overwrite
    // a file left by an earlier removal. Once the rename has worked the old name is free, and
    // false means just that the removal at restart could not be scheduled.
    if (MoveFileExW(path, moved.c_str(), 0))
      return MoveFileExW(moved.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
    const DWORD e = GetLastError();
    // Only a taken name is worth another number.
    if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

std::wstring LoadText(int stringId, unsigned maxChars) {
  std::vector<wchar_t> buffer(maxChars + 1, 0);
  const int n = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(stringId), buffer.data(),
                            static_cast<int>(maxChars + 1));
  return std::wstring(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

int ShowMessage(HWND owner, int stringId, UINT type) {
  const std::wstring caption = LoadText(IDS_CAPTION, kCaptionChars);
  const std::wstring text = LoadText(stringId, kMessageChars);
  return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

// The arguments after type must match the placeholders of the string resource in number and type,
// as wvsprintfW cannot check them.
int ShowMessageFormatted(HWND owner, int stringId, UINT type, ...) {
  const std::wstring caption = LoadText(IDS_CAPTION, kCaptionChars);
  const std::wstring format = LoadText(stringId, kMessageChars);
  // wvsprintfW writes at most 1024 characters and the terminator.
  wchar_t text[kMessageChars + 1] = {};
  va_list args;
  va_start(args, type);
  wvsprintfW(text, format.c_str(), args);
  va_end(args);
  return MessageBoxW(owner, text, caption.c_str(), type);
}

bool InstallFile(const wchar_t* destinationName, uint64_t* installedBytes, HWND owner, int location,
                 const wchar_t* subfolder, const wchar_t* sourceName, int inUsePhraseId, wchar_t* outPath) {
  wchar_t destination[kMaxPath] = {};
  if (!ResolveInstallPath(destination, location, subfolder, destinationName, true)) {
    ShowMessageFormatted(owner, IDS_INSTALL_FAILED, MB_ICONERROR, destinationName);
    return false;
  }
  // Filled before the decision to copy, so the caller also gets the path when the present file is
  // kept or the copy fails.
  if (outPath != nullptr) lstrcpynW(outPath, destination, kMaxPath);
  const std::wstring source = SetupFolderPath(sourceName);
  const uint64_t sourceVersion = ReadVersion(source.c_str(), false);
  const uint64_t destinationVersion = ReadVersion(destination, false);
  bool copy = sourceVersion > destinationVersion;
  // Equal versions include 0 against 0, two files without version resources, where the times have
  // to decide.
  if (sourceVersion == destinationVersion)
    copy = ShouldReplace(sourceVersion, destinationVersion, LastWriteTime(source.c_str()),
                         LastWriteTime(destination));
  if (!copy) {
    if (installedBytes != nullptr) *installedBytes += FileSizeOf(destination);
    return true;
  }
  // Deleting first brings out a file in use before the copy starts. Other errors fall through to
  // CopyFileW, which fails and is reported there.
  if (!RemoveFile(destination, false) && IsInUseError(GetLastError())) {
    const std::wstring phrase = inUsePhraseId != 0 ? LoadText(inUsePhraseId, kPhraseChars) : std::wstring();
    for (;;) {
      const int answer =
          ShowMessageFormatted(owner, IDS_IN_USE, MB_CANCELTRYCONTINUE | MB_ICONWARNING | MB_DEFBUTTON2,
                               destination, phrase.c_str());
      if (answer == IDTRYAGAIN || answer == IDRETRY) {
        // After a failure of whatever kind the prompt comes up again.
        if (RemoveFile(destination, false)) break;
      } else if (answer == IDCONTINUE) {
        // The result is not needed: if the file could not be moved away, the copy below fails and
        // reports it.
        RemoveFile(destination, true);
        break;
      } else {
        ShowMessageFormatted(owner, IDS_INSTALL_FAILED, MB_ICONERROR, destinationName);
        return false;
      }
    }
  }
  if (!CopyFileW(source.c_str(), destination, FALSE)) {
    ShowMessageFormatted(owner, IDS_INSTALL_FAILED, MB_ICONERROR, destinationName);
    return false;
  }
  if (installedBytes != nullptr) *installedBytes += FileSizeOf(destination);
  return true;
}

}  // namespace q3t::setup
