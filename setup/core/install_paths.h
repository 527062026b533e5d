// Install locations: the join rule that keeps every path below 260 characters, and the resolution of a
// location code (a shell folder, an environment variable or an absolute folder) into a destination
// path. The operating system is reached through PathServices, so the rules run natively in tests.
#pragma once

#include <string>
#include <string_view>

namespace q3t::setup {

// What resolution needs of the system. The Win32 shell answers with the real calls.
class PathServices {
 public:
  virtual ~PathServices() = default;
  virtual bool Is64BitWindows() const = 0;
  // False when the variable is missing.
  virtual bool Environment(const wchar_t* name, std::wstring& value) = 0;
  // The shell folder of a CSIDL value (created when missing); false when the shell has none.
  virtual bool ShellFolder(int csidl, std::wstring& folder) = 0;
  virtual bool WindowsFolder(std::wstring& folder) = 0;
  // The normalised absolute form of a path ("C:\Windows\..\Program Files" -> "C:\Program Files").
  virtual bool FullPath(const std::wstring& path, std::wstring& full) = 0;
  // Creates a folder with all its parents; the result does not matter to the caller.
  virtual void CreateFolders(const std::wstring& folder) = 0;
};

// Appends part to path, with a "\" in between only when path is not empty and does not already end in
// one. Fails, leaving path unchanged, when length + appended length + 1 reaches 260.
bool JoinPath(std::wstring& path, std::wstring_view part);

// The base folder of a location code (empty for LOCATION_ABSOLUTE); false when it cannot be had.
bool ResolveBaseFolder(int location, PathServices& system, std::wstring& base);

// Base folder, subfolder (may be null) and file name joined into one path; with createFolders the
// folder part is created first. False when any step fails; the output is then undefined.
bool ResolveInstallPath(std::wstring& out, int location, const wchar_t* subfolder, const wchar_t* fileName,
                        bool createFolders, PathServices& system);

}  // namespace q3t::setup
