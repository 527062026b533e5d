#include "device/win32/export_notice_win.h"

#include <cstdio>
#include <cwchar>

#include "device/win32/prompt.h"
#include "device/win32/win_log.h"

namespace q3t::device {
namespace {

constexpr size_t kTextChars = 1024;

// The string table's texts, for a module whose table cannot be read: the notice still says what
// was lost.
constexpr wchar_t kEditorEndedFallback[] =
    L"The VOCALOID Editor ended during the export.\nThe export lacks the Editor's audio from {from} "
    L"(measure:beat) on.";
constexpr wchar_t kStartedBeforeFallback[] =
    L"The export began before the VOCALOID Editor's audio.\nIts first {length} seconds, from {start} "
    L"(measure:beat) on, lack the Editor's audio.";

struct Notices {
  HINSTANCE hModule = nullptr;  // the device module, for its strings; the thread holds a reference
  uint32_t nGeneration = 0;
  const ExportWatch* pWatch = nullptr;
  HANDLE hThread = nullptr;
  HANDLE hDue = nullptr;   // auto-reset: a notice is pending
  HANDLE hStop = nullptr;  // manual-reset: the link has closed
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
// closed. It touches only its own copy of the state, the pending record (read-only) and the
// registry. A notice shown when the link closes stays until the user closes it (a DAW may close
// its devices right after an export): the thread holds a reference to the module, and ends then,
// closing its own handles.
DWORD WINAPI NoticeThread(void* param) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the message box's thread has a queue
  Notices* n = static_cast<Notices*>(param);
  HANDLE handles[2] = {n->hStop, n->hDue};
  uint32_t last = 0;
  for (;;) {
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    ExportNoticeRecord r;
    if (!ReadPendingExportNotice(*n->pWatch, last, r)) continue;
    last = r.nSerial;
    char line[512];
    FormatExportLogLine(r, line, sizeof line);
    OutputDebugStringA(line);
    KeepForMonitor(n->nGeneration, r);
    wchar_t text[kTextChars];
    ExportNoticeText(n->hModule, r, text, kTextChars);
    if (MessageBoxW(nullptr, text, kPromptCaption, kExportNoticeStyle) == 0)
      LogWin32Failure("MessageBoxW", L"export notice", GetLastError());
  }
  const HMODULE self = n->hModule;
  CloseHandle(n->hDue);
  CloseHandle(n->hStop);
  CloseHandle(n->hThread);
  HeapFree(GetProcessHeap(), 0, n);
  FreeLibraryAndExitThread(self, 0);
}

void CloseIfOpen(HANDLE& h) noexcept {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

}  // namespace

void ExportNoticeText(HINSTANCE module, const ExportNoticeRecord& record, wchar_t* out,
                      size_t outChars) noexcept {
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
  if (n.hStop != nullptr || watch == nullptr) return n.hStop != nullptr;
  auto* own = static_cast<Notices*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Notices)));
  if (own == nullptr) {
    LogWin32Failure("HeapAlloc", L"export notice", ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&NoticeThread),
                          &self)) {
    LogWin32Failure("GetModuleHandleExW", L"export notice", GetLastError());
    HeapFree(GetProcessHeap(), 0, own);
    return false;
  }
  own->hModule = module != nullptr ? module : self;
  own->nGeneration = generation;
  own->pWatch = watch;
  own->hDue = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  own->hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread starts suspended so that its record is complete (its own handle too) before it runs.
  if (own->hDue != nullptr && own->hStop != nullptr)
    own->hThread = CreateThread(nullptr, 0, NoticeThread, own, CREATE_SUSPENDED, nullptr);
  if (own->hThread == nullptr) {
    LogWin32Failure(own->hDue != nullptr && own->hStop != nullptr ? "CreateThread" : "CreateEventW",
                    L"export notice", GetLastError());
    CloseIfOpen(own->hDue);
    CloseIfOpen(own->hStop);
    HeapFree(GetProcessHeap(), 0, own);
    FreeLibrary(self);
    return false;
  }
  n = *own;
  ResumeThread(own->hThread);
  InterlockedExchangePointer(&g_due, n.hDue);
  return true;
}

void SignalExportNotice() noexcept {
  HANDLE due = InterlockedCompareExchangePointer(&g_due, nullptr, nullptr);
  if (due != nullptr) SetEvent(due);
}

// The thread's handles are its own: it closes them when it ends, after a box still shown.
// No batch runs meanwhile (the link closes under every open slot's lock), so none signals a handle
// that has gone.
void StopExportNotices(bool) noexcept {
  Notices& n = g_notices;
  if (n.hStop == nullptr) return;
  InterlockedExchangePointer(&g_due, nullptr);
  SetEvent(n.hStop);
  n = Notices{};
}

bool ReadLastExportNotice(uint32_t generation, ExportNoticeRecord& out) noexcept {
  wchar_t name[40];
  ValueName(generation, name);
  uint8_t bytes[kExportNoticeBytes + 4] = {};
  DWORD size = sizeof bytes;
  DWORD type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kExportNoticeKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, bytes, &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_BINARY && DecodeExportNotice(bytes, size, out);
}

}  // namespace q3t::device
