// The panel (dialog 1004) of the real q3tVst.dll in a small VST host, driven by window messages:
// what the user sets lands in the effect's parameters, what the effect and the link block say
// shows in the panel, the drawn controls show their colours and glyphs, and opening and closing
// it leaves nothing behind. The program is named vocaloid8panel.exe: generation 8 by its name, not
// the editor, so its link block is its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <commdlg.h>
#include <dlgs.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "common/link_names.h"
#include "panel_host.h"
#include "plugin/base/effect.h"
#include "plugin/base/startup.h"
#include "plugin/ui/ui_ids.h"
#include "plugin/ui/ui_rules.h"
#include "tests/win/device/peer_mutex_holder.h"

namespace q3t::plugin::test {
namespace {

using ui::Rgb;
using vst2::AEffect;

LINKBLOCK* Block() { return LoadPlugin().block; }

uint32_t Rgb32(Rgb c) { return static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 | c.b; }

// The colour a drawn button shows away from its text: the left edge of its image, half-way down.
uint32_t ButtonFace(HWND button) {
  auto bitmap = reinterpret_cast<HBITMAP>(SendMessageW(button, BM_GETIMAGE, IMAGE_BITMAP, 0));
  Pixels p = BitmapPixels(bitmap);
  if (p.width < 4) return 0xFFFFFFFF;
  return p.At(2, p.height / 2);
}

void Click(HWND control) { SendMessageW(control, BM_CLICK, 0, 0); }

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadPlugin().plugin, nullptr);
    ASSERT_NE(Block(), nullptr);
    Block()->dwDevicePid = 0;
    Block()->sDeviceClock = CLOCKREC{};
  }
  void TearDown() override {
    Block()->bEdition = 0;
    Block()->dwDeviceFlags = 0;
    Block()->dwDevicePid = 0;
    Block()->sDeviceClock = CLOCKREC{};
    std::memset(Block()->dwBusTick, 0, sizeof Block()->dwBusTick);
  }
};

TEST_F(Panel, OpensAsAHostOpensItWithTheRectItAnnounced) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->flags & vst2::kFlagHasEditor, 0);
  vst2::ERect* rect = nullptr;
  ASSERT_EQ(e->dispatcher(e, vst2::effEditGetRect, 0, 0, &rect, 0.0f), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_GT(rect->right, 300);
  EXPECT_GT(rect->bottom, 150);
  // No parent: refused, nothing made.
  EXPECT_EQ(e->dispatcher(e, vst2::effEditOpen, 0, 0, nullptr, 0.0f), 0);
  {
    HostWindow host(e);
    ASSERT_TRUE(host.Open());
    RECT r{};
    GetWindowRect(host.panel, &r);
    EXPECT_EQ(r.right - r.left, rect->right);
    EXPECT_EQ(r.bottom - r.top, rect->bottom);
    // Opened twice: still one panel.
    ASSERT_EQ(e->dispatcher(e, vst2::effEditOpen, 0, 0, host.window, 0.0f), 1);
    int panels = 0;
    for (HWND c = GetWindow(host.window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) ++panels;
    EXPECT_EQ(panels, 1);
    host.panel = GetWindow(host.window, GW_CHILD);
    e->dispatcher(e, vst2::effEditIdle, 0, 0, nullptr, 0.0f);
    host.Close();
    EXPECT_EQ(GetWindow(host.window, GW_CHILD), nullptr);
  }
  CloseEffect(e);
}

TEST_F(Panel, WhatTheUserSetsIsStoredAsParametersAndShownBack) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  HostWindow host(e);
  ASSERT_TRUE(host.Open());
  Click(host.Item(IDC_BUS_FIRST + 5));
  EXPECT_EQ(Param(e, kParamBus), 5);
  for (int b = 0; b < 17; ++b)
    EXPECT_EQ(IsDlgButtonChecked(host.panel, IDC_BUS_FIRST + b), b == 5 ? BST_CHECKED : BST_UNCHECKED) << b;
  EXPECT_EQ(IsDlgButtonChecked(host.panel, IDC_AUTO_RELOAD), BST_CHECKED);
  Click(host.Item(IDC_AUTO_RELOAD));
  EXPECT_EQ(Param(e, kParamNoAutoReload), 1);
  Click(host.Item(IDC_AUTO_RELOAD));
  EXPECT_EQ(Param(e, kParamNoAutoReload), 0);

  // The host restores parameters (a project opened): the panel follows.
  SetParam(e, kParamBus, 12);
  SetPath(e, L"C:\\no\\such\\song.vsqx");
  PumpFor(100);
  EXPECT_EQ(IsDlgButtonChecked(host.panel, IDC_BUS_FIRST + 12), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(host.panel, IDC_BUS_FIRST + 5), BST_UNCHECKED);
  EXPECT_EQ(TextOf(host.Item(IDC_SCORE_PATH)), L"C:\\no\\such\\song.vsqx");
  // A missing score: the map is cleared and the panel shows 0.
  EXPECT_EQ(Block()->nTempoCount, 0u);
  EXPECT_EQ(TextOf(host.Item(IDC_TEMPO_COUNT)), L"0");

  Click(host.Item(IDC_CLEAR));
  EXPECT_EQ(PathOf(e), L"");
  PumpFor(50);
  EXPECT_EQ(TextOf(host.Item(IDC_SCORE_PATH)), L"");

  // A second instance copies the first one's path; reopened panels show the stored state.
  SetPath(e, L"C:\\a\\b.vsqx");
  AEffect* second = NewEffect();
  ASSERT_NE(second, nullptr);
  SetParam(second, kParamBus, 5);
  {
    HostWindow other(second, 0, 300);
    ASSERT_TRUE(other.Open());
    EXPECT_EQ(TextOf(other.Item(IDC_SCORE_PATH)), L"C:\\a\\b.vsqx");
    EXPECT_EQ(IsDlgButtonChecked(other.panel, IDC_BUS_FIRST + 5), BST_CHECKED);
    // The reload option is one for all instances: the other panel follows.
    Click(host.Item(IDC_AUTO_RELOAD));
    EXPECT_EQ(Param(second, kParamNoAutoReload), 1);
    EXPECT_TRUE(
        PumpFor(500, [&] { return IsDlgButtonChecked(other.panel, IDC_AUTO_RELOAD) == BST_UNCHECKED; }));
    Click(other.Item(IDC_AUTO_RELOAD));
    EXPECT_TRUE(PumpFor(500, [&] { return IsDlgButtonChecked(host.panel, IDC_AUTO_RELOAD) == BST_CHECKED; }));
  }
  CloseEffect(second);
  host.Close();
  SetPath(e, L"");
  CloseEffect(e);
}

BOOL CALLBACK FindFileDialog(HWND window, LPARAM param) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  wchar_t folder[MAX_PATH] = {};
  if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(window) &&
      SendMessageW(window, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder)) > 0)
    *reinterpret_cast<HWND*>(param) = window;
  return TRUE;
}

BOOL CALLBACK CancelDialogs(HWND w, LPARAM) {
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  if (lstrcmpW(cls, L"#32770") == 0) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

TEST_F(Panel, BrowseStartsInTheEditorsRecentFolderAndStoresTheChosenScore) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"q3t-ui-browse-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring score = folder + L"\\song.vsqx";
  {
    std::ofstream f(score.c_str(), std::ios::binary);
    f << "<vsq4><masterTrack><resolution>480</resolution><tempo><t>0</t><v>12000</v></tempo>"
         "<tempo><t>1920</t><v>6000</v></tempo></masterTrack></vsq4>";
  }
  // The editor's recent folder (generation 8, this program's), without a trailing backslash.
  const wchar_t kRecent[] = L"SOFTWARE\\VOCALOID8\\VOCALOID Editor\\Recent Directory";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRecent, L"File", REG_SZ, folder.c_str(),
                            static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  SetPath(e, L"");
  HostWindow host(e);
  ASSERT_TRUE(host.Open());
  const DWORD me = GetCurrentThreadId();
  std::wstring shownFolder;
  std::thread helper([&] {
    HWND dialog = nullptr;
    for (int i = 0; i < 500 && dialog == nullptr; ++i) {
      EnumThreadWindows(me, &FindFileDialog, reinterpret_cast<LPARAM>(&dialog));
      if (dialog == nullptr) Sleep(10);
    }
    if (dialog == nullptr) {
      ADD_FAILURE() << "no open-file dialog";
      // Whatever opened instead is closed, so the click returns.
      EnumThreadWindows(me, &CancelDialogs, 0);
      return;
    }
    wchar_t path[MAX_PATH] = {};
    SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(path));
    shownFolder = path;
    SendMessageW(dialog, CDM_SETCONTROLTEXT, cmb13, reinterpret_cast<LPARAM>(L"song.vsqx"));
    SendMessageW(dialog, CDM_SETCONTROLTEXT, edt1, reinterpret_cast<LPARAM>(L"song.vsqx"));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    // Should the dialog stay (a name it refuses, a message box), everything is cancelled so that
    // the click returns and the test fails instead of hanging.
    for (int i = 0; i < 200 && IsWindow(dialog); ++i) Sleep(10);
    for (int i = 0; i < 3 && IsWindow(dialog); ++i) {
      ADD_FAILURE() << "the open-file dialog did not take the name";
      EnumThreadWindows(me, &CancelDialogs, 0);
      Sleep(300);
    }
  });
  Click(host.Item(IDC_BROWSE));
  helper.join();
  EXPECT_EQ(CompareStringOrdinal(shownFolder.c_str(), -1, folder.c_str(), -1, TRUE), CSTR_EQUAL)
      << "opened in another folder";
  EXPECT_EQ(CompareStringOrdinal(PathOf(e).c_str(), -1, score.c_str(), -1, TRUE), CSTR_EQUAL);
  EXPECT_EQ(Block()->nTempoCount, 2u) << "the chosen score is loaded";
  PumpFor(50);
  EXPECT_EQ(TextOf(host.Item(IDC_TEMPO_COUNT)), L"2");
  host.Close();
  SetPath(e, L"");
  CloseEffect(e);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\VOCALOID8");
  DeleteFileW(score.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(Panel, SyncLocationModesDashesAndBlanking) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  HostWindow host(e);
  ASSERT_TRUE(host.Open());
  HWND display = host.Item(IDC_SYNC_LOCATION);
  HWND unit = GetWindow(display, GW_HWNDNEXT);
  EXPECT_EQ(TextOf(display), L"---:-:---");
  EXPECT_EQ(TextOf(unit), L"M:B:T");
  // 66150 samples at 44100 Hz and 120 BPM: 1.5 s, the fourth beat of measure 1.
  SendMessageW(host.panel, WM_PANEL_LOCATION, 66150, 2);
  EXPECT_EQ(TextOf(display), L"  1:4:000");
  // A click into the display switches to seconds at once.
  RECT r{};
  GetWindowRect(display, &r);
  MapWindowPoints(nullptr, host.panel, reinterpret_cast<POINT*>(&r), 2);
  const LPARAM centre = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  SendMessageW(host.panel, WM_LBUTTONDOWN, MK_LBUTTON, centre);
  EXPECT_EQ(Param(e, kParamDisplayMode), 0);
  SendMessageW(host.panel, WM_PANEL_LOCATION, 66150, 3);
  EXPECT_EQ(TextOf(display), L"   1.500");
  EXPECT_EQ(TextOf(unit), L"secs");
  // The click's own redraw (posted, with no position) arrives; then a position is shown again and
  // no further one arrives: the display blanks (host block 4410 frames: after 200 ms).
  PumpFor(50);
  SendMessageW(host.panel, WM_PANEL_LOCATION, 66150, 3);
  EXPECT_EQ(TextOf(display), L"   1.500");
  const DWORD shownAt = GetTickCount();
  EXPECT_TRUE(PumpFor(1000, [&] { return TextOf(display) == L"---.---"; }));
  EXPECT_GE(GetTickCount() - shownAt, 180u) << "blanked before its time";
  // A device connected with the mixer stopped: dashes whatever the editor says.
  Block()->dwDevicePid = GetCurrentProcessId();
  SendMessageW(host.panel, WM_PANEL_LOCATION, 44100, 0);
  EXPECT_EQ(TextOf(display), L"---.---");
  // The mixer plays: its clock is shown.
  Block()->sDeviceClock.nPos = 88200;
  Block()->sDeviceClock.dwFlags = kClockPlaying;
  SendMessageW(host.panel, WM_PANEL_LOCATION, 44100, 0);
  EXPECT_EQ(TextOf(display), L"   2.000");
  SendMessageW(host.panel, WM_LBUTTONDBLCLK, MK_LBUTTON, centre);
  PumpFor(50);
  SendMessageW(host.panel, WM_PANEL_LOCATION, 44100, 1);
  EXPECT_EQ(TextOf(display), L"  2:1:000");
  EXPECT_EQ(TextOf(unit), L"M:B:T");
  host.Close();
  CloseEffect(e);
}

TEST_F(Panel, BusLightsStatusPictureAndLockedIndicatorFollowTheLink) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  SetParam(e, kParamBus, 3);
  HostWindow host(e);
  ASSERT_TRUE(host.Open());
  PumpFor(50);
  const Rgb base3 = ui::kBusBaseColours[3];
  // Normal set: greys; the checked bus shows slot 3.
  EXPECT_EQ(ButtonFace(host.Item(IDC_BUS_FIRST + 4)), 0xA5A5A5u);  // grey 165
  EXPECT_EQ(ButtonFace(host.Item(IDC_BUS_FIRST + 3)), 0xE5E5E5u);  // checked: grey 229
  auto statusPicture = [&] {
    return BitmapPixels(
        reinterpret_cast<HBITMAP>(SendMessageW(host.Item(IDC_BUS_STATUS), STM_GETIMAGE, IMAGE_BITMAP, 0)));
  };
  Pixels idle = statusPicture();
  ASSERT_GT(idle.width, 8);
  EXPECT_EQ(idle.At(idle.width / 2, idle.height / 2), 0x304034u);  // set 1, idle
  EXPECT_TRUE(IsWindowVisible(host.Item(IDC_UNLOCKED)));
  EXPECT_FALSE(IsWindowVisible(host.Item(IDC_LOCKED)));

  // The mixer pulls buses 3 and 9 now; the device runs locked.
  Block()->dwDevicePid = GetCurrentProcessId();
  Block()->sDeviceClock.nFrames = 44100;  // a window of 1250 ms
  Block()->dwBusTick[3] = GetTickCount();
  Block()->dwBusTick[9] = GetTickCount();
  Block()->sDeviceClock.dwFlags = kClockRendering;
  ASSERT_TRUE(PumpFor(1000, [&] { return IsWindowVisible(host.Item(IDC_LOCKED)) != FALSE; }));
  EXPECT_FALSE(IsWindowVisible(host.Item(IDC_UNLOCKED)));
  const ui::BusImageRow& checkedActive = ui::kBusRows[6];  // slot 9
  const ui::BusImageRow& active = ui::kBusRows[4];         // slot 6
  EXPECT_EQ(ButtonFace(host.Item(IDC_BUS_FIRST + 3)),
            Rgb32(ui::RowColour(base3, checkedActive.offset, checkedActive.factor)));
  EXPECT_EQ(ButtonFace(host.Item(IDC_BUS_FIRST + 9)),
            Rgb32(ui::RowColour(ui::kBusBaseColours[9], active.offset, active.factor)));
  EXPECT_EQ(ButtonFace(host.Item(IDC_BUS_FIRST + 4)), 0xA5A5A5u);
  Pixels on = statusPicture();
  ASSERT_GT(on.width, 8);
  EXPECT_EQ(on.At(on.width / 2, on.height / 2), 0x28E65Au);  // set 1, active

  // The requests stop: lights out, picture idle, unlocked.
  Block()->dwBusTick[3] -= 5000;
  Block()->dwBusTick[9] -= 5000;
  Block()->sDeviceClock.dwFlags = 0;
  ASSERT_TRUE(PumpFor(1000, [&] { return IsWindowVisible(host.Item(IDC_UNLOCKED)) != FALSE; }));
  EXPECT_EQ(ButtonFace(host.Item(IDC_BUS_FIRST + 9)), 0xA5A5A5u);
  Pixels off = statusPicture();
  EXPECT_EQ(off.At(off.width / 2, off.height / 2), 0x304034u);
  host.Close();
  CloseEffect(e);
}

// A device of the other edition (marker 1) and one with device flag bit 0 show their own picture
// sets, idle and active. This prefix names no host product, so set 3 takes its second pictures.
TEST_F(Panel, BusStatusPictureSetsOfTheOtherDeviceKinds) {
  HKEY lines = nullptr;
  ASSERT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductLinesKey, 0, KEY_READ, &lines), ERROR_SUCCESS)
      << "a host product is registered in this prefix";
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  SetParam(e, kParamBus, 3);
  HostWindow host(e);
  ASSERT_TRUE(host.Open());
  auto centre = [&] {
    Pixels p = BitmapPixels(
        reinterpret_cast<HBITMAP>(SendMessageW(host.Item(IDC_BUS_STATUS), STM_GETIMAGE, IMAGE_BITMAP, 0)));
    return p.width > 8 ? p.At(p.width / 2, p.height / 2) : 0xFFFFFFFFu;
  };
  Block()->dwDevicePid = GetCurrentProcessId();
  Block()->sDeviceClock.nFrames = 44100;
  struct Case {
    const char* what;
    uint8_t edition;
    uint32_t flags;
    bool active;
    uint32_t colour;
  };
  const Case cases[] = {
      {"set 2, idle", 1, 0, false, 0x303446},  {"set 2, active", 1, 0, true, 0x3C96FF},
      {"set 3, active", 0, 1, true, 0xF0D228}, {"set 3, idle", 0, 1, false, 0x464028},
      {"set 3 over 2", 1, 1, true, 0xF0D228},  {"set 1 again", 0, 0, true, 0x28E65A},
  };
  for (const Case& c : cases) {
    Block()->bEdition = c.edition;
    Block()->dwDeviceFlags = c.flags;
    Block()->dwBusTick[3] = GetTickCount() - (c.active ? 0 : 5000);
    EXPECT_TRUE(PumpFor(1000, [&] { return centre() == c.colour; }))
        << c.what << ": shows " << std::hex << centre();
    // The whole panel as the screen shows it: the picture is drawn, not only set.
    Pixels shown = Capture(host.panel);
    RECT r{};
    GetWindowRect(host.Item(IDC_BUS_STATUS), &r);
    MapWindowPoints(nullptr, host.panel, reinterpret_cast<POINT*>(&r), 2);
    ASSERT_GT(shown.width, r.right);
    EXPECT_EQ(shown.At((r.left + r.right) / 2, (r.top + r.bottom) / 2), c.colour)
        << c.what << " on the screen";
  }
  host.Close();
  CloseEffect(e);
}

TEST_F(Panel, MouseOverLightensAndTheTimerNoticesTheMouseHasLeft) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  HostWindow host(e, 0, 0);
  ASSERT_TRUE(host.Open());
  HWND three = host.Item(IDC_BUS_FIRST + 3);
  RECT r{};
  GetWindowRect(three, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  SendMessageW(three, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
  EXPECT_EQ(ButtonFace(three), 0xBFBFBFu);  // grey 191
  // A slot beyond the twelve, or a handle that is no bitmap, is refused and changes nothing.
  EXPECT_EQ(SendMessageW(three, WM_IMAGEBUTTON_SETIMAGE, 12, 0), 0);
  EXPECT_EQ(
      SendMessageW(three, WM_IMAGEBUTTON_SETIMAGE, 2, reinterpret_cast<LPARAM>(GetStockObject(BLACK_BRUSH))),
      0);
  // The slot now empty: the button falls back to its normal image under the mouse.
  SendMessageW(three, WM_MOUSEMOVE, 0, MAKELPARAM(4, 4));
  EXPECT_EQ(ButtonFace(three), 0xA5A5A5u);
  // A new image for the slot is copied (the caller keeps and deletes its bitmap) and shown.
  {
    RECT c{};
    GetClientRect(three, &c);
    HDC screen = GetDC(three);
    HBITMAP red = CreateCompatibleBitmap(screen, c.right, c.bottom);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, red);
    HBRUSH brush = CreateSolidBrush(RGB(200, 10, 10));
    FillRect(dc, &c, brush);
    DeleteObject(brush);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(three, screen);
    EXPECT_EQ(SendMessageW(three, WM_IMAGEBUTTON_SETIMAGE, 2, reinterpret_cast<LPARAM>(red)), 1);
    DeleteObject(red);
  }
  // It shows from the next change of state: the mouse leaves and comes back.
  SendMessageW(three, WM_MOUSEMOVE, 0, MAKELPARAM(-5, -5));
  SendMessageW(three, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(ButtonFace(three), 0xC80A0Au);
  // The mouse leaves without a further message to the button: within the timer's 100 ms.
  SetCursorPos(r.right + 300, r.bottom + 300);
  EXPECT_TRUE(PumpFor(1000, [&] { return ButtonFace(three) == 0xA5A5A5u; }));
  host.Close();  // the records and their copies go with the controls (the leak test counts them)
  CloseEffect(e);
}

TEST_F(Panel, RenderingSwitchIsMirroredToEveryOpenPanelAndTheClock) {
  AEffect* a = NewEffect();
  AEffect* b = NewEffect();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  HostWindow ha(a, 0, 0), hb(b, 0, 300);
  ASSERT_TRUE(ha.Open());
  ASSERT_TRUE(hb.Open());
  const uint32_t seq = Block()->sPlugInClock.nSeq;
  Click(ha.Item(IDC_RENDERING));
  EXPECT_NE(Block()->sPlugInClock.dwFlags & kClockRendering, 0u);
  EXPECT_EQ(Block()->sPlugInClock.dwFlags & kClockBusy, 0u);
  EXPECT_NE(Block()->sPlugInClock.nSeq, seq);
  EXPECT_TRUE(PumpFor(500, [&] { return IsDlgButtonChecked(hb.panel, IDC_RENDERING) == BST_CHECKED; }));
  Click(hb.Item(IDC_RENDERING));
  EXPECT_EQ(Block()->sPlugInClock.dwFlags & kClockRendering, 0u);
  EXPECT_TRUE(PumpFor(500, [&] { return IsDlgButtonChecked(ha.panel, IDC_RENDERING) == BST_UNCHECKED; }));
  ha.Close();
  hb.Close();
  CloseEffect(b);
  CloseEffect(a);
}

TEST_F(Panel, APeerHoldingTheLinkMutexForEverHoldsNeitherTheLocationNorTheRenderingSwitch) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  HostWindow host(e);
  ASSERT_TRUE(host.Open());
  HWND display = host.Item(IDC_SYNC_LOCATION);
  HWND rendering = host.Item(IDC_RENDERING);
  ASSERT_EQ(TextOf(display), L"---:-:---");
  LinkNames names{};
  BuildLinkNames(8, names);
  q3t::test::PeerMutexHolder peer(names.szMutex);
  ASSERT_TRUE(peer.Holding());

  DWORD start = GetTickCount();
  SendMessageW(host.panel, WM_PANEL_LOCATION, 88200, 3);  // measure mode converts under the mutex
  EXPECT_LT(GetTickCount() - start, 500u);
  EXPECT_EQ(TextOf(display), L"---:-:---") << "the last text stays";
  start = GetTickCount();
  Click(rendering);
  EXPECT_LT(GetTickCount() - start, 500u);
  EXPECT_EQ(IsDlgButtonChecked(host.panel, IDC_RENDERING), BST_UNCHECKED) << "the click was not applied";
  EXPECT_EQ(Block()->sPlugInClock.dwFlags & kClockRendering, 0u);
  // The status timer retries the location, each time boundedly: the messages keep flowing.
  DWORD last = GetTickCount(), longest = 0;
  PumpFor(800, [&] {
    const DWORD now = GetTickCount();
    if (now - last > longest) longest = now - last;
    last = now;
    return false;
  });
  EXPECT_LT(longest, 300u) << "the GUI thread waited for the link mutex";
  EXPECT_EQ(TextOf(display), L"---:-:---");

  peer.End();  // the mutex is abandoned, which hands it to the next taker
  EXPECT_TRUE(PumpFor(1000, [&] { return TextOf(display) == L"  2:1:000"; })) << "the retried location";
  Click(rendering);
  EXPECT_EQ(IsDlgButtonChecked(host.panel, IDC_RENDERING), BST_CHECKED);
  EXPECT_NE(Block()->sPlugInClock.dwFlags & kClockRendering, 0u);
  Click(rendering);
  EXPECT_EQ(Block()->sPlugInClock.dwFlags & kClockRendering, 0u);
  host.Close();
  CloseEffect(e);
}

TEST_F(Panel, GlyphDisplayDrawsItsCellsAndBlackBands) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  HostWindow host(e, 0, 0);
  ASSERT_TRUE(host.Open());
  SetForegroundWindow(host.window);
  HWND display = host.Item(IDC_SYNC_LOCATION);
  SendMessageW(host.panel, WM_PANEL_LOCATION, 0, 2);  // "  1:1:000"
  ASSERT_EQ(TextOf(display), L"  1:1:000");
  PumpFor(100);
  UpdateWindow(display);
  Pixels p = Capture(display);
  ASSERT_GT(p.width, 50);
  const ui::GlyphLayout g = ui::ComputeGlyphLayout(p.width, p.height, 9);
  ASSERT_GT(g.w, 4);
  EXPECT_EQ(p.At(0, 0), 0u) << "top band black";
  EXPECT_EQ(p.At(p.width - 1, p.height - 1), 0u) << "bottom band black";
  // A glyph's segment sits at (x 4..11, y 1..2) of 16 x 20 (segment a); a space is all black.
  auto cellPixel = [&](int cell, int gx, int gy) {
    return p.At(g.left + cell * g.w + (2 * gx + 1) * g.w / 32, g.top + (2 * gy + 1) * g.h / 40);
  };
  constexpr uint32_t kLit = 0xFFB018;
  EXPECT_EQ(cellPixel(0, 8, 1), 0u) << "space";
  EXPECT_EQ(cellPixel(2, 12, 6), kLit) << "'1': segment b lit";
  EXPECT_NE(cellPixel(2, 8, 1), kLit) << "'1': segment a unlit";
  EXPECT_EQ(cellPixel(6, 8, 1), kLit) << "'0': segment a lit";
  EXPECT_EQ(cellPixel(6, 8, 9), 0x2C1A04u) << "'0': segment g unlit";
  EXPECT_EQ(cellPixel(3, 8, 6), kLit) << "':' upper dot";
  host.Close();
  CloseEffect(e);
}

TEST_F(Panel, GlyphsAreScaledOncePerSizeAndRebuiltWhenTheDisplayIsResized) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  HostWindow host(e, 0, 0);
  ASSERT_TRUE(host.Open());
  SetForegroundWindow(host.window);
  HWND display = host.Item(IDC_SYNC_LOCATION);
  auto show = [&](int i) {
    SendMessageW(host.panel, WM_PANEL_LOCATION, static_cast<WPARAM>(i * 4410), 3);
    UpdateWindow(display);
  };
  constexpr int kRepaints = 500;
  for (int i = 0; i < kRepaints; ++i) show(i);  // every text once: each glyph is scaled once
  const DWORD gdiBefore = GdiObjects();
  LARGE_INTEGER f{}, t0{}, t1{};
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&t0);
  for (int i = 0; i < kRepaints; ++i) show(i);
  QueryPerformanceCounter(&t1);
  std::printf("glyph display: %.1f us per repaint with cached glyphs\n",
              1e6 * static_cast<double>(t1.QuadPart - t0.QuadPart) / f.QuadPart / kRepaints);
  EXPECT_EQ(GdiObjects(), gdiBefore) << "a repaint made new GDI objects";

  // Resized: the cells follow the new size (the cache is rebuilt, not reused at the old size).
  RECT r{};
  GetWindowRect(display, &r);
  MapWindowPoints(nullptr, host.panel, reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(display, nullptr, r.left, r.top, (r.right - r.left) * 2 / 3, (r.bottom - r.top) / 2,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(host.panel, WM_PANEL_LOCATION, 0, 3);  // "  1:1:000"
  RedrawWindow(host.panel, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Pixels p = Capture(display);
  const ui::GlyphLayout g = ui::ComputeGlyphLayout(p.width, p.height, 9);
  ASSERT_GT(g.w, 4);
  auto cellPixel = [&](int cell, int gx, int gy) {
    return p.At(g.left + cell * g.w + (2 * gx + 1) * g.w / 32, g.top + (2 * gy + 1) * g.h / 40);
  };
  EXPECT_EQ(cellPixel(6, 8, 1), 0xFFB018u) << "'0': segment a lit at the new size";
  EXPECT_EQ(cellPixel(6, 8, 9), 0x2C1A04u) << "'0': segment g unlit at the new size";
  EXPECT_EQ(cellPixel(2, 12, 6), 0xFFB018u) << "'1': segment b lit at the new size";
  host.Close();
  CloseEffect(e);
}

TEST_F(Panel, OpeningAndClosingTwoHundredTimesLeavesNothingBehind) {
  AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  HostWindow host(e);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(host.Open());
    PumpFor(20);
    host.Close();
  }
  const SIZE_T heapBefore = HeapBytesInUse();
  const DWORD handlesBefore = KernelHandles();
  const DWORD gdiBefore = GdiObjects();
  const DWORD userBefore = UserObjects();
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(host.Open());
    SendMessageW(host.panel, WM_PANEL_LOCATION, static_cast<WPARAM>(i * 4410), 3);
    SendMessageW(host.panel, WM_TIMER, TIMER_PANEL_STATUS, 0);
    UpdateWindow(host.panel);
    host.Close();
    PumpFor(0);
  }
  const SIZE_T heapAfter = HeapBytesInUse();
  const DWORD handlesAfter = KernelHandles();
  const DWORD gdiAfter = GdiObjects();
  const DWORD userAfter = UserObjects();
  std::printf("200 panels: heap bytes %lu -> %lu, handles %lu -> %lu, GDI %lu -> %lu, user %lu -> %lu\n",
              static_cast<unsigned long>(heapBefore), static_cast<unsigned long>(heapAfter),
              static_cast<unsigned long>(handlesBefore), static_cast<unsigned long>(handlesAfter),
              static_cast<unsigned long>(gdiBefore), static_cast<unsigned long>(gdiAfter),
              static_cast<unsigned long>(userBefore), static_cast<unsigned long>(userAfter));
  EXPECT_LE(gdiAfter, gdiBefore);
  EXPECT_LE(userAfter, userBefore);
  EXPECT_LE(handlesAfter, handlesBefore);
  // One panel's image copies are about 17 x 8 button bitmaps: a leak per cycle would be megabytes.
  EXPECT_LT(heapAfter, heapBefore + 64 * 1024) << heapBefore << " -> " << heapAfter;
  CloseEffect(e);
}

}  // namespace
}  // namespace q3t::plugin::test
