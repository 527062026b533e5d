// The editor's windows as the plug-in sees them, built for a test: a main frame, its control bar,
// the transport dialog bar with play, stop and the three displays, and a recorder of what the bar
// and its in-place edit receive. A double-click on the bar opens the in-place edit 1043 (unless told
// not to); its confirmation closes it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace q3t::plugin::test {

// Where the position display lies in the bar (client coordinates): its centre is (140, 20).
inline constexpr int kPositionX = 100, kPositionY = 10, kPositionW = 80, kPositionH = 20;

struct EditorWindowsOptions {
  const wchar_t* frameClass = L"Afx:00400000:0";
  const wchar_t* title = L"VOCALOID3 Editor - test.vsqx";
  const wchar_t* playText = L"tool_play";
  int editId = 1043;  // the id of the edit the double-click opens; 0 opens none
  const wchar_t* position = L"1:1:0";
  const wchar_t* tempo = L"120.00";
  const wchar_t* timeSig = L"4/4";
};

class EditorWindows {
 public:
  explicit EditorWindows(const EditorWindowsOptions& options = {});
  ~EditorWindows();
  EditorWindows(const EditorWindows&) = delete;
  EditorWindows& operator=(const EditorWindows&) = delete;

  HWND frame = nullptr, controlBar = nullptr, bar = nullptr;
  HWND play = nullptr, stop = nullptr, position = nullptr, tempo = nullptr, timeSig = nullptr;

  // What the bar and the edit received, in order: "dblclk x,y", "edit text <t>", "edit char <c>",
  // "command <id> <code> <edit|play|stop|other>".
  std::vector<std::string> Events();
  void ClearEvents();
  // Pumps this thread's messages until `done` or `ms` have passed; true when done.
  template <typename F>
  bool PumpUntil(F done, DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (done()) return true;
      if (GetTickCount() - start >= ms) return false;
      Sleep(5);
    }
  }

 private:
  static LRESULT CALLBACK BarProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
  int editId_;
  WNDPROC barPrevious_ = nullptr;
  WNDPROC editPrevious_ = nullptr;
  HWND edit_ = nullptr;
  std::vector<std::string> events_;
};

// A top-level window of the editor's frame class on a thread of its own that stops answering
// messages: every text read from it times out.
class HungWindow {
 public:
  explicit HungWindow(const wchar_t* cls = L"Afx:00400000:0",
                      const wchar_t* title = L"VOCALOID3 Editor - hung");
  ~HungWindow();
  HWND window = nullptr;

 private:
  HANDLE release_ = nullptr;
  HANDLE thread_ = nullptr;
};

}  // namespace q3t::plugin::test
