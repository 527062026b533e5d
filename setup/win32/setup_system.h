// File-level services of the installer: install locations, version resources, the version-aware copy
// with the in-use prompt, removal with a rename and removal at restart, and the message boxes.
// Everything runs on the installer's one user-interface thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace q3t::setup {

// True when this 32-bit program runs under WOW64; set once at start-up.
extern bool is64BitWindows;
void DetectWindowsBitness();

// out: a 260-character buffer. False when the path cannot be built below 260 characters.
bool ResolveInstallPath(wchar_t* out, int location, const wchar_t* subfolder, const wchar_t* fileName,
                        bool createFolders);

// The loader looks in System32 only (called first thing at start-up), and the libraries outside the
// KnownDLLs are loaded from System32 by full path.
void RestrictLibrarySearch();
std::wstring SystemFolderPath(const wchar_t* name);  // empty when it cannot be built
HMODULE LoadSystemLibrary(const wchar_t* name);

// True for the errors of a file another program holds: a loaded module or an open file.
bool IsInUseError(DWORD error);
// Whether the destination can be replaced now; false with GetLastError when it is held.
bool IsReplaceable(const wchar_t* path);

uint64_t ReadVersion(const wchar_t* path, bool product);
std::wstring SetupFolderPath(const wchar_t* name);
uint64_t FileSizeOf(const wchar_t* path);
bool IsPlainFile(const wchar_t* path);

// The files of one run, installed all or nothing. Add every file first; MissingSources then names
// the sources that are absent, not regular files, unreadable or (where one is read) without a
// version resource. Run stages each file that is to change (version, then last-write time) beside
// its destination, then swaps them in, keeping each old file under a second name until the last new
// one is in place. A held destination brings up the in-use prompt; Cancel, or any failure, puts
// every old file back, removes what was staged and the folders the run made, and shows
// failureMessage (formatted with the file's name). Counted files add their size to InstalledBytes.
class FileTransaction {
 public:
  enum class Result { kDone, kFailed };
  explicit FileTransaction(int failureMessage) : failureMessage_(failureMessage) {}
  bool Add(const wchar_t* destinationName, int location, const wchar_t* subfolder, const wchar_t* sourceName,
           int inUsePhraseId, bool counted, bool needsVersion);
  std::wstring MissingSources() const;  // "  name\n" per source, empty when all are usable
  Result Run(HWND owner);
  uint64_t InstalledBytes() const { return installedBytes_; }
  const std::vector<std::wstring>& CreatedFolders() const { return createdFolders_; }
  const std::wstring& DestinationOf(size_t step) const;  // empty when it could not be resolved
  size_t Size() const { return steps_.size(); }

 private:
  struct Step {
    std::wstring name, sourceName, source, destination, staged, saved;
    int phrase = 0;
    bool counted = false, needsVersion = false, copy = false, hadOld = false, committed = false;
  };
  std::wstring Unresolved() const;
  bool MakeFolders(const std::wstring& file);
  Result Fail(HWND owner, const std::wstring& name);
  void Rollback();
  std::vector<Step> steps_;
  std::vector<std::wstring> createdFolders_;
  uint64_t installedBytes_ = 0;
  int failureMessage_;
};

// One file as a transaction of its own: a missing source fails with message 105.
// Installs SetupFolderPath(sourceName) as destinationName in the resolved folder when it is newer
// (version, then last-write time). installedBytes (may be null) gains the size of the file left in
// place; outPath (260 characters, may be null) receives the destination path. A false return has
// already been reported to the user.
bool InstallFile(const wchar_t* destinationName, uint64_t* installedBytes, HWND owner, int location,
                 const wchar_t* subfolder, const wchar_t* sourceName, int inUsePhraseId, wchar_t* outPath);

// Deletes a file (clearing read-only first). With deferIfLocked a file in use is renamed to
// <base>.000 .. .999 and removed at the next restart.
bool RemoveFile(const wchar_t* path, bool deferIfLocked);

// Message boxes captioned with string 103, text from the string table (formatted with wsprintfW).
int ShowMessage(HWND owner, int stringId, UINT type);
int ShowMessageFormatted(HWND owner, int stringId, UINT type, ...);
std::wstring LoadText(int stringId, unsigned maxChars);

}  // namespace q3t::setup
