#include "device/win32/export_notice_win.h"

#include <cstdio>
#include <cwchar>

#include "device/win32/prompt.h"
#include "device/win32/win_log.h"

namespace q3t::device {
namespace {

constexpr size_t kTextChars = 1024;
constexpr DWORD kStopWaitMs = 5000;

// The string table's texts, for a module whose table cannot be read: the notice still says what
// was lost.
constexpr wchar_t kEditorEndedFallback[] =
    L"The VOCALOID Editor ended during the export.\nThe export lacks the Editor's audio from {from} "
    L"(measure:beat) on.";
constexpr wchar_t kStartedBeforeFallback[] =
    L"The export began before the VOCALOID Editor's audio.\nIts first {length} seconds, from {start} to "
    L"{from} (measure:beat), lack the Editor's audio.";

struct Notices {
  HINSTANCE hModule = nullptr;
  uint32_t nGeneration = 0;
  const ExportWatch* pWatch = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwThreadId = 0;
  HANDLE hDue = nullptr;   // auto-reset: a notice is pending
  HANDLE hStop = nullptr;  // manual-reset: the link closes
};
Notices g_notices;
// The due event as the audio thread sees it: set only while the thread runs.
PVOID volatile g_due = nullptr;

void ValueName(uint32_t generation, wchar_t (&name)[40]) noexcept {
  std::swprintf(name, sizeof name / sizeof name[0], kExportNoticeValueFormat, generation);
}

void KeepForMonitor(uint32_t generation, const ExportNoticeRecord& r) noexcept {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kExportNoticeKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr);
  if (rc != ERROR_SUCCESS) {
    LogWin32Failure("RegCreateKeyExW", kExportNoticeKey, static_cast<DWORD>(rc));
    return;
  }
  uint8_t bytes[kExportNoticeBytes];
  EncodeExportNotice(r, bytes);
  wchar_t name[40];
  ValueName(generation, name);
  rc = RegSetValueExW(key, name, 0, REG_BINARY, bytes, sizeof bytes);
  if (rc != ERROR_SUCCESS) LogWin32Failure("RegSetValueExW", name, static_cast<DWORD>(rc));
  RegCloseKey(key);
}

// The notice thread: one notice at a time, the latest pending one after a box the user has not yet
// closed. It touches only its own state, the pending record (read-only) and the registry.
DWORD WINAPI NoticeThread(void*) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // a message queue, for the WM_QUIT of a stop
  // Its own copy: a stop that gives up on the thread forgets the module's record of it.
  const Notices n = g_notices;
  HANDLE handles[2] = {n.hStop, n.hDue};
  uint32_t last = 0;
  for (;;) {
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    ExportNoticeRecord r;
    if (!ReadPendingExportNotice(*n.pWatch, last, r)) continue;
    last = r.nSerial;
    char line[512];
    FormatExportLogLine(r, line, sizeof line);
    OutputDebugStringA(line);
    KeepForMonitor(n.nGeneration, r);
    wchar_t text[kTextChars];
    ExportNoticeText(n.hModule, r, text, kTextChars);
    if (WaitForSingleObject(n.hStop, 0) == WAIT_OBJECT_0) break;
    if (MessageBoxW(nullptr, text, kPromptCaption, kExportNoticeStyle) == 0 &&
        WaitForSingleObject(n.hStop, 0) != WAIT_OBJECT_0)
      LogWin32Failure("MessageBoxW", L"export notice", GetLastError());
  }
  return 0;
}

void CloseIfOpen(HANDLE& h) noexcept {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

}  // namespace

void ExportNoticeText(HINSTANCE module, const ExportNoticeRecord& record, wchar_t* out, size_t outChars) noexcept {
  const bool ended = record.kind == ExportNoticeKind::kEditorEnded;
  wchar_t text[kTextChars] = {};
  const UINT id = ended ? kEditorEndedTextId : kStartedBeforeEditorTextId;
  const wchar_t* shown = text;
  if (LoadStringW(module, id, text, static_cast<int>(kTextChars)) <= 0) {
    LogWin32Failure("LoadStringW", ended ? L"string 102" : L"string 103", GetLastError());
    shown = ended ? kEditorEndedFallback : kStartedBeforeFallback;
  }
  FormatExportNotice(record, shown, out, outChars);
}

bool StartExportNotices(HINSTANCE module, uint32_t generation, const ExportWatch* watch) noexcept {
  Notices& n = g_notices;
  if (n.hThread != nullptr || watch == nullptr) return n.hThread != nullptr;
  n.hModule = module;
  n.nGeneration = generation;
  n.pWatch = watch;
  n.hDue = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  n.hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (n.hDue == nullptr || n.hStop == nullptr) {
    LogWin32Failure("CreateEventW", L"export notice events", GetLastError());
    CloseIfOpen(n.hDue);
    CloseIfOpen(n.hStop);
    return false;
  }
  n.hThread = CreateThread(nullptr, 0, NoticeThread, nullptr, 0, &n.dwThreadId);
  if (n.hThread == nullptr) {
    LogWin32Failure("CreateThread", L"export notice", GetLastError());
    CloseIfOpen(n.hDue);
    CloseIfOpen(n.hStop);
    return false;
  }
  InterlockedExchangePointer(&g_due, n.hDue);
  return true;
}

void SignalExportNotice() noexcept {
  HANDLE due = InterlockedCompareExchangePointer(&g_due, nullptr, nullptr);
  if (due != nullptr) SetEvent(due);
}

void StopExportNotices(bool detach) noexcept {
  Notices& n = g_notices;
  if (n.hThread == nullptr) return;
  InterlockedExchangePointer(&g_due, nullptr);
  SetEvent(n.hStop);
  if (detach) return;  // the loader lock is held: the thread could not end while we waited
  // WM_QUIT ends the message box's modal loop when a notice is still shown.
  PostThreadMessageW(n.dwThreadId, WM_QUIT, 0, 0);
  if (WaitForSingleObject(n.hThread, kStopWaitMs) != WAIT_OBJECT_0) {
    // Left running with its handles: it ends by itself once its box goes.
    LogWin32Failure("WaitForSingleObject", L"export notice thread", WAIT_TIMEOUT);
    n = Notices{};
    return;
  }
  CloseIfOpen(n.hThread);
  CloseIfOpen(n.hDue);
  CloseIfOpen(n.hStop);
  n = Notices{};
}

bool ReadLastExportNotice(uint32_t generation, ExportNoticeRecord& out) noexcept {
  wchar_t name[40];
  ValueName(generation, name);
  uint8_t bytes[kExportNoticeBytes + 4] = {};
  DWORD size = sizeof bytes;
  DWORD type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kExportNoticeKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, bytes, &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_BINARY && DecodeExportNotice(bytes, size, out);
}

}  // namespace q3t::device
