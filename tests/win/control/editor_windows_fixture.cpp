/*
 * Builds the editor's window tree on the calling thread and records what reaches its transport
 * bar. The bar is subclassed with BarProc, which logs double-clicks and commands and opens the
 * in-place edit; the edit is subclassed with EditProc, which logs texts and characters into the
 * same list. Both find their EditorWindows through the window's user data. HungWindow is separate:
 * it keeps a window on a thread that does not pump messages until the destructor releases it.
 */
#include "editor_windows_fixture.h"

#include <cstdio>

namespace q3t::plugin::test {
namespace {

void Register(const wchar_t* cls) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  RegisterClassW(&wc);  // a second registration of the same class fails harmlessly
}

// Cuts each character to one byte, which is enough for the ASCII positions written into the edit.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

}  // namespace

EditorWindows::EditorWindows(const EditorWindowsOptions& o) : editId_(o.editId) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // The frame and control bar classes must exist before CreateWindowExW names them; the dialog,
  // button, static and edit classes come with Windows.
  Register(o.frameClass);
  Register(L"AfxControlBar90su");
  frame = CreateWindowExW(0, o.frameClass, o.title, WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, nullptr, nullptr,
                          instance, nullptr);
  controlBar = CreateWindowExW(0, L"AfxControlBar90su", L"", WS_CHILD | WS_VISIBLE, 0, 0, 600, 60, frame,
                               nullptr, instance, nullptr);
  bar = CreateWindowExW(0, L"#32770", L"", WS_CHILD | WS_VISIBLE, 0, 0, 600, 60, controlBar, nullptr,
                        instance, nullptr);
  auto child = [&](const wchar_t* cls, const wchar_t* text, int id, int x, int y, int w, int h) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE, x, y, w, h, bar,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  play = child(L"BUTTON", o.playText, 1062, 10, 10, 40, 20);
  stop = child(L"BUTTON", L"tool_stop", 1063, 55, 10, 40, 20);
  position = child(L"STATIC", o.position, 1256, kPositionX, kPositionY, kPositionW, kPositionH);
  tempo = child(L"STATIC", o.tempo, 1257, 200, 10, 60, 20);
  timeSig = child(L"STATIC", o.timeSig, 1259, 270, 10, 40, 20);
  // The user data goes in before the procedure, because BarProc dereferences it on the first
  // message it gets.
  SetWindowLongPtrW(bar, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  barPrevious_ =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BarProc)));
}

EditorWindows::~EditorWindows() {
  // Destroying the frame also destroys the bar, its children and an edit still open. Their last
  // messages run through BarProc and EditProc, which still find valid members at this point.
  // DestroyWindow works only on the thread that created the window, so the object must die on the
  // thread that made it.
  if (frame != nullptr) DestroyWindow(frame);
}

std::vector<std::string> EditorWindows::Events() { return events_; }
void EditorWindows::ClearEvents() { events_.clear(); }

LRESULT CALLBACK EditorWindows::BarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EditorWindows& self = *reinterpret_cast<EditorWindows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  char line[96];
  if (message == WM_LBUTTONDBLCLK) {
    // The casts to short keep the sign of coordinates left of or above the bar: 0xFFFF is written
    // as -1.
    std::snprintf(line, sizeof line, "dblclk %d,%d", static_cast<int>(static_cast<short>(LOWORD(lParam))),
                  static_cast<int>(static_cast<short>(HIWORD(lParam))));
    self.events_.push_back(line);
    // A double-click while an edit is open is recorded but opens no second one.
    if (self.editId_ != 0 && self.edit_ == nullptr) {
      self.edit_ = CreateWindowExW(
          0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, kPositionX, kPositionY, kPositionW, kPositionH, window,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(self.editId_)), GetModuleHandleW(nullptr), nullptr);
      SetWindowLongPtrW(self.edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&self));
      self.editPrevious_ = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(self.edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditProc)));
    }
    return 0;
  }
  if (message == WM_COMMAND) {
    // The handle is null for commands that come from no control, and edit_ is null while no edit
    // is open. Without the null checks below, such a command would pass for the edit's.
    const HWND from = reinterpret_cast<HWND>(lParam);
    const char* who = from == self.play                       ? "play"
                      : from == self.stop                     ? "stop"
                      : from != nullptr && from == self.edit_ ? "edit"
                                                              : "other";
    // The edit's own notifications (EN_CHANGE, EN_UPDATE, ...) are not commands of the plug-in's.
    const bool editNotice = from != nullptr && from == self.edit_ && HIWORD(wParam) != 0x0F00;
    // The sender is judged by its handle and the id is written as received, so a click on play
    // gives "command 1062 0x0000 play".
    std::snprintf(line, sizeof line, "command %u 0x%04x %s", LOWORD(wParam), HIWORD(wParam), who);
    if (!editNotice) self.events_.push_back(line);
    if (from != nullptr && from == self.edit_ && HIWORD(wParam) == 0x0F00) {
      DestroyWindow(self.edit_);
      // Back to null, so that the next double-click can open a new edit.
      self.edit_ = nullptr;
    }
    return 0;
  }
  return CallWindowProcW(self.barPrevious_, window, message, wParam, lParam);
}

LRESULT CALLBACK EditorWindows::EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EditorWindows& self = *reinterpret_cast<EditorWindows*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_SETTEXT && lParam != 0)
    self.events_.push_back("edit text " + Narrow(reinterpret_cast<const wchar_t*>(lParam)));
  // The character is logged as its decimal code: a typed "0" appears as "edit char 48".
  if (message == WM_CHAR) self.events_.push_back("edit char " + std::to_string(wParam));
  return CallWindowProcW(self.editPrevious_, window, message, wParam, lParam);
}

namespace {

struct HungStart {
  const wchar_t* cls;
  const wchar_t* title;
  HWND window;
  HANDLE ready;
  HANDLE release;
};

// A window's messages are handled by the thread that created it, so creation, silence and
// destruction all take place here.
DWORD WINAPI HungThread(LPVOID param) {
  auto* start = static_cast<HungStart*>(param);
  Register(start->cls);
  start->window = CreateWindowExW(0, start->cls, start->title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
  // Both values are copied before ready is set, because start lives on the constructor's stack and
  // is gone once the constructor returns.
  const HANDLE release = start->release;
  HWND window = start->window;
  SetEvent(start->ready);
  // Never pumps messages until released: the window is hung.
  WaitForSingleObject(release, INFINITE);
  DestroyWindow(window);
  return 0;
}

}  // namespace

HungWindow::HungWindow(const wchar_t* cls, const wchar_t* title) {
  release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HungStart start{cls, title, nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr), release_};
  thread_ = CreateThread(nullptr, 0, HungThread, &start, 0, nullptr);
  WaitForSingleObject(start.ready, 5000);
  CloseHandle(start.ready);
  window = start.window;
}

HungWindow::~HungWindow() {
  // The thread must wake and destroy its window before its handle and the event it waits on are
  // closed.
  SetEvent(release_);
  WaitForSingleObject(thread_, 5000);
  CloseHandle(thread_);
  CloseHandle(release_);
}

}  // namespace q3t::plugin::test
