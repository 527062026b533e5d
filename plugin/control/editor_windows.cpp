/*
 * Narrows the search from the main frame to a control bar to the dialog that holds the play
 * button, asking EditorWindowSys about every window and keeping nothing between calls. Each search
 * is a walk whose visitor stores its match in a captured variable and returns true to stop, so 0
 * remains when nothing matched. A window that does not answer in time counts as no match and the
 * walk goes on. HopSearch repeats the whole search from the top until it succeeds or its time is
 * up.
 */
#include "plugin/control/editor_windows.h"

#include <cwchar>

#include "interfaces/vocaloid/editor_surface.h"

namespace q3t::plugin {
namespace {

// Folds only A to Z, so the result does not depend on the locale.
wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool StartsWith(const wchar_t* text, size_t length, const wchar_t* prefix) {
  const size_t n = std::wcslen(prefix);
  // The length test comes first, so the comparison never reads past the characters that were
  // copied.
  return length >= n && std::wmemcmp(text, prefix, n) == 0;
}

bool StartsWithNoCase(const wchar_t* text, size_t length, const wchar_t* prefix) {
  const size_t n = std::wcslen(prefix);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

bool Equals(const wchar_t* text, size_t length, const wchar_t* literal) {
  return length == std::wcslen(literal) && std::wmemcmp(text, literal, length) == 0;
}

// Class name of `window` with its length (the buffer always ends in a terminator).
template <size_t N>
size_t ReadClass(EditorWindowSys& sys, WindowRef window, wchar_t (&buffer)[N]) {
  buffer[0] = 0;
  size_t n = sys.ClassName(window, buffer, N);
  // Whatever count comes back, the index is held to N - 1 so that the terminator lands inside the
  // buffer.
  if (n >= N) n = N - 1;
  buffer[n] = 0;
  return n;
}

// Form 3: an MDI client whose children include a track editor and a musical editor.
bool HasEditorViews(EditorWindowSys& sys, WindowRef frame) {
  const WindowRef client = sys.FindChildOfClass(frame, editor::kMdiClientClass);
  if (client == 0) return false;
  bool track = false, musical = false;
  sys.ForEachChild(client, [&](WindowRef child) {
    wchar_t text[kChildTextChars + 1] = {};
    // A child that times out is treated as having an empty title, which matches neither view, and
    // the remaining children are still looked at.
    size_t n = sys.TextWithTimeout(child, text, kChildTextChars + 1, kFrameTextTimeoutMs).value_or(0);
    if (n > kChildTextChars) n = kChildTextChars;
    if (StartsWith(text, n, editor::kTrackEditorTitle)) track = true;
    if (StartsWith(text, n, editor::kMusicalEditorTitle)) musical = true;
    // The two views may turn up in either order; the walk ends once both have been seen.
    return track && musical;
  });
  return track && musical;
}

bool IsControlBar(EditorWindowSys& sys, WindowRef window) {
  wchar_t cls[kFrameClassChars];
  const size_t n = ReadClass(sys, window, cls);
  return StartsWithNoCase(cls, n, editor::kControlBarClassPrefix);
}

// The walk covers descendants at any depth, so the bar need not be a direct child of `parent`.
WindowRef FirstControlBar(EditorWindowSys& sys, WindowRef parent) {
  WindowRef found = 0;
  sys.ForEachChild(parent, [&](WindowRef child) {
    if (!IsControlBar(sys, child)) return false;
    found = child;
    return true;
  });
  return found;
}

}  // namespace

bool IsEditorFrame(EditorWindowSys& sys, WindowRef window, const wchar_t* titlePrefix) noexcept {
  // The title test below compares exactly kTitlePrefixChars characters of the prefix, so a prefix
  // of another length is refused here.
  if (window == 0 || titlePrefix == nullptr || std::wcslen(titlePrefix) != kTitlePrefixChars) return false;
  wchar_t cls[kFrameClassChars];
  const size_t classChars = ReadClass(sys, window, cls);
  if (classChars < editor::kMainClassMinLength) return false;
  // The view search sends messages to child windows, so it runs only when neither known class name
  // matches.
  if (!Equals(cls, classChars, editor::kMainClassForm1) &&
      !Equals(cls, classChars, editor::kMainClassForm2) && !HasEditorViews(sys, window)) {
    return false;
  }
  wchar_t title[kTitlePrefixChars + 1] = {};
  const std::optional<size_t> n =
      sys.TextWithTimeout(window, title, kTitlePrefixChars + 1, kFrameTextTimeoutMs);
  // The buffer holds 18 characters and a terminator, so a longer title arrives cut to 18:
  // "VOCALOID3 Editor - song" still passes, and a shorter title fails on its count.
  if (!n || *n != kTitlePrefixChars || std::wmemcmp(title, titlePrefix, kTitlePrefixChars) != 0) return false;
  // A walk over the whole desktop also meets the frames of other editor processes, which pass all
  // the tests above.
  return sys.InCurrentProcess(window);
}

WindowRef FindEditorFrame(EditorWindowSys& sys, uint32_t threadId, const wchar_t* titlePrefix) noexcept {
  WindowRef found = 0;
  sys.ForEachTopLevel(threadId, [&](WindowRef window) {
    if (!IsEditorFrame(sys, window, titlePrefix)) return false;
    found = window;
    return true;
  });
  return found;
}

WindowRef SearchControlBar(EditorWindowSys& sys, WindowRef controlBar) noexcept {
  WindowRef found = 0;
  sys.ForEachChild(controlBar, [&](WindowRef child) {
    // A class name too long for this buffer is cut to 19 characters, which still cannot equal the
    // six of the dialog class.
    wchar_t cls[kDialogClassChars];
    const size_t n = ReadClass(sys, child, cls);
    if (!Equals(cls, n, editor::kDialogClass)) return false;
    const WindowRef play = sys.ChildById(child, editor::kIdPlay);
    if (play == 0) return false;
    wchar_t text[kPlayTextChars + 1] = {};
    const std::optional<size_t> chars =
        sys.TextWithTimeout(play, text, kPlayTextChars + 1, kPlayTextTimeoutMs);
    // The count is limited to what the buffer can hold before it is used as a length.
    if (!chars || !Equals(text, *chars > kPlayTextChars ? kPlayTextChars : *chars, editor::kPlayButtonText))
      return false;
    found = child;
    return true;
  });
  return found;
}

WindowRef FindTransportBar(EditorWindowSys& sys, uint32_t threadId, const wchar_t* titlePrefix) noexcept {
  const WindowRef frame = FindEditorFrame(sys, threadId, titlePrefix);
  // Without a main frame the floating bars are not searched either.
  if (frame == 0) return 0;
  // Only the frame's first control bar is searched; when it does not hold the transport bar, the bar
  // may float in a frame of its own.
  if (const WindowRef bar = FirstControlBar(sys, frame)) {
    if (const WindowRef transport = SearchControlBar(sys, bar)) return transport;
  }
  WindowRef found = 0;
  sys.ForEachTopLevel(threadId, [&](WindowRef window) {
    if (!sys.InCurrentProcess(window)) return false;
    wchar_t cls[kFrameClassChars];
    const size_t n = ReadClass(sys, window, cls);
    if (!StartsWithNoCase(cls, n, editor::kFloatingFrameClassPrefix)) return false;
    const WindowRef bar = FirstControlBar(sys, window);
    // A floating frame without the transport bar sets this back to 0, which keeps the walk going
    // to the next frame.
    found = bar != 0 ? SearchControlBar(sys, bar) : 0;
    return found != 0;
  });
  return found;
}

WindowRef HopSearch(EditorWindowSys& sys, HopClock& clock, uint32_t startTick,
                    const wchar_t* titlePrefix) noexcept {
  for (;;) {
    if (const WindowRef bar = FindTransportBar(sys, 0, titlePrefix)) return bar;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms. The check follows the search, so at least one search is made even when the time is
    // already over.
    if (clock.TickCount() - startTick >= kHopGiveUpMs) return 0;
    clock.Sleep(kHopRetryMs);
  }
}

}  // namespace q3t::plugin
