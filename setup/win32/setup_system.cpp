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

}  // namespace

// A file a running program keeps open cannot be deleted: Windows answers ERROR_ACCESS_DENIED for a
// loaded module and ERROR_SHARING_VIOLATION for a file held open without delete sharing.
bool IsInUseError(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

bool IsReplaceable(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // nothing there to replace
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  // Write and delete access without sharing: refused while a program holds the file open or runs
  // it as a module, granted otherwise. Nothing is changed by the probe.
  HANDLE f = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, attributes);
    SetLastError(error);
    return false;
  }
  CloseHandle(f);
  return true;
}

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

namespace {

// version.dll is no KnownDLL: a static import would be looked for beside Setup.exe first (a Downloads
// folder) and run as administrator before the program starts. It is loaded from System32 by name.
struct VersionFunctions {
  using SizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  SizeFn size = nullptr;
  InfoFn info = nullptr;
  QueryFn query = nullptr;
};

const VersionFunctions& Version() {
  static VersionFunctions f = [] {
    VersionFunctions v;
    HMODULE m = LoadSystemLibrary(L"version.dll");
    if (m == nullptr) return v;
    v.size = reinterpret_cast<VersionFunctions::SizeFn>(
        reinterpret_cast<void*>(GetProcAddress(m, "GetFileVersionInfoSizeW")));
    v.info = reinterpret_cast<VersionFunctions::InfoFn>(
        reinterpret_cast<void*>(GetProcAddress(m, "GetFileVersionInfoW")));
    v.query = reinterpret_cast<VersionFunctions::QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(m, "VerQueryValueW")));
    if (v.size == nullptr || v.info == nullptr || v.query == nullptr) v = VersionFunctions{};
    return v;
  }();
  return f;
}

}  // namespace

std::wstring SystemFolderPath(const wchar_t* name) {
  wchar_t system[kMaxPath];
  const UINT n = GetSystemDirectoryW(system, kMaxPath);
  if (n == 0 || n >= kMaxPath) return {};
  std::wstring path(system, n);
  if (!JoinPath(path, name)) return {};
  return path;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  const std::wstring path = SystemFolderPath(name);
  if (path.empty()) return nullptr;
  // A full path is loaded as named; its own imports then come from the default directories, which
  // RestrictLibrarySearch has limited to System32.
  return LoadLibraryExW(path.c_str(), nullptr, 0);
}

void RestrictLibrarySearch() {
  using SetDefaultFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (kernel == nullptr) return;
  auto setDefault = reinterpret_cast<SetDefaultFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Also without that function (an unpatched Windows 7): the current folder leaves the search order.
  SetDllDirectoryW(L"");
}

uint64_t ReadVersion(const wchar_t* path, bool product) {
  const VersionFunctions& v = Version();
  if (v.size == nullptr) return 0;
  DWORD handle = 0;
  const DWORD size = v.size(path, &handle);
  if (size == 0) return 0;
  std::vector<BYTE> data;
  try {
    data.resize(size);
  } catch (...) {
    return 0;
  }
  if (!v.info(path, 0, size, data.data())) return 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT infoSize = 0;
  if (!v.query(data.data(), L"\\", reinterpret_cast<void**>(&info), &infoSize) || info == nullptr ||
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

// ---------------------------------------------------------------- the install as one transaction

namespace {

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A source the run needs: a regular file that opens for reading, with a version resource where one
// is read.
bool SourceUsable(const std::wstring& path, bool needsVersion) {
  if (!IsPlainFile(path.c_str())) return false;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  char byte = 0;
  DWORD got = 0;
  const BOOL read = ReadFile(f, &byte, 1, &got, nullptr);
  CloseHandle(f);
  if (!read) return false;
  return !needsVersion || ReadVersion(path.c_str(), false) != 0;
}

}  // namespace

bool FileTransaction::Add(const wchar_t* destinationName, int location, const wchar_t* subfolder,
                          const wchar_t* sourceName, int inUsePhraseId, bool counted, bool needsVersion) {
  Step step;
  step.name = destinationName;
  step.sourceName = sourceName;
  step.source = SetupFolderPath(sourceName);
  step.phrase = inUsePhraseId;
  step.counted = counted;
  step.needsVersion = needsVersion;
  wchar_t destination[kMaxPath] = {};
  // Folders are made when the files are staged, so that a run that changes nothing makes none.
  const bool resolved = ResolveInstallPath(destination, location, subfolder, destinationName, false);
  step.destination = resolved ? destination : L"";
  // The staged copy and the saved old file sit beside the destination and must fit below 260.
  if (resolved && step.destination.size() + 8 >= kMaxPath) step.destination.clear();
  steps_.push_back(step);
  return !step.destination.empty();
}

std::wstring FileTransaction::MissingSources() const {
  std::wstring names;
  std::vector<std::wstring> seen;
  for (const Step& s : steps_) {
    bool known = false;
    for (const std::wstring& n : seen) known = known || lstrcmpiW(n.c_str(), s.sourceName.c_str()) == 0;
    if (known) continue;
    seen.push_back(s.sourceName);
    if (!SourceUsable(s.source, s.needsVersion)) names += L"  " + s.sourceName + L"\n";
  }
  return names;
}

std::wstring FileTransaction::Unresolved() const {
  for (const Step& s : steps_)
    if (s.destination.empty()) return s.name;
  return {};
}

bool FileTransaction::MakeFolders(const std::wstring& file) {
  const size_t slash = file.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  const std::wstring folder = file.substr(0, slash);
  std::vector<std::wstring> missing;
  std::wstring f = folder;
  while (!f.empty() && GetFileAttributesW(f.c_str()) == INVALID_FILE_ATTRIBUTES) {
    missing.push_back(f);
    const size_t up = f.find_last_of(L'\\');
    if (up == std::wstring::npos || up < 3) break;
    f.resize(up);
  }
  for (size_t i = missing.size(); i-- > 0;) {
    if (!CreateDirectoryW(missing[i].c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
    createdFolders_.push_back(missing[i]);
  }
  const DWORD a = GetFileAttributesW(folder.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileTransaction::Result FileTransaction::Fail(HWND owner, const std::wstring& name) {
  Rollback();
  ShowMessageFormatted(owner, failureMessage_, MB_ICONERROR, name.c_str());
  return Result::kFailed;
}

FileTransaction::Result FileTransaction::Run(HWND owner) {
  const std::wstring unresolved = Unresolved();
  if (!unresolved.empty()) return Fail(owner, unresolved);
  // 1. Decide and stage: every file that is to change is copied beside its destination first.
  for (Step& s : steps_) {
    const uint64_t sourceVersion = ReadVersion(s.source.c_str(), false);
    const uint64_t destinationVersion = ReadVersion(s.destination.c_str(), false);
    s.copy = sourceVersion > destinationVersion;
    if (sourceVersion == destinationVersion)
      s.copy = ShouldReplace(sourceVersion, destinationVersion, LastWriteTime(s.source.c_str()),
                             LastWriteTime(s.destination.c_str()));
    const DWORD a = GetFileAttributesW(s.destination.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return Fail(owner, s.name);
    if (!s.copy) continue;
    s.staged = s.destination + L".q3tnew";
    s.saved = s.destination + L".q3told";
    if (!MakeFolders(s.destination)) return Fail(owner, s.name);
    RemoveFile(s.staged.c_str(), false);
    if (!CopyFileW(s.source.c_str(), s.staged.c_str(), FALSE)) {
      s.staged.clear();
      return Fail(owner, s.name);
    }
  }
  // 2. Swap: each old file is kept under a second name until every new one is in place.
  for (Step& s : steps_) {
    if (!s.copy) continue;
    if (Exists(s.destination)) {
      for (;;) {
        if (IsReplaceable(s.destination.c_str())) {
          RemoveFile(s.saved.c_str(), false);
          if (!MoveFileExW(s.destination.c_str(), s.saved.c_str(), MOVEFILE_WRITE_THROUGH))
            return Fail(owner, s.name);
          s.hadOld = true;
          break;
        }
        if (!IsInUseError(GetLastError())) return Fail(owner, s.name);
        const std::wstring phrase = s.phrase != 0 ? LoadText(s.phrase, kPhraseChars) : std::wstring();
        const int answer =
            ShowMessageFormatted(owner, IDS_IN_USE, MB_CANCELTRYCONTINUE | MB_ICONWARNING | MB_DEFBUTTON2,
                                 s.destination.c_str(), phrase.c_str());
        if (answer == IDTRYAGAIN || answer == IDRETRY) continue;
        if (answer != IDCONTINUE) return Fail(owner, s.name);
        // Continue: the running program keeps its file under a numbered name, removed at the next
        // restart; a copy of it is kept until the run ends, so that a later failure can restore it.
        if (!CopyFileW(s.destination.c_str(), s.saved.c_str(), FALSE)) return Fail(owner, s.name);
        s.hadOld = true;
        RemoveFile(s.destination.c_str(), true);
        if (Exists(s.destination)) return Fail(owner, s.name);
        break;
      }
    }
    if (!MoveFileExW(s.staged.c_str(), s.destination.c_str(), MOVEFILE_WRITE_THROUGH))
      return Fail(owner, s.name);
    s.staged.clear();
    s.committed = true;
  }
  // 3. Every new file is in place: the old ones go.
  for (Step& s : steps_) {
    if (s.hadOld) RemoveFile(s.saved.c_str(), true);
    s.hadOld = false;
    if (s.counted) installedBytes_ += FileSizeOf(s.destination.c_str());
  }
  return Result::kDone;
}

void FileTransaction::Rollback() {
  for (size_t i = steps_.size(); i-- > 0;) {
    Step& s = steps_[i];
    if (s.committed) {
      if (s.hadOld)
        MoveFileExW(s.saved.c_str(), s.destination.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      else
        RemoveFile(s.destination.c_str(), true);
    } else if (s.hadOld) {
      // Moved aside (or copied, after Continue) but the new file never arrived.
      if (Exists(s.destination))
        RemoveFile(s.saved.c_str(), true);
      else
        MoveFileExW(s.saved.c_str(), s.destination.c_str(), MOVEFILE_WRITE_THROUGH);
    }
    if (!s.staged.empty()) RemoveFile(s.staged.c_str(), true);
    s.committed = s.hadOld = false;
    s.staged.clear();
  }
  for (size_t i = createdFolders_.size(); i-- > 0;) RemoveDirectoryW(createdFolders_[i].c_str());
  createdFolders_.clear();
}

const std::wstring& FileTransaction::DestinationOf(size_t step) const { return steps_[step].destination; }

bool InstallFile(const wchar_t* destinationName, uint64_t* installedBytes, HWND owner, int location,
                 const wchar_t* subfolder, const wchar_t* sourceName, int inUsePhraseId, wchar_t* outPath) {
  FileTransaction t(IDS_INSTALL_FAILED);
  t.Add(destinationName, location, subfolder, sourceName, inUsePhraseId, true, false);
  if (outPath != nullptr) lstrcpynW(outPath, t.DestinationOf(0).c_str(), kMaxPath);
  if (!t.MissingSources().empty()) {
    ShowMessageFormatted(owner, IDS_INSTALL_FAILED, MB_ICONERROR, destinationName);
    return false;
  }
  if (t.Run(owner) != FileTransaction::Result::kDone) return false;
  if (installedBytes != nullptr) *installedBytes += t.InstalledBytes();
  return true;
}

}  // namespace q3t::setup
