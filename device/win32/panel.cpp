/*
 * Looks for a running editor among the top-level windows and starts the editor process when there
 * is none. LaunchEditor has EnumTopLevel put each window to IsEditorMainFrame, which tests title,
 * then class, then MDI children, so the child search runs only for windows whose title matched.
 * Without a match, the process handle kept from the last start decides whether another start is
 * allowed.
 */
#include "device/win32/panel.h"

#include <cwchar>

#include "device/win32/win_log.h"
#include "interfaces/vocaloid/editor_surface.h"

namespace q3t::device {
namespace {

constexpr int kTitleChars = 19;  // the prefix plus the terminator
constexpr int kClassChars = 38;
constexpr int kChildTitleChars = 256;

bool ChildTitleBegins(HWND parent, const wchar_t* prefix) noexcept {
  const size_t n = std::wcslen(prefix);
  for (HWND child = FindWindowExW(parent, nullptr, nullptr, nullptr); child != nullptr;
       child = FindWindowExW(parent, child, nullptr, nullptr)) {
    wchar_t title[kChildTitleChars] = {};
    GetWindowTextW(child, title, kChildTitleChars);
    if (std::wcsncmp(title, prefix, n) == 0) return true;
  }
  return false;
}

// The editor this module started last: until it ends, a launch is in progress (its frame may not be
// up yet) and counts as launched. Guarded by g_launchLock (the mixer may call from several threads).
SRWLOCK g_launchLock = SRWLOCK_INIT;
HANDLE g_launched = nullptr;

struct Search {
  const wchar_t* prefix;
  HWND found;
};

BOOL CALLBACK EnumTopLevel(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (!IsEditorMainFrame(hwnd, search->prefix)) return TRUE;
  search->found = hwnd;
  return FALSE;
}

}  // namespace

bool IsEditorMainFrame(HWND hwnd, const wchar_t* titlePrefix) noexcept {
  wchar_t title[kTitleChars] = {};
  DWORD_PTR copied = 0;
  // A window that does not answer within 200 ms counts as no match, so a hung program delays the
  // search but cannot stop it.
  if (SendMessageTimeoutW(hwnd, WM_GETTEXT, kTitleChars, reinterpret_cast<LPARAM>(title), SMTO_NORMAL,
                          kTitleQueryTimeoutMs, &copied) == 0) {
    return false;
  }
  const size_t prefixLength = std::wcslen(titlePrefix);
  // At most 18 characters are copied, so a 40-character title reports 18 and can meet a prefix of
  // 18. A shorter prefix would match only a title of exactly its own length.
  if (copied != prefixLength || std::wcsncmp(title, titlePrefix, prefixLength) != 0) return false;

  wchar_t cls[kClassChars] = {};
  const int classLength = GetClassNameW(hwnd, cls, kClassChars);
  if (classLength < static_cast<int>(editor::kMainClassMinLength)) return false;
  if (std::wcscmp(cls, editor::kMainClassForm1) == 0) return true;
  if (classLength == 36 && std::wcscmp(cls, editor::kMainClassForm2) == 0) return true;

  HWND mdi = FindWindowExW(hwnd, nullptr, editor::kMdiClientClass, nullptr);
  if (mdi == nullptr) return false;
  return ChildTitleBegins(mdi, editor::kTrackEditorTitle) &&
         ChildTitleBegins(mdi, editor::kMusicalEditorTitle);
}

void LaunchEditor(const wchar_t* titlePrefix, const wchar_t* exePath) noexcept {
  Search search{titlePrefix, nullptr};
  // EnumWindows also returns FALSE when the callback stops it, so search.found tells the outcome,
  // not the return value.
  EnumWindows(EnumTopLevel, reinterpret_cast<LPARAM>(&search));
  if (search.found != nullptr) {
    SetForegroundWindow(search.found);
    return;
  }
  if (exePath == nullptr || exePath[0] == 0) return;
  // Held from the check through CreateProcessW, so that two threads cannot both find no editor and
  // start one each.
  AcquireSRWLockExclusive(&g_launchLock);
  // A zero timeout only polls: WAIT_TIMEOUT means that the process is still running.
  if (g_launched != nullptr && WaitForSingleObject(g_launched, 0) == WAIT_TIMEOUT) {
    ReleaseSRWLockExclusive(&g_launchLock);
    return;
  }
  if (g_launched != nullptr) CloseHandle(g_launched);
  g_launched = nullptr;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exePath, nullptr, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr,
                      &si, &pi)) {
    LogWin32Failure("CreateProcessW", exePath, GetLastError());
    ReleaseSRWLockExclusive(&g_launchLock);
    return;
  }
  // Only the process handle is kept, for the next launch to poll.
  CloseHandle(pi.hThread);
  g_launched = pi.hProcess;
  ReleaseSRWLockExclusive(&g_launchLock);
}

void ForgetLaunchedEditor() noexcept {
  AcquireSRWLockExclusive(&g_launchLock);
  if (g_launched != nullptr) CloseHandle(g_launched);
  g_launched = nullptr;
  ReleaseSRWLockExclusive(&g_launchLock);
}

}  // namespace q3t::device
