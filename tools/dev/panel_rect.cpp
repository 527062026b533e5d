// q3tpanelrect: where the effect's panel is on the screen, for a picture of it taken while the song
// plays (tools/dev/demo.sh crops the X display to it). Finds the first top-level window holding a
// panel (a dialog with the "Master" bus button and the sync location display), waiting up to
// MS milliseconds (default 5000), and prints one JSON line: the panel's client area in screen
// pixels and the rectangles of the bus buttons and the bus status within it; the window holding it
// is brought in front of the others. Exit 1 when none shows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kBusFirst = 32600;  // "Master"; 32601..32616 are buses 1..16
constexpr int kSyncLocation = 1010;
constexpr int kBusStatus = 1029;

struct Search {
  HWND panel = nullptr;
};

BOOL CALLBACK FindInChildren(HWND child, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (GetDlgCtrlID(child) == kBusFirst) {
    HWND parent = GetParent(child);
    if (parent != nullptr && GetDlgItem(parent, kSyncLocation) != nullptr && IsWindowVisible(parent)) {
      s->panel = parent;
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CALLBACK FindInTopLevel(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  if (!IsWindowVisible(window)) return TRUE;
  EnumChildWindows(window, &FindInChildren, param);
  return s->panel == nullptr;
}

RECT Within(HWND panel, int id) {
  RECT r{};
  HWND item = GetDlgItem(panel, id);
  if (item == nullptr) return r;
  GetWindowRect(item, &r);
  MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const long waitMs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 5000;
  Search s;
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(waitMs > 0 ? waitMs : 0);
  for (;;) {
    EnumWindows(&FindInTopLevel, reinterpret_cast<LPARAM>(&s));
    if (s.panel != nullptr || GetTickCount64() >= until) break;
    Sleep(100);
  }
  if (s.panel == nullptr) {
    std::fprintf(stderr, "q3tpanelrect: no effect panel is shown\n");
    return 1;
  }
  // In front of the editor's main frame, as a user has the plug-in window they look at.
  HWND top = GetAncestor(s.panel, GA_ROOT);
  SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
  Sleep(400);  // its owner repaints it
  RECT client{};
  GetClientRect(s.panel, &client);
  POINT origin{0, 0};
  ClientToScreen(s.panel, &origin);
  std::printf("{\"x\": %ld, \"y\": %ld, \"width\": %ld, \"height\": %ld, \"buses\": [", origin.x, origin.y,
              client.right, client.bottom);
  for (int b = 0; b < 17; ++b) {
    const RECT r = Within(s.panel, kBusFirst + b);
    std::printf("%s[%ld, %ld, %ld, %ld]", b ? ", " : "", r.left, r.top, r.right, r.bottom);
  }
  const RECT st = Within(s.panel, kBusStatus);
  std::printf("], \"status\": [%ld, %ld, %ld, %ld]}\n", st.left, st.top, st.right, st.bottom);
  return 0;
}
