#include "plugin/control/editor_windows_win32.h"

#include "plugin/base/startup.h"

namespace q3t::plugin {
namespace {

HWND H(WindowRef w) { return reinterpret_cast<HWND>(w); }
WindowRef R(HWND h) { return reinterpret_cast<WindowRef>(h); }

BOOL CALLBACK VisitProc(HWND window, LPARAM context) {
  // The visitor is passed by address, which holds because the enumeration calls return only after
  // their last callback.
  const auto& visit = *reinterpret_cast<const EditorWindowSys::Visit*>(context);
  // The senses are opposite: a visitor returns true to stop, an enumeration callback returns
  // FALSE.
  return visit(R(window)) ? FALSE : TRUE;
}

class Win32Windows final : public EditorWindowSys {
 public:
  void ForEachTopLevel(uint32_t threadId, const Visit& visit) override {
    if (threadId != 0) {
      EnumThreadWindows(threadId, VisitProc, reinterpret_cast<LPARAM>(&visit));
    } else {
      EnumWindows(VisitProc, reinterpret_cast<LPARAM>(&visit));
    }
  }
  void ForEachChild(WindowRef parent, const Visit& visit) override {
    // A null parent would enumerate top-level windows instead, so the searches test for 0 before
    // they walk a child.
    EnumChildWindows(H(parent), VisitProc, reinterpret_cast<LPARAM>(&visit));
  }
  WindowRef FindChildOfClass(WindowRef parent, const wchar_t* className) override {
    return R(FindWindowExW(H(parent), nullptr, className, nullptr));
  }
  WindowRef ChildById(WindowRef parent, int id) override { return R(GetDlgItem(H(parent), id)); }
  size_t ClassName(WindowRef window, wchar_t* buffer, size_t capacity) override {
    const int n = GetClassNameW(H(window), buffer, static_cast<int>(capacity));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  std::optional<size_t> TextWithTimeout(WindowRef window, wchar_t* buffer, size_t capacity,
                                        uint32_t timeoutMs) override {
    DWORD_PTR copied = 0;
    // Zero means failure or time-out and becomes nullopt, which keeps it apart from an empty text
    // with 0 characters copied.
    if (SendMessageTimeoutW(H(window), WM_GETTEXT, capacity, reinterpret_cast<LPARAM>(buffer),
                            SMTO_NORMAL | SMTO_ABORTIFHUNG, timeoutMs, &copied) == 0) {
      return std::nullopt;
    }
    // The count is the window procedure's own answer, so it is limited to the buffer.
    return copied < capacity ? static_cast<size_t>(copied) : capacity - 1;
  }
  bool InCurrentProcess(WindowRef window) override {
    // Stays 0 when the window no longer exists, and the answer is then false.
    DWORD pid = 0;
    GetWindowThreadProcessId(H(window), &pid);
    return pid == GetCurrentProcessId();
  }
};

}  // namespace

EditorWindowSys& Win32EditorWindows() noexcept {
  static Win32Windows windows;
  return windows;
}

HWND FindEditorFrame(DWORD threadId) noexcept {
  return H(FindEditorFrame(Win32EditorWindows(), threadId, ThePluginState().host.szTitlePrefix));
}

HWND FindTransportBar(DWORD threadId) noexcept {
  return H(FindTransportBar(Win32EditorWindows(), threadId, ThePluginState().host.szTitlePrefix));
}

}  // namespace q3t::plugin
