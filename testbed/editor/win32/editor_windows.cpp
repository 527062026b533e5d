/*
 * Builds an MDI main frame with its client and two child windows, and later renames them.
 * CreateEditorWindows stores the close callback, registers both classes, then creates the frame,
 * the client inside it and the children through the client, because each step needs the one
 * before. The window procedures reach the callback and the client through file-level globals, so
 * the code serves one frame at a time. Closing the frame runs the callback, destroys the window
 * and posts the quit message.
 */
#include "testbed/editor/win32/editor_windows.h"

#include <cwchar>

#include "interfaces/vocaloid/editor_surface.h"
#include "testbed/editor/win32/log.h"
#include "testbed/editor/win32/transport_bar.h"

namespace q3t::testbed {
namespace {

constexpr wchar_t kChildClass[] = L"Afx:00400000:b:VsqView";       // the MDI children's own class
constexpr wchar_t kMdiFrameClass[] = L"Afx:00400000:8:10011:0:0";  // form 3: recognised by its MDI children
std::function<void()> g_onClose;
// Null until CreateEditorWindows has made the client; frame messages that arrive earlier, such as
// those sent during the frame's own creation, go to DefFrameProcW with null.
HWND g_mdiClient = nullptr;

std::wstring Title(const wchar_t* prefix, const std::wstring& name) {
  return std::wstring(prefix) + L" " + name;
}

std::wstring FramePrefix(unsigned generation) {
  wchar_t text[64];
  std::swprintf(text, 64, editor::kTitlePrefixFormat, generation);
  return text;
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      // The callback runs while the frame and its children still exist; DestroyWindow then leads
      // to WM_DESTROY, which posts the quit message.
      if (g_onClose) g_onClose();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefFrameProcW(hwnd, g_mdiClient, msg, wp, lp);
  }
}

LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CLOSE) return 0;  // the two editors stay while the project is open
  return DefMDIChildProcW(hwnd, msg, wp, lp);
}

HWND CreateChild(HWND client, const std::wstring& title, int y) {
  MDICREATESTRUCTW mcs{};
  mcs.szClass = kChildClass;
  mcs.szTitle = title.c_str();
  mcs.hOwner = GetModuleHandleW(nullptr);
  mcs.x = 0;
  mcs.y = y;
  mcs.cx = 600;
  mcs.cy = 200;
  mcs.style = WS_VISIBLE;
  HWND h = reinterpret_cast<HWND>(SendMessageW(client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs)));
  if (h == nullptr) Log(L"MDI child \"%ls\" not created: %lu", title.c_str(), GetLastError());
  return h;
}

}  // namespace

bool RegisterWindowClass(HINSTANCE instance, WNDPROC proc, int colour, const wchar_t* name) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class brush may be a system colour index plus one, so that index 0 is not mistaken for no
  // brush; COLOR_WINDOW, which is 5, is stored as 6.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(colour + 1));
  wc.lpszClassName = name;
  if (RegisterClassExW(&wc)) return true;
  Log(L"RegisterClass %ls failed: %lu", name, GetLastError());
  return false;
}

bool CreateEditorWindows(HINSTANCE instance, unsigned generation, FrameForm form,
                         const std::wstring& projectName, std::function<void()> onClose, bool activate,
                         EditorWindows& out) {
  g_onClose = std::move(onClose);
  const wchar_t* frameClass = form == FrameForm::kGuid  ? editor::kMainClassForm2
                              : form == FrameForm::kMdi ? kMdiFrameClass
                                                        : editor::kMainClassForm1;
  if (!RegisterWindowClass(instance, FrameProc, COLOR_APPWORKSPACE, frameClass) ||
      !RegisterWindowClass(instance, ChildProc, COLOR_WINDOW, kChildClass))
    return false;
  std::wstring title = Title(FramePrefix(generation).c_str(), projectName);
  // Under Wine the desktop window belongs to a helper process that ends a moment after the prefix's
  // last window has gone; a top-level window created in that moment fails with an invalid window
  // handle (its parent, the old desktop) and the next try gets the new desktop. Tried for 2 s.
  for (int attempt = 0; attempt < 20; ++attempt) {
    out.frame = CreateWindowExW(0, frameClass, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, nullptr, instance, nullptr);
    // Only the invalid-handle error is retried; success or another error leaves the loop at once.
    if (out.frame != nullptr || GetLastError() != ERROR_INVALID_WINDOW_HANDLE) break;
    Log(L"main frame not created (the desktop is being replaced), trying again");
    Sleep(100);
  }
  if (out.frame == nullptr) {
    Log(L"main frame not created: %lu", GetLastError());
    return false;
  }
  CLIENTCREATESTRUCT ccs{};
  // Child ids count up from here: the track editor gets 0xFF00 and the musical editor 0xFF01.
  ccs.idFirstChild = 0xFF00;
  // With a bar 40 pixels high the client would start at y 40 and be 520 high; its lower edge is at
  // 560 whatever the bar's height.
  out.mdiClient = CreateWindowExW(0, editor::kMdiClientClass, nullptr,
                                  WS_CHILD | WS_CLIPCHILDREN | WS_VISIBLE, 0, TransportBarHeight(), 800,
                                  560 - TransportBarHeight(), out.frame, nullptr, instance, &ccs);
  if (out.mdiClient == nullptr) {
    Log(L"MDI client not created: %lu", GetLastError());
    return false;
  }
  // Set before the children are made and the frame is shown, so that the frame messages these
  // cause reach the client through DefFrameProcW.
  g_mdiClient = out.mdiClient;
  out.trackEditor = CreateChild(out.mdiClient, Title(editor::kTrackEditorTitle, projectName), 0);
  out.musicalEditor = CreateChild(out.mdiClient, Title(editor::kMusicalEditorTitle, projectName), 220);
  ShowWindow(out.frame, activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
  UpdateWindow(out.frame);
  // A missing child gives false although the frame is already visible; the frame's handle stays in
  // `out`.
  return out.trackEditor != nullptr && out.musicalEditor != nullptr;
}

void SetProjectTitle(const EditorWindows& w, unsigned generation, const std::wstring& projectName) {
  if (w.frame) SetWindowTextW(w.frame, Title(FramePrefix(generation).c_str(), projectName).c_str());
  if (w.trackEditor) SetWindowTextW(w.trackEditor, Title(editor::kTrackEditorTitle, projectName).c_str());
  if (w.musicalEditor)
    SetWindowTextW(w.musicalEditor, Title(editor::kMusicalEditorTitle, projectName).c_str());
}

}  // namespace q3t::testbed
