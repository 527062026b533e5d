/*
 * Builds the transport bar from plain Win32 windows and turns clicks and typed positions into
 * calls of the TransportActions callbacks. A control bar window holds a template-made dialog, and
 * the dialog holds the buttons and displays; DialogProc receives their messages. A double-click on
 * the position display opens an edit over it, and CloseEdit takes that edit away, passing its text
 * to locate if confirmed. The callbacks and the edit handle are file-level state, so one transport
 * bar per process is served, from the thread that created it.
 */
#include "testbed/editor/win32/transport_bar.h"

#include <cstring>
#include <vector>

#include "interfaces/vocaloid/editor_surface.h"
#include "testbed/editor/win32/editor_windows.h"
#include "testbed/editor/win32/log.h"

namespace q3t::testbed {
namespace {

constexpr wchar_t kControlBarClass[] = L"AfxControlBar42su";   // MFC's control bar class
constexpr wchar_t kFloatingClass[] = L"Afx:00400000:8:10003";  // MFC's mini frame of a floating bar
// Child places controls at y 8 with a height of 24, which leaves 8 pixels below them in a bar of
// 40. Change these together.
constexpr int kBarHeight = 40;
// DialogProc has no branch for this id, so clicking the button does nothing.
constexpr int kIdOtherButton = 1100;

TransportActions g_actions;
HWND g_edit = nullptr;  // the in-place position edit while it is open

LRESULT CALLBACK BarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The handle is cleared before the window is destroyed, because DestroyWindow can send messages
// back into DialogProc, and a nested call must then find no edit. The text has to be read before
// destruction. The callback runs last, when the edit is gone, so it may change the display or open
// a new entry. Without an open edit this does nothing.
void CloseEdit(bool confirm) {
  if (g_edit == nullptr) return;
  HWND edit = g_edit;
  g_edit = nullptr;
  wchar_t text[64] = {};
  GetWindowTextW(edit, text, 64);
  DestroyWindow(edit);
  if (confirm && g_actions.locate) g_actions.locate(text);
}

void OpenEdit(HWND dialog, HWND position) {
  if (g_edit != nullptr) return;
  RECT r{};
  GetWindowRect(position, &r);
  // A null source window means screen coordinates; the RECT is converted as its two corner points,
  // so the edit lands exactly over the display.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  wchar_t text[64] = {};
  GetWindowTextW(position, text, 64);
  g_edit = CreateWindowExW(0, L"EDIT", text, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, r.left,
                           r.top, r.right - r.left, r.bottom - r.top, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(editor::kIdPositionEdit)), nullptr,
                           nullptr);
  if (g_edit == nullptr) {
    Log(L"position edit not created: %lu", GetLastError());
    return;
  }
  // Selecting the whole text lets the first typed character replace the old position.
  SendMessageW(g_edit, EM_SETSEL, 0, -1);
  SetFocus(g_edit);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_LBUTTONDBLCLK: {
      // The displays are static controls: clicks on them reach the bar itself.
      HWND position = GetDlgItem(dialog, editor::kIdPositionDisplay);
      // The tools dialog of the floating layout shares this procedure and has no position display.
      if (position == nullptr) return TRUE;
      RECT r{};
      GetWindowRect(position, &r);
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
      // Client coordinates are signed: a low word of 0xFFFF means -1, and without the cast to
      // short it would be read as 65535.
      POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (PtInRect(&r, p)) OpenEdit(dialog, position);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const unsigned code = HIWORD(wp);
      if (id == editor::kIdPlay && code == BN_CLICKED) {
        // Pressing play or stop discards an unfinished entry, and does so before the action runs.
        CloseEdit(false);
        if (g_actions.play) g_actions.play();
      } else if (id == editor::kIdStop && code == BN_CLICKED) {
        CloseEdit(false);
        if (g_actions.stop) g_actions.stop();
      } else if (id == editor::kIdPositionEdit && code == editor::kPositionEditConfirm) {
        CloseEdit(true);
      } else if (id == IDOK && g_edit != nullptr) {
        CloseEdit(true);  // Enter in the edit
      } else if (id == IDCANCEL) {
        CloseEdit(false);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// An empty child dialog; the controls are added by hand.
HWND CreateChildDialog(HINSTANCE instance, HWND parent, int width) {
  // A dialog template must be DWORD-aligned. The header takes 18 bytes and the three zero words 6
  // more, so 24 of the 64 bytes are used.
  alignas(4) WORD buffer[32] = {};
  auto* t = reinterpret_cast<DLGTEMPLATE*>(buffer);
  t->style = WS_CHILD | WS_VISIBLE | DS_CONTROL;
  t->cdit = 0;
  t->x = 0;
  t->y = 0;
  // Template sizes are in dialog units, not pixels, so halving gives a rough size. FillTransport
  // afterwards sets the transport dialog to exact pixels.
  t->cx = static_cast<short>(width / 2);
  t->cy = static_cast<short>(kBarHeight / 2);
  // Menu, class and title: none (three zero words after the header, already zero).
  return CreateDialogIndirectParamW(instance, t, parent, DialogProc, 0);
}

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int w) {
  // For a child window the menu argument carries the control id, which GetDlgItem and WM_COMMAND
  // use later.
  HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, 8, w, 24, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  if (h == nullptr) Log(L"control %d not created: %lu", id, GetLastError());
  return h;
}

bool RegisterClasses(HINSTANCE instance) {
  return RegisterWindowClass(instance, BarProc, COLOR_BTNFACE, kControlBarClass) &&
         RegisterWindowClass(instance, BarProc, COLOR_BTNFACE, kFloatingClass);
}

// Fills the bar and stores the handles in out. The controls run from left to right without
// overlap: the play button covers x 8 to 88, stop begins at 96, and the signature ends at 460 of
// 520 pixels.
bool FillTransport(HINSTANCE instance, HWND bar, TransportBar& out) {
  out.dialog = CreateChildDialog(instance, bar, 520);
  if (out.dialog == nullptr) {
    Log(L"transport dialog not created: %lu", GetLastError());
    return false;
  }
  SetWindowPos(out.dialog, nullptr, 0, 0, 520, kBarHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  bool ok =
      Child(out.dialog, L"BUTTON", editor::kPlayButtonText, BS_PUSHBUTTON, editor::kIdPlay, 8, 80) != nullptr;
  // Child comes before && ok so that the stop button is still created, and its own failure logged,
  // when the play button failed.
  ok = Child(out.dialog, L"BUTTON", L"tool_stop", BS_PUSHBUTTON, editor::kIdStop, 96, 80) != nullptr && ok;
  out.position = Child(out.dialog, L"STATIC", L"1:1:0", SS_CENTER, editor::kIdPositionDisplay, 190, 110);
  out.tempo = Child(out.dialog, L"STATIC", L"120.00", SS_CENTER, editor::kIdTempoDisplay, 310, 80);
  out.signature = Child(out.dialog, L"STATIC", L"4/4", SS_CENTER, editor::kIdTimeSigDisplay, 400, 60);
  return ok && out.position && out.tempo && out.signature;
}

}  // namespace

int TransportBarHeight() { return kBarHeight; }

bool CreateTransportBar(HINSTANCE instance, HWND frame, BarPlacement placement, TransportActions actions,
                        TransportBar& out) {
  // The callbacks are stored before any window exists, so a message arriving during creation
  // already finds them. A second call replaces those of the first.
  g_actions = std::move(actions);
  if (!RegisterClasses(instance)) return false;
  const DWORD barStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
  if (placement == BarPlacement::kFrame) {
    out.controlBar = CreateWindowExW(0, kControlBarClass, L"Transport", barStyle, 0, 0, 800, kBarHeight,
                                     frame, nullptr, instance, nullptr);
    if (out.controlBar == nullptr) {
      Log(L"control bar not created: %lu", GetLastError());
      return false;
    }
    return FillTransport(instance, out.controlBar, out);
  }
  // The frame's own control bar holds a dialog that is not the transport bar.
  out.otherBar = CreateWindowExW(0, kControlBarClass, L"Tools", barStyle, 0, 0, 800, kBarHeight, frame,
                                 nullptr, instance, nullptr);
  HWND other = out.otherBar ? CreateChildDialog(instance, out.otherBar, 200) : nullptr;
  if (other == nullptr ||
      Child(other, L"BUTTON", L"tool_pencil", BS_PUSHBUTTON, kIdOtherButton, 8, 80) == nullptr) {
    Log(L"tool bar not created: %lu", GetLastError());
    return false;
  }
  // A WS_POPUP window takes frame as its owner, not its parent, so this is a top-level window. A
  // search among the frame's children meets the tools bar but not the transport bar.
  out.floatingFrame =
      CreateWindowExW(WS_EX_TOOLWINDOW, kFloatingClass, L"Transport", WS_POPUP | WS_CAPTION | WS_VISIBLE, 40,
                      40, 540, kBarHeight + 24, frame, nullptr, instance, nullptr);
  if (out.floatingFrame == nullptr) {
    Log(L"floating bar frame not created: %lu", GetLastError());
    return false;
  }
  out.controlBar = CreateWindowExW(0, kControlBarClass, L"Transport", barStyle, 0, 0, 540, kBarHeight,
                                   out.floatingFrame, nullptr, instance, nullptr);
  if (out.controlBar == nullptr) {
    Log(L"floating control bar not created: %lu", GetLastError());
    return false;
  }
  return FillTransport(instance, out.controlBar, out);
}

// Skipping an unchanged text avoids needless repainting when this is called often. Characters are
// widened one by one, which suits ASCII such as "12:3:240". The comparison sees at most 63
// characters, so a longer text would be set again on each call.
void ShowText(HWND display, const std::string& text) {
  if (display == nullptr) return;
  wchar_t now[64] = {};
  GetWindowTextW(display, now, 64);
  std::wstring want(text.begin(), text.end());
  if (want != now) SetWindowTextW(display, want.c_str());
}

}  // namespace q3t::testbed
