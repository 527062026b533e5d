// Drives Setup.exe as a user would: starts it, clicks its controls, reads and answers its message
// boxes, holds files open, closes editor windows. Prints what it saw, one line each, for the
// installer's end-to-end script.
//   setup_driver SETUP.EXE [-U] -- ACTION...
// Actions:
//   click:ID        click control ID of the installer or uninstaller dialog
//   command:ID      send the dialog WM_COMMAND with ID (2 is what Escape sends)
//   state:ID        print "state ID checked=C enabled=E text=T"
//   seen            wait for a message box and print "message TEXT" (not answered)
//   answer:BUTTON   answer the message box (waited for, printed unless seen) with button id BUTTON
//   lock:PATH       hold PATH open (read sharing only) until unlock
//   unlock
//   load:PATH       load PATH as a module, as a DAW holds a device module (kept until the end)
//   close-editors   close every window titled "VOCALOID<g> Editor - ..." and wait until they are gone
//   close           the dialog's close box
//   exit            wait for Setup.exe to end and print "exit N"
// Exit status: 0 when every action ran, 1 on a timeout or a missing window or control.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 60000;
const wchar_t kMessageCaption[] = L"Q3Tavo ReWire Synchronizer";

DWORD setupPid = 0;
HANDLE setupProcess = nullptr;
HANDLE lockedFile = INVALID_HANDLE_VALUE;
HWND pendingBox = nullptr;

std::string Utf8(const std::wstring& w) {
  std::string s;
  int n =
      WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  s.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring OneLine(std::wstring text) {
  for (wchar_t& c : text)
    if (c == L'\r' || c == L'\n') c = L'|';
  return text;
}

std::wstring TextOf(HWND w) {
  wchar_t buffer[4096] = {};
  GetWindowTextW(w, buffer, 4096);
  return buffer;
}

struct Search {
  bool messageBox;
  HWND found;
};

BOOL CALLBACK FindSetupWindow(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != setupPid || !IsWindowVisible(w)) return TRUE;
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  if (std::wcscmp(cls, L"#32770") != 0) return TRUE;
  const bool isBox = TextOf(w) == kMessageCaption;
  if (isBox != s->messageBox) return TRUE;
  s->found = w;
  return FALSE;
}

HWND WaitWindow(bool messageBox, DWORD limitMs = kWaitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    Search s{messageBox, nullptr};
    EnumWindows(FindSetupWindow, reinterpret_cast<LPARAM>(&s));
    if (s.found != nullptr) return s.found;
    if (GetTickCount() - start > limitMs) return nullptr;
    if (WaitForSingleObject(setupProcess, 50) == WAIT_OBJECT_0) return nullptr;
  }
}

BOOL CALLBACK LongestStatic(HWND w, LPARAM p) {
  auto* best = reinterpret_cast<std::wstring*>(p);
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  if (_wcsicmp(cls, L"Static") == 0) {
    std::wstring t = TextOf(w);
    if (t.size() > best->size()) *best = t;
  }
  return TRUE;
}

BOOL CALLBACK FindEditor(HWND w, LPARAM p) {
  const std::wstring t = TextOf(w);
  if (t.size() >= 18 && t.compare(0, 8, L"VOCALOID") == 0 && t.compare(9, 9, L" Editor -") == 0) {
    *reinterpret_cast<HWND*>(p) = w;
    return FALSE;
  }
  return TRUE;
}

bool Fail(const char* what, const std::wstring& detail = L"") {
  std::printf("FAIL %s %s\n", what, Utf8(detail).c_str());
  return false;
}

// Lets the dialog handle what was posted before the next action looks at it.
void Settle() {
  for (int i = 0; i < 40; ++i) {
    if (WaitForInputIdle(setupProcess, 50) == 0) break;
  }
  Sleep(150);
}

bool Act(const std::wstring& action) {
  const size_t colon = action.find(L':');
  const std::wstring verb = action.substr(0, colon);
  const std::wstring arg = colon == std::wstring::npos ? L"" : action.substr(colon + 1);
  if (verb == L"command") {
    HWND dialog = WaitWindow(false);
    if (dialog == nullptr) return Fail("no dialog for", action);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(_wtoi(arg.c_str()), BN_CLICKED), 0);
    Settle();
    return true;
  }
  if (verb == L"click" || verb == L"state") {
    HWND dialog = WaitWindow(false);
    if (dialog == nullptr) return Fail("no dialog for", action);
    HWND control = GetDlgItem(dialog, _wtoi(arg.c_str()));
    if (control == nullptr) return Fail("no control", action);
    if (verb == L"click") {
      PostMessageW(control, BM_CLICK, 0, 0);
      Settle();
    } else {
      std::printf("state %s checked=%d enabled=%d text=%s\n", Utf8(arg).c_str(),
                  static_cast<int>(SendMessageW(control, BM_GETCHECK, 0, 0)),
                  IsWindowEnabled(control) ? 1 : 0, Utf8(OneLine(TextOf(control))).c_str());
    }
    return true;
  }
  if (verb == L"seen" || verb == L"answer") {
    HWND box = pendingBox;
    if (box == nullptr || !IsWindow(box)) {
      box = WaitWindow(true);
      if (box == nullptr) return Fail("no message box for", action);
      std::wstring text;
      EnumChildWindows(box, LongestStatic, reinterpret_cast<LPARAM>(&text));
      std::printf("message %s\n", Utf8(OneLine(text)).c_str());
    }
    pendingBox = box;
    if (verb == L"seen") return true;
    const int id = _wtoi(arg.c_str());
    HWND button = GetDlgItem(box, id);
    if (button == nullptr) return Fail("message box has no button", action);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    const DWORD start = GetTickCount();
    while (IsWindow(box) && GetTickCount() - start < 10000) Sleep(20);
    pendingBox = nullptr;
    Settle();
    return !IsWindow(box) || Fail("message box stayed", action);
  }
  if (verb == L"lock") {
    lockedFile = CreateFileW(arg.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return lockedFile != INVALID_HANDLE_VALUE || Fail("cannot open", arg);
  }
  if (verb == L"load") {
    return LoadLibraryExW(arg.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES) != nullptr ||
           Fail("cannot load", arg);
  }
  if (verb == L"unlock") {
    if (lockedFile != INVALID_HANDLE_VALUE) CloseHandle(lockedFile);
    lockedFile = INVALID_HANDLE_VALUE;
    return true;
  }
  if (verb == L"close-editors") {
    const DWORD start = GetTickCount();
    for (;;) {
      HWND editor = nullptr;
      EnumWindows(FindEditor, reinterpret_cast<LPARAM>(&editor));
      if (editor == nullptr) return true;
      if (GetTickCount() - start > 20000) return Fail("editor window stayed");
      PostMessageW(editor, WM_CLOSE, 0, 0);
      Sleep(200);
    }
  }
  if (verb == L"close") {
    HWND dialog = WaitWindow(false);
    if (dialog == nullptr) return Fail("no dialog to close");
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    return true;
  }
  if (verb == L"exit") {
    if (WaitForSingleObject(setupProcess, kWaitMs) != WAIT_OBJECT_0) return Fail("Setup.exe did not end");
    DWORD code = 0;
    GetExitCodeProcess(setupProcess, &code);
    std::printf("exit %lu\n", code);
    return true;
  }
  return Fail("unknown action", action);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 3) {
    std::printf("usage: setup_driver SETUP.EXE [ARGS] -- ACTION...\n");
    return 1;
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  int i = 2;
  for (; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) command += L" " + std::wstring(argv[i]);
  if (i < argc) ++i;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::printf("FAIL cannot start %s: %lu\n", Utf8(command).c_str(), GetLastError());
    return 1;
  }
  CloseHandle(pi.hThread);
  setupProcess = pi.hProcess;
  setupPid = pi.dwProcessId;
  bool ok = true;
  for (; i < argc && ok; ++i) ok = Act(argv[i]);
  if (!ok || WaitForSingleObject(setupProcess, 0) != WAIT_OBJECT_0) {
    if (!ok) TerminateProcess(setupProcess, 99);
  }
  if (lockedFile != INVALID_HANDLE_VALUE) CloseHandle(lockedFile);
  CloseHandle(setupProcess);
  return ok ? 0 : 1;
}
