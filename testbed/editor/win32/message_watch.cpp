/*
 * Polls the process's own windows from a second thread, records message boxes and, if asked,
 * presses a button on them. StartMessageWatch sets the answer flag and creates the stop event
 * before the thread starts. The thread then enumerates the top-level windows through Visit,
 * pausing 20 ms between rounds, until StopMessageWatch signals the event and waits for the thread
 * to end. A mutex guards the recorded list, which SeenMessages copies.
 */
#include "testbed/editor/win32/message_watch.h"

#include <windows.h>

#include <mutex>

#include "interfaces/vocaloid/editor_surface.h"
#include "testbed/editor/win32/log.h"

namespace q3t::testbed {
namespace {

constexpr int kMessageTextId = 0xFFFF;  // the static control that holds a message box's text

std::mutex g_lock;
std::vector<SeenMessage> g_seen;
std::vector<HWND> g_known;
HANDLE g_thread = nullptr;
HANDLE g_stop = nullptr;
bool g_answer = false;

// Returns TRUE on every path, because FALSE would end the enumeration before the remaining windows
// are visited.
BOOL CALLBACK Visit(HWND hwnd, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (lstrcmpW(cls, editor::kDialogClass) != 0) return TRUE;
  HWND text = GetDlgItem(hwnd, kMessageTextId);
  if (text == nullptr) return TRUE;  // a dialog, not a message box
  {
    std::lock_guard<std::mutex> hold(g_lock);
    bool known = false;
    // A box can stay open over several polls, so its handle is remembered to keep it from being
    // recorded again.
    for (HWND k : g_known) known = known || k == hwnd;
    if (!known) {
      SeenMessage m;
      wchar_t buffer[1100] = {};
      GetWindowTextW(hwnd, buffer, 1100);
      m.caption = buffer;
      buffer[0] = 0;
      GetWindowTextW(text, buffer, 1100);
      m.text = buffer;
      g_seen.push_back(m);
      g_known.push_back(hwnd);
      Log(L"message box \"%ls\": %ls", m.caption.c_str(), m.text.c_str());
    }
  }
  if (g_answer) {
    HWND ok = GetDlgItem(hwnd, IDOK);
    // Posted rather than sent, so the watcher does not wait for the box to act on it. Without an
    // IDOK control the command carries IDCANCEL and a null handle.
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(ok != nullptr ? IDOK : IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(ok));
  }
  return TRUE;
}

DWORD WINAPI Watch(LPVOID) {
  while (WaitForSingleObject(g_stop, 20) == WAIT_TIMEOUT) EnumWindows(Visit, 0);
  return 0;
}

}  // namespace

bool StartMessageWatch(bool answer) {
  g_answer = answer;
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stop == nullptr) return false;
  g_thread = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
  if (g_thread == nullptr) {
    Log(L"message watcher not started: %lu", GetLastError());
    return false;
  }
  return true;
}

void StopMessageWatch() {
  if (g_thread == nullptr) return;
  SetEvent(g_stop);
  WaitForSingleObject(g_thread, INFINITE);
  CloseHandle(g_thread);
  CloseHandle(g_stop);
  g_thread = g_stop = nullptr;
}

std::vector<SeenMessage> SeenMessages() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_seen;
}

}  // namespace q3t::testbed
