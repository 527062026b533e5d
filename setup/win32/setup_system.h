// File-level services of the installer: install locations, version resources, the version-aware copy
// with the in-use prompt, removal with a rename and removal at restart, and the message boxes.
// Everything runs on the installer's one user-interface thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace q3t::setup {

// True when this 32-bit program runs under WOW64; set once at start-up.
extern bool is64BitWindows;
void DetectWindowsBitness();

// out: a 260-character buffer. False when the path cannot be built below 260 characters.
bool ResolveInstallPath(wchar_t* out, int location, const wchar_t* subfolder, const wchar_t* fileName,
                        bool createFolders);

uint64_t ReadVersion(const wchar_t* path, bool product);
std::wstring SetupFolderPath(const wchar_t* name);
uint64_t FileSizeOf(const wchar_t* path);
bool IsPlainFile(const wchar_t* path);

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
