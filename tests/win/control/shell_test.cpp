// The editor-control shell on real windows: the window search (every frame form, floating bars, a
// hung window), the display hooks and their unhooking, the editor commands and the GUI hop.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "editor_windows_fixture.h"
#include "plugin/capture/wave_out_state.h"
#include "plugin/control/display_hooks.h"
#include "plugin/control/editor_state.h"
#include "plugin/control/editor_windows_win32.h"
#include "plugin/control/gui_hop.h"
#include "plugin/score/musical_time.h"
#include "plugin/startup.h"

namespace q3t::plugin {
namespace {

using test::EditorWindows;
using test::EditorWindowsOptions;
using Events = std::vector<std::string>;

// Runs the window search, display hooks, editor commands and GUI hop against EditorWindows trees
// owned by the test's own thread. Hooking reads the displays' texts into process-wide state, which
// the tests then inspect, while commands are judged by the events the fixture recorded. Because
// that state outlives a test, SetUp clears it and sets the host identity to 3. TearDown removes
// hooks a test left in, and by then the windows local to the test body are already destroyed.
class ControlShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPluginState();
    BuildHostIdentity(3, ThePluginState().host);
  }
  void TearDown() override {
    if (TransportDisplaysHooked()) UnhookTransportDisplays();
  }
};

TEST_F(ControlShell, FindsTheFrameOfEachFormAndItsTransportBar) {
  // The third and fourth cases differ only in views: an unknown frame class is accepted when its
  // MDI client holds the two editor views, and refused without them. The last case differs from
  // the first only in its title, whose 4 does not fit host identity 3.
  const struct {
    const wchar_t* cls;
    const wchar_t* title;
    bool views;
    bool found;
  } cases[] = {
      {L"Afx:00400000:0", L"VOCALOID3 Editor - test.vsqx", false, true},
      {L"308ED0A5-5DB8-46b0-9677-F23043B11626", L"VOCALOID3 Editor - x", false, true},
      {L"Q3tTestFrameForm3", L"VOCALOID3 Editor - x", true, true},
      {L"Q3tTestFrameForm3", L"VOCALOID3 Editor - x", false, false},
      {L"Afx:00400000:0", L"VOCALOID4 Editor - test.vsqx", false, false},
  };
  for (const auto& c : cases) {
    EditorWindowsOptions o;
    o.frameClass = c.cls;
    o.title = c.title;
    // Destroyed at the end of each round, so a frame from one case cannot be found in the next.
    EditorWindows w(o);
    if (c.views) {
      CLIENTCREATESTRUCT ccs{nullptr, 100};
      HWND client = CreateWindowExW(0, L"MDIClient", nullptr, WS_CHILD | WS_VISIBLE, 0, 60, 600, 300, w.frame,
                                    nullptr, GetModuleHandleW(nullptr), &ccs);
      ASSERT_NE(client, nullptr);
      CreateWindowExW(0, L"STATIC", L"TRACK EDITOR - test", WS_CHILD, 0, 0, 10, 10, client, nullptr, nullptr,
                      nullptr);
      CreateWindowExW(0, L"STATIC", L"MUSICAL EDITOR - Track", WS_CHILD, 0, 0, 10, 10, client, nullptr,
                      nullptr, nullptr);
    }
    EXPECT_EQ(FindEditorFrame(GetCurrentThreadId()), c.found ? w.frame : nullptr)
        << static_cast<int>(&c - cases);
    EXPECT_EQ(FindTransportBar(GetCurrentThreadId()), c.found ? w.bar : nullptr)
        << static_cast<int>(&c - cases);
    // Id 0 in place of the thread's own must lead to the same bar.
    EXPECT_EQ(FindTransportBar(0), c.found ? w.bar : nullptr) << static_cast<int>(&c - cases);
  }
}

TEST_F(ControlShell, AFloatingBarIsFoundWhenTheDockedOneIsNotTheTransport) {
  EditorWindowsOptions o;
  o.frameClass = L"Afx:00400000:8:10003:0:0";  // the floating frame: its bar holds the transport
  o.title = L"";
  EditorWindows floating(o);
  EditorWindowsOptions main;
  main.playText = L"tool_other";  // the frame's first control bar holds no transport bar
  EditorWindows editor(main);
  // The second tree is a default one apart from its play button's text, so that text is what rules
  // its bar out and sends the search on to the floating frame.
  EXPECT_EQ(FindTransportBar(GetCurrentThreadId()), floating.bar);
}

TEST_F(ControlShell, AHungWindowCostsOnlyItsTimeOut) {
  EditorWindows w;
  test::HungWindow hung;  // made last, so it is the first candidate
  ASSERT_NE(hung.window, nullptr);
  const DWORD start = GetTickCount();
  EXPECT_EQ(FindTransportBar(0), w.bar);
  // One 200 ms time-out for the hung candidate; without the time-out this call would never return.
  EXPECT_LT(GetTickCount() - start, 5000u);
}

TEST_F(ControlShell, HooksParseEveryTextTheDisplaysShow) {
  EditorWindowsOptions o;
  o.position = L"12:3:240";
  o.tempo = L"60.00";
  o.timeSig = L"3/4";
  EditorWindows w(o);
  HookTransportDisplays();
  ASSERT_TRUE(TransportDisplaysHooked());
  EXPECT_EQ(TransportBarWindow(), w.bar);
  // What the displays show now is parsed by a step of its own (the effect runs it without the
  // plug-in lock, for the position's parse takes the wave-out lock).
  ParseTransportDisplays();
  const EditorPosition& p = TheEditorPosition();
  MusicalTimeState& musical = ProcessMusicalTime();
  EXPECT_EQ(p.nPosMeasure, 12u);
  EXPECT_EQ(p.nPosBeat, 3u);
  EXPECT_EQ(p.nPosTick, 240u);
  EXPECT_EQ(musical.nEditorTempo.load(), 60000);
  EXPECT_EQ(musical.dwEditorTimeSig.load(), 0x30004u);

  SetWindowTextW(w.position, L"-1:2:100");
  EXPECT_EQ(p.bPreMeasure, 1u);
  EXPECT_EQ(p.nRawMeasure, -1);
  EXPECT_EQ(p.nPosMeasure, 1u);
  SetWindowTextW(w.position, L"5:0:0");  // ignored, but still shown
  EXPECT_EQ(p.nRawMeasure, -1);
  wchar_t shown[16] = {};
  GetWindowTextW(w.position, shown, 16);
  EXPECT_STREQ(shown, L"5:0:0");
  SetWindowTextW(w.tempo, L"0.5");
  EXPECT_EQ(musical.nEditorTempo.load(), 60000);
  SetWindowTextW(w.tempo, L"133.5");
  EXPECT_EQ(musical.nEditorTempo.load(), 133500);
  SetWindowTextW(w.timeSig, L"7/6");
  EXPECT_EQ(musical.dwEditorTimeSig.load(), 0x70004u);

  UnhookTransportDisplays();
  EXPECT_FALSE(TransportDisplaysHooked());
  SetWindowTextW(w.position, L"9:1:0");
  SetWindowTextW(w.tempo, L"90");
  EXPECT_EQ(p.nPosMeasure, 1u) << "unhooked";
  EXPECT_EQ(musical.nEditorTempo.load(), 133500) << "unhooked";
}

TEST_F(ControlShell, ADisplayDestroyedByTheEditorUnhooksItself) {
  EditorWindows w;
  HookTransportDisplays();
  // The display goes while hooked. The other hooks must keep working, as 6/8 arriving as 0x60008
  // shows, and the later unhooking must cope with the missing window.
  DestroyWindow(w.tempo);
  w.tempo = nullptr;
  SetWindowTextW(w.timeSig, L"6/8");
  EXPECT_EQ(ProcessMusicalTime().dwEditorTimeSig.load(), 0x60008u);
  UnhookTransportDisplays();
}

TEST_F(ControlShell, CommandsReachTheBarAndTheInPlaceEdit) {
  EditorWindows w;
  HookTransportDisplays();
  w.ClearEvents();
  // A quarter is 15360 units here and 480 editor ticks, so 32 units make one tick. The sum is
  // 30753, and 30753 / 32 gives tick 961, written as "1:1:961" with measure and beat left at 1.
  EXPECT_TRUE(SeekEditor(2 * 15360 + 33));
  PlayEditor();
  StopEditor();
  // Nothing is pumped before this comparison, so the messages must have arrived by the time the
  // calls return. The double-click lands in the centre of the position display: 100 + 80 / 2 and
  // 10 + 20 / 2.
  EXPECT_EQ(w.Events(),
            (Events{"dblclk 140,20", "edit text 1:1:961", "edit char 48", "command 1043 0x0f00 edit",
                    "command 1062 0x0000 play", "command 1063 0x0000 stop"}));
}

TEST_F(ControlShell, ALocateIsAbandonedWithoutTheInPlaceEdit) {
  // With 0 no edit opens; with 1044 one opens under the wrong id. In both cases nothing may be
  // typed or confirmed after the double-click.
  for (const int editId : {0, 1044}) {
    EditorWindowsOptions o;
    o.editId = editId;
    EditorWindows w(o);
    HookTransportDisplays();
    w.ClearEvents();
    EXPECT_FALSE(SeekEditor(15360)) << editId;
    EXPECT_EQ(w.Events(), (Events{"dblclk 140,20"})) << editId;
    // Unhooked while the windows still exist, so the next round hooks its own tree.
    UnhookTransportDisplays();
  }
}

TEST_F(ControlShell, TheFollowerTimerStopsWhenUnhookedFromAnotherThread) {
  EditorWindows w;
  std::atomic<uint32_t>& heartbeat = TheWaveOutShared().dwGuiHeartbeat;
  heartbeat = 0;
  HookTransportDisplays();
  EXPECT_TRUE(w.PumpUntil([&] { return heartbeat != 0; }, 2000)) << "the 100 ms timer stamps the heartbeat";
  // This thread pumps no messages during the join, so an unhooking that waited for it to answer
  // one would hang here.
  std::thread([] { UnhookTransportDisplays(); }).join();
  // Lets a tick already under way pass before the heartbeat is cleared. The 400 ms after that span
  // four timer periods, in which a live timer would stamp it again.
  w.PumpUntil([] { return false; }, 250);
  heartbeat = 0;
  w.PumpUntil([] { return false; }, 400);
  EXPECT_EQ(heartbeat, 0u);
}

TEST_F(ControlShell, GuiHopRunsTheGuiStepsOnTheEditorsThread) {
  EditorWindows w;
  const LONG_PTR barProc = GetWindowLongPtrW(w.bar, GWLP_WNDPROC);
  HANDLE hop = StartGuiHop();
  ASSERT_NE(hop, nullptr);
  // The GUI steps run on this thread, so it has to pump for the hop to get anywhere; waiting on
  // the handle first would stall both.
  EXPECT_TRUE(w.PumpUntil([] { return ThePluginState().guiTimer != 0; }, 10000));
  EXPECT_EQ(WaitForSingleObject(hop, 5000), WAIT_OBJECT_0);
  CloseHandle(hop);
  EXPECT_EQ(GetWindowLongPtrW(w.bar, GWLP_WNDPROC), barProc) << "the hop put the bar's procedure back";
  // The timer belongs to no window, so destroying the editor's windows would not stop it.
  KillTimer(nullptr, ThePluginState().guiTimer);
}

}  // namespace
}  // namespace q3t::plugin
