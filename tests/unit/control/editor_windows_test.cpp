/*
 * Checks the search for the editor's main window and its transport dialog against a desktop held
 * in memory, and the loop that repeats this search up to a time limit. The fake keeps each window
 * as a node with class, text, thread and process, and the search reaches it only through the
 * system interface. The tests build a window tree, search it and compare the returned reference,
 * where 0 means nothing found. A fake clock that advances on each sleep lets the long search
 * finish without waiting.
 */
#include "plugin/control/editor_windows.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <deque>
#include <string>
#include <vector>

namespace q3t::plugin {
namespace {

constexpr wchar_t kPrefix3[] = L"VOCALOID3 Editor -";

// A window tree of the fake desktop. WindowRef = index + 1 into `nodes`.
struct Node {
  std::wstring cls;
  std::wstring text;
  int id = 0;
  uint32_t thread = 1;
  bool otherProcess = false;
  bool hung = false;  // every text read times out
  WindowRef parent = 0;
  std::vector<WindowRef> children;
};

class FakeWindows final : public EditorWindowSys {
 public:
  // References are positions in this list, so nodes are only appended: removing one would shift
  // the references of all later windows.
  std::deque<Node> nodes;
  std::vector<WindowRef> topLevel;
  int textReads = 0;

  WindowRef Add(WindowRef parent, std::wstring cls, std::wstring text = L"", int id = 0) {
    Node n;
    n.cls = std::move(cls);
    n.text = std::move(text);
    n.id = id;
    n.parent = parent;
    nodes.push_back(std::move(n));
    const WindowRef ref = nodes.size();
    if (parent == 0) {
      topLevel.push_back(ref);
    } else {
      At(parent).children.push_back(ref);
    }
    return ref;
  }
  // Reference 0, or one past the end, makes at() throw, so a search that goes on with a window it
  // did not find fails the test.
  Node& At(WindowRef w) { return nodes.at(w - 1); }

  // A main frame with a control bar holding the transport dialog; returns the dialog.
  WindowRef EditorFrame(const std::wstring& cls = L"Afx:00400000:0",
                        const std::wstring& title = L"VOCALOID3 Editor - song.vsqx") {
    // Each call replaces frame, so a test with several frames has to save the earlier ones first.
    frame = Add(0, cls, title);
    const WindowRef bar = Add(frame, L"AfxControlBar90su");
    return TransportDialog(bar);
  }
  WindowRef TransportDialog(WindowRef bar, const std::wstring& playText = L"tool_play") {
    const WindowRef dialog = Add(bar, L"#32770");
    Add(dialog, L"Button", playText, 1062);
    Add(dialog, L"Button", L"tool_stop", 1063);
    return dialog;
  }
  WindowRef frame = 0;

  // Thread 0 stands for all threads. A visit that returns true ends the enumeration, the reverse
  // of a Win32 enumeration callback.
  void ForEachTopLevel(uint32_t threadId, const Visit& visit) override {
    for (WindowRef w : topLevel) {
      if (threadId != 0 && At(w).thread != threadId) continue;
      if (visit(w)) return;
    }
  }
  // Goes depth first through all levels, each window before its children; a true from a visit is
  // passed up and ends the whole walk. The two lookups below see direct children only.
  bool Walk(WindowRef parent, const Visit& visit) {
    for (WindowRef c : At(parent).children) {
      if (visit(c) || Walk(c, visit)) return true;
    }
    return false;
  }
  void ForEachChild(WindowRef parent, const Visit& visit) override { Walk(parent, visit); }
  WindowRef FindChildOfClass(WindowRef parent, const wchar_t* className) override {
    for (WindowRef c : At(parent).children) {
      if (At(c).cls == className) return c;
    }
    return 0;
  }
  WindowRef ChildById(WindowRef parent, int id) override {
    for (WindowRef c : At(parent).children) {
      if (At(c).id == id) return c;
    }
    return 0;
  }
  size_t ClassName(WindowRef window, wchar_t* buffer, size_t capacity) override {
    return Copy(At(window).cls, buffer, capacity);
  }
  std::optional<size_t> TextWithTimeout(WindowRef window, wchar_t* buffer, size_t capacity,
                                        uint32_t) override {
    ++textReads;
    // No value means the read timed out, which differs from an empty text of length 0.
    if (At(window).hung) return std::nullopt;
    return Copy(At(window).text, buffer, capacity);
  }
  bool InCurrentProcess(WindowRef window) override { return !At(window).otherProcess; }

 private:
  static size_t Copy(const std::wstring& s, wchar_t* buffer, size_t capacity) {
    // Cuts the text so that the terminating zero fits, and the length returned leaves the zero
    // out. The capacity must be at least 1, as 0 - 1 would wrap to a huge size.
    const size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
    std::wmemcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return n;
  }
};

TEST(EditorFrame, ClassAndTitleForms) {
  // Two class names count together with the title prefix alone; another class needs both editor
  // views as well.
  const struct {
    const wchar_t* cls;
    const wchar_t* title;
    bool views;  // an MDI client with both editor views
    bool found;
  } cases[] = {
      {L"Afx:00400000:0", L"VOCALOID3 Editor - song.vsqx", false, true},
      {L"308ED0A5-5DB8-46b0-9677-F23043B11626", L"VOCALOID3 Editor - a", false, true},
      {L"Afx:00400000:0", L"VOCALOID3 Editor -", false, true},
      {L"Afx:00400000:0", L"VOCALOID4 Editor - song.vsqx", false, false},
      {L"Afx:00400000:0", L"VOCALOID3 Editor", false, false},
      {L"Afx:00400000:1", L"VOCALOID3 Editor - song.vsqx", false, false},
      {L"Afx:00400000:1", L"VOCALOID3 Editor - song.vsqx", true, true},
      {L"Afx:0040000", L"VOCALOID3 Editor - song.vsqx", true, false},  // class under 14 characters
      {L"308ED0A5-5DB8-46b0-9677-F23043B1162", L"VOCALOID3 Editor - a", false, false},
  };
  for (const auto& c : cases) {
    FakeWindows w;
    const WindowRef dialog = w.EditorFrame(c.cls, c.title);
    if (c.views) {
      const WindowRef client = w.Add(w.frame, L"MDIClient");
      w.Add(client, L"Afx:child", L"TRACK EDITOR - song");
      w.Add(client, L"Afx:child", L"MUSICAL EDITOR - Track 1");
    }
    EXPECT_EQ(FindEditorFrame(w, 0, kPrefix3), c.found ? w.frame : 0) << c.cls << " " << c.title;
    // The dialog exists in each case. Under the wrong title its frame still has an Afx: class and
    // a control bar, yet nothing may be returned: bars of other frames count only once an editor
    // frame is found.
    EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), c.found ? dialog : 0) << c.cls << " " << c.title;
  }
}

TEST(EditorFrame, ThirdFormNeedsBothViewsWithTheirPrefixes) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    bool found;
  } cases[] = {
      {L"TRACK EDITOR - x", L"MUSICAL EDITOR - y", true},  {L"TRACK EDITOR -", L"MUSICAL EDITOR -", true},
      {L"TRACK EDITOR - x", L"TRACK EDITOR - y", false},   {L"TRACK EDITOR", L"MUSICAL EDITOR - y", false},
      {L"track editor - x", L"MUSICAL EDITOR - y", false},
  };
  for (const auto& c : cases) {
    FakeWindows w;
    // This class is neither of the known ones, so the two view texts decide. The prefix is enough
    // by itself, but its case and its trailing hyphen count.
    w.EditorFrame(L"SomeFrameClassName", L"VOCALOID3 Editor - x");
    const WindowRef client = w.Add(w.frame, L"MDIClient");
    w.Add(client, L"view", c.a);
    w.Add(client, L"view", c.b);
    EXPECT_EQ(FindEditorFrame(w, 0, kPrefix3), c.found ? w.frame : 0) << c.a << " / " << c.b;
  }
}

TEST(EditorFrame, HungOrForeignCandidatesAreRejectedAndTheSearchGoesOn) {
  FakeWindows w;
  // Three frames in search order: the first does not answer, the second belongs to another
  // process, the third is good. Stopping at the first refusal would return 0.
  w.EditorFrame();
  const WindowRef hung = w.frame;
  w.At(hung).hung = true;
  w.EditorFrame();
  const WindowRef foreign = w.frame;
  w.At(foreign).otherProcess = true;
  const WindowRef dialog = w.EditorFrame();
  EXPECT_EQ(FindEditorFrame(w, 0, kPrefix3), w.frame);
  EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), dialog);

  // A hung MDI child counts as an empty text.
  FakeWindows v;
  v.EditorFrame(L"SomeFrameClassName", L"VOCALOID3 Editor - x");
  const WindowRef client = v.Add(v.frame, L"MDIClient");
  v.Add(client, L"view", L"TRACK EDITOR - x");
  v.At(v.Add(client, L"view", L"MUSICAL EDITOR - y")).hung = true;
  EXPECT_EQ(FindEditorFrame(v, 0, kPrefix3), 0u);
}

TEST(EditorFrame, ThreadIdLimitsTheCandidates) {
  FakeWindows w;
  w.EditorFrame();
  w.At(w.frame).thread = 7;
  EXPECT_EQ(FindEditorFrame(w, 1, kPrefix3), 0u);
  EXPECT_EQ(FindEditorFrame(w, 7, kPrefix3), w.frame);
  EXPECT_EQ(FindEditorFrame(w, 0, kPrefix3), w.frame);
}

TEST(TransportBar, DialogNeedsPlayButtonWithItsExactText) {
  // A trailing space, another case, one letter less and a longer text must each fail, so neither a
  // prefix nor a text cut off by a buffer counts as a match.
  for (const wchar_t* text : {L"tool_play ", L"Tool_play", L"tool_pla", L"tool_play_long_text_x"}) {
    FakeWindows w;
    w.frame = w.Add(0, L"Afx:00400000:0", L"VOCALOID3 Editor - a");
    w.TransportDialog(w.Add(w.frame, L"AfxControlBar90"), text);
    EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), 0u) << text;
  }
  // The first dialog without the button is passed over for a later one in the same bar.
  FakeWindows w;
  w.frame = w.Add(0, L"Afx:00400000:0", L"VOCALOID3 Editor - a");
  const WindowRef bar = w.Add(w.frame, L"afxcontrolbar42");  // the prefix in any case
  w.Add(bar, L"#32770");
  w.Add(bar, L"#327700");
  const WindowRef dialog = w.TransportDialog(bar);
  EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), dialog);
  // A hung play button is no transport bar.
  w.At(w.ChildById(dialog, 1062)).hung = true;
  EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), 0u);
}

TEST(TransportBar, OnlyTheFirstControlBarOfTheFrameThenFloatingFrames) {
  FakeWindows w;
  w.frame = w.Add(0, L"Afx:00400000:0", L"VOCALOID3 Editor - a");
  // All checks here use one growing desktop. Each window added is a near miss, so each 0 also
  // covers the earlier ones, until the last frame meets every condition.
  w.Add(w.frame, L"AfxControlBar90");  // the tool bar: first, without the transport
  const WindowRef docked = w.TransportDialog(w.Add(w.frame, L"AfxControlBar90"));
  EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), 0u) << "a second docked bar is not searched";

  w.Add(0, L"Afx:floating", L"");  // a floating frame without a control bar
  const WindowRef foreign = w.Add(0, L"Afx:400000:8:10011:0:0");
  w.At(foreign).otherProcess = true;
  w.TransportDialog(w.Add(foreign, L"AfxControlBar90"));
  EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), 0u) << "other processes' frames are not searched";

  const WindowRef other = w.Add(0, L"OtherFrame");
  w.TransportDialog(w.Add(other, L"AfxControlBar90"));
  EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), 0u) << "only Afx: frames float bars";

  // Capital letters in the class still match, so the prefix is compared without regard to case.
  const WindowRef floating = w.Add(0, L"AFX:400000:8:10011:0:0");
  const WindowRef dialog = w.TransportDialog(w.Add(floating, L"AfxControlBar90"));
  EXPECT_EQ(FindTransportBar(w, 0, kPrefix3), dialog);
  (void)docked;
}

class FakeClock final : public HopClock {
 public:
  uint32_t now = 5000;
  std::vector<uint32_t> sleeps;
  std::function<void()> onSleep;
  uint32_t TickCount() override { return now; }
  void Sleep(uint32_t ms) override {
    sleeps.push_back(ms);
    // Time moves on before the callback runs, so a callback can add a window at a chosen tick and
    // the next try sees it.
    now += ms;
    if (onSleep) onSleep();
  }
};

TEST(HopSearch, RetriesEveryHundredMillisecondsAndGivesUpAfterThirtySeconds) {
  FakeWindows w;
  FakeClock clock;
  EXPECT_EQ(HopSearch(w, clock, clock.now, kPrefix3), 0u);
  EXPECT_EQ(clock.now - 5000, kHopGiveUpMs);
  EXPECT_EQ(clock.sleeps.size(), kHopGiveUpMs / kHopRetryMs);
  for (uint32_t ms : clock.sleeps) EXPECT_EQ(ms, kHopRetryMs);

  // The frame appears after a second: found on the next try.
  FakeWindows later;
  FakeClock c2;
  WindowRef dialog = 0;
  // Adds the frame during the sleep that ends at tick 6,000, one second after the start at 5,000;
  // the search must then return without another sleep.
  c2.onSleep = [&] {
    if (c2.now == 6000) dialog = later.EditorFrame();
  };
  EXPECT_NE(HopSearch(later, c2, c2.now, kPrefix3), 0u);
  EXPECT_EQ(c2.now, 6000u);
  EXPECT_NE(dialog, 0u);

  // Time counts from the thread's start, with wrap-around of the tick count.
  FakeWindows none;
  FakeClock c3;
  c3.now = 0xFFFFFF00u;
  // The thread started 29,950 ms ago, so a single sleep of 100 ms brings the elapsed time to
  // 30,050, past the limit. A search that counted from its own first try would go on sleeping.
  EXPECT_EQ(HopSearch(none, c3, 0xFFFFFF00u - 29950u, kPrefix3), 0u);
  EXPECT_EQ(c3.sleeps.size(), 1u);
}

}  // namespace
}  // namespace q3t::plugin
