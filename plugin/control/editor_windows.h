// Finding the editor's main frame and its transport dialog bar among the windows of the process, by
// class names, child control ids and texts. Portable: the windows are reached through
// EditorWindowSys (editor_windows_win32.cpp implements it over the window manager; tests over a tree
// of their own). Texts of windows are read only through calls that give up after a time-out, so a
// hung window is rejected instead of blocking the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace q3t::plugin {

using WindowRef = uintptr_t;  // an HWND; 0 = none

inline constexpr size_t kFrameClassChars = 38;   // class buffer of the main-frame test
inline constexpr size_t kTitlePrefixChars = 18;  // "VOCALOID3 Editor -"
inline constexpr size_t kChildTextChars = 255;   // MDI child titles
inline constexpr size_t kDialogClassChars = 20;
inline constexpr size_t kPlayTextChars = 19;
inline constexpr uint32_t kFrameTextTimeoutMs = 200;
inline constexpr uint32_t kPlayTextTimeoutMs = 500;

class EditorWindowSys {
 public:
  virtual ~EditorWindowSys() = default;
  using Visit = std::function<bool(WindowRef)>;  // true ends the walk
  // Top-level windows of thread `threadId`, or of the whole desktop for 0.
  virtual void ForEachTopLevel(uint32_t threadId, const Visit& visit) = 0;
  // Every descendant of `parent`, in the window manager's order.
  virtual void ForEachChild(WindowRef parent, const Visit& visit) = 0;
  // The first direct child of class `className` (FindWindowEx), 0 when none.
  virtual WindowRef FindChildOfClass(WindowRef parent, const wchar_t* className) = 0;
  // The direct child with control id `id`, 0 when none.
  virtual WindowRef ChildById(WindowRef parent, int id) = 0;
  // GetClassName into `buffer` of `capacity` characters (terminator included): characters copied.
  virtual size_t ClassName(WindowRef window, wchar_t* buffer, size_t capacity) = 0;
  // WM_GETTEXT through SendMessageTimeout: characters copied, none when the call failed or timed out.
  virtual std::optional<size_t> TextWithTimeout(WindowRef window, wchar_t* buffer, size_t capacity,
                                                uint32_t timeoutMs) = 0;
  virtual bool InCurrentProcess(WindowRef window) = 0;
};

// The main-frame test of one candidate; `titlePrefix` is start-up's "VOCALOID<g> Editor -".
bool IsEditorFrame(EditorWindowSys& sys, WindowRef window, const wchar_t* titlePrefix) noexcept;

// The first top-level window (of `threadId`, or all for 0) that passes the main-frame test.
WindowRef FindEditorFrame(EditorWindowSys& sys, uint32_t threadId, const wchar_t* titlePrefix) noexcept;

// The transport bar inside one control bar: the first "#32770" descendant whose child 1062 reads
// exactly "tool_play".
WindowRef SearchControlBar(EditorWindowSys& sys, WindowRef controlBar) noexcept;

// The main frame's first control bar is searched; when it does not hold the transport bar, the first
// control bar of each floating bar frame ("Afx:" top-level window of the process).
WindowRef FindTransportBar(EditorWindowSys& sys, uint32_t threadId, const wchar_t* titlePrefix) noexcept;

// The hop worker's search: FindTransportBar over all top-level windows, retried every 100 ms until it
// succeeds or 30 s have passed since `startTick`. 0 when it gave up.
class HopClock {
 public:
  virtual ~HopClock() = default;
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};
inline constexpr uint32_t kHopGiveUpMs = 30000;
inline constexpr uint32_t kHopRetryMs = 100;
WindowRef HopSearch(EditorWindowSys& sys, HopClock& clock, uint32_t startTick,
                    const wchar_t* titlePrefix) noexcept;

}  // namespace q3t::plugin
