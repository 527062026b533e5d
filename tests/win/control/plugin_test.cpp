// The real q3tVst.dll in a stand-in of the editor (this program, named VOCALOID3.exe, with a
// stand-in audio module beside it): the first effect hooks the transport displays of the editor's
// windows and publishes the plug-in's presence; the follower then drives the bar from the mixer's
// notices and posts the editor's moves as requests, in a link block this test owns as the device.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <atomic>
#include <thread>

#include "common/link_names.h"
#include "tests/win/read_file.h"
#include "common/link_protocol.h"
#include "common/win32/link_objects.h"
#include "editor_windows_fixture.h"
#include "interfaces/vst2/aeffect.h"
#include "tests/win/device/peer_mutex_holder.h"

namespace q3t::plugin {
namespace {

using test::EditorWindows;
using Events = std::vector<std::string>;

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// The plug-in's settings key, with its debug-log item switched on for this run.
constexpr wchar_t kSettingsKey[] = L"Software\\Q3TavoReWireSynchronizer";
constexpr wchar_t kDebugLogItem[] = L"0006";

std::wstring TempFolder() {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  return std::wstring(cwd) + L"\\control_tmp\\";  // the log is begun empty at every load
}

// The plug-in's debug log as written so far (the C runtime's buffers are shared, so flushing every
// stream here flushes the plug-in's too).
std::string DebugLogText() { return ReadWholeFile(TempFolder() + L"Q3Tavo.log"); }

bool Logged(const std::string& line) { return DebugLogText().find(line) != std::string::npos; }

intptr_t Q3T_CDECL Host(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

class ControlPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The device's side of the link, made before the plug-in joins it.
    device_ = new LinkObjects;
    ASSERT_EQ(CreateOrJoinLink(DeviceJoinOptions(3), *device_, LinkLog{}), LinkJoinResult::kOk);
    ReleaseMutex(device_->hMutex.Get());
    sys_ = new Win32LinkSys(*device_);
    Block().dwDevicePid = GetCurrentProcessId();

    test::EditorWindowsOptions o;
    o.position = L"12:3:240";
    o.tempo = L"60.00";
    o.timeSig = L"3/4";
    windows_ = new EditorWindows(o);
    CreateDirectoryW(TempFolder().c_str(), nullptr);
    SetEnvironmentVariableW(L"TMP", TempFolder().c_str());
    SetEnvironmentVariableW(L"TEMP", TempFolder().c_str());
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    createdKey_ = disposition == REG_CREATED_NEW_KEY;
    const DWORD on = 1;
    RegSetValueExW(key, kDebugLogItem, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    ASSERT_NE(LoadLibraryW((ProgramFolder() + L"DSCL3.dll").c_str()), nullptr);
    HMODULE plugin = LoadLibraryW((ProgramFolder() + L"..\\q3tVst.dll").c_str());
    ASSERT_NE(plugin, nullptr);
    auto entry =
        reinterpret_cast<vst2::EntryProc>(reinterpret_cast<void*>(GetProcAddress(plugin, "VSTPluginMain")));
    ASSERT_NE(entry, nullptr);
    effect_ = entry(Host);
    ASSERT_NE(effect_, nullptr);
  }
  static void TearDownTestSuite() {
    if (createdKey_) {
      RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
    } else {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, kDebugLogItem);
        RegCloseKey(key);
      }
    }
    delete windows_;
    delete sys_;
    delete device_;
  }
  static LINKBLOCK& Block() { return *device_->Block(); }
  // The device takes the plug-in's request (the mail goes back to empty).
  static bool TakeRequest(CLOCKREC& out) { return TakeRequestMail(*sys_, Block(), out); }
  static void Notice(uint32_t pos, uint32_t flags) {
    PostNoticeMail(*sys_, Block(), pos, sys_->PerfCounter(), flags, 60000);
  }

  static bool createdKey_;
  static LinkObjects* device_;
  static Win32LinkSys* sys_;
  static EditorWindows* windows_;
  static vst2::AEffect* effect_;
};
bool ControlPlugin::createdKey_ = false;
LinkObjects* ControlPlugin::device_ = nullptr;
Win32LinkSys* ControlPlugin::sys_ = nullptr;
EditorWindows* ControlPlugin::windows_ = nullptr;
vst2::AEffect* ControlPlugin::effect_ = nullptr;

// In test order: the first case sees the state the effect's construction left.
TEST_F(ControlPlugin, A_HookedDisplaysAreReportedToTheMixer) {
  EXPECT_EQ(Block().dwPlugInPid, GetCurrentProcessId());
  // Once the follower's quiet periods have passed, the shown position (parsed at hooking) becomes a
  // locate: 12:3:240 in 3/4 at 60 BPM is 35.5 quarters, 35.5 s.
  CLOCKREC request{};
  ASSERT_TRUE(windows_->PumpUntil([&] { return TakeRequest(request); }, 5000));
  EXPECT_EQ(request.dwFlags & kClockBits1To10, kClockJump);
  EXPECT_EQ(request.nPos, 1565550u);
  EXPECT_EQ(request.nTempo, 60000);
  EXPECT_TRUE(Logged("VCL::ReWireSEEK 12:3:240")) << DebugLogText();

  // A text that does not parse changes nothing; a move does.
  SetWindowTextW(windows_->position, L"12:0:0");
  windows_->PumpUntil([] { return false; }, 700);
  EXPECT_FALSE(TakeRequest(request));
  SetWindowTextW(windows_->tempo, L"120.00");
  SetWindowTextW(windows_->position, L"2:1:0");
  ASSERT_TRUE(windows_->PumpUntil([&] { return TakeRequest(request); }, 5000));
  EXPECT_EQ(request.nPos, 66150u);  // three quarters at 120 BPM
}

TEST_F(ControlPlugin, B_MixerPlayStopsLocatesAndPlaysTheEditor) {
  windows_->ClearEvents();
  // In rendering mode the editor is located to the mixer's position itself: 1 s = two quarters
  // at 120 BPM = 960 editor ticks.
  Block().sPlugInClock.dwFlags |= kClockRendering;
  Notice(44100, kClockPlaying | kClockJump);
  const auto played = [] {
    for (const std::string& e : windows_->Events()) {
      if (e == "command 1062 0x0000 play") return true;
    }
    return false;
  };
  ASSERT_TRUE(windows_->PumpUntil(played, 5000));
  EXPECT_EQ(windows_->Events(),
            (Events{"command 1063 0x0000 stop", "dblclk 140,20", "edit text 1:1:960", "edit char 48",
                    "command 1043 0x0f00 edit", "command 1062 0x0000 play"}));
  EXPECT_EQ(Block().bTransportMail, kMailEmpty);
  EXPECT_TRUE(Logged("VCL::STOP")) << DebugLogText();
  EXPECT_TRUE(Logged("VCL::SEEK 1:3:000")) << DebugLogText();  // two quarters into a 3/4 measure
  EXPECT_TRUE(Logged("VCL::PLAY delay=")) << DebugLogText();
  Block().sPlugInClock.dwFlags &= ~kClockRendering;

  windows_->ClearEvents();
  Notice(0, 0);
  ASSERT_TRUE(windows_->PumpUntil([] { return !windows_->Events().empty(); }, 5000));
  windows_->PumpUntil([] { return false; }, 300);
  EXPECT_EQ(windows_->Events(), (Events{"command 1063 0x0000 stop"}));
}

TEST_F(ControlPlugin, C_AHungPeerHoldingTheLinkMutexDoesNotHoldTheGuiThread) {
  windows_->ClearEvents();
  Notice(0, 0);  // taking it needs the link mutex
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE mutex = device_->hMutex.Get();
  std::thread peer([&] {
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(taken);
    Sleep(2500);  // a peer that stopped inside its hold
    ReleaseMutex(mutex);
  });
  WaitForSingleObject(taken, 5000);
  DWORD last = GetTickCount(), longest = 0;
  windows_->PumpUntil(
      [&] {
        const DWORD now = GetTickCount();
        if (now - last > longest) longest = now - last;
        last = now;
        return false;
      },
      1500);
  EXPECT_LT(longest, 1000u) << "the GUI thread waited for the link mutex";
  EXPECT_TRUE(windows_->Events().empty());
  // Once the peer lets go, the notice is followed.
  EXPECT_TRUE(windows_->PumpUntil([] { return !windows_->Events().empty(); }, 5000));
  EXPECT_EQ(windows_->Events(), (Events{"command 1063 0x0000 stop"}));
  peer.join();
  CloseHandle(taken);
}

TEST_F(ControlPlugin, C2_AProcessHoldingTheLinkMutexForEverCostsTheGuiThreadNoLongWait) {
  windows_->ClearEvents();
  LinkNames names{};
  BuildLinkNames(3, names);
  q3t::test::PeerMutexHolder peer(names.szMutex);
  ASSERT_TRUE(peer.Holding());
  PrivateLinkSys unlocked;  // the notice as a peer that hung after writing it leaves it
  PostNoticeMail(unlocked, Block(), 0, sys_->PerfCounter(), 0, 60000);
  DWORD last = GetTickCount(), longest = 0;
  windows_->PumpUntil(
      [&] {
        const DWORD now = GetTickCount();
        if (now - last > longest) longest = now - last;
        last = now;
        return false;
      },
      1500);
  EXPECT_LT(longest, 300u) << "the GUI thread waited for the link mutex";
  EXPECT_TRUE(windows_->Events().empty());
  peer.End();  // abandoned: the next tick has the mutex and follows the notice
  EXPECT_TRUE(windows_->PumpUntil([] { return !windows_->Events().empty(); }, 5000));
  EXPECT_EQ(windows_->Events(), (Events{"command 1063 0x0000 stop"}));
}

// Posted into the probe window with the tick it was posted at; the GUI thread notes how long each
// waited in the queue (posted messages go before input, so this is how long input waits at least).
constexpr UINT kProbeMessage = WM_APP + 77;
std::atomic<DWORD> g_longestProbeWait{0};
LRESULT CALLBACK ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kProbeMessage) {
    const DWORD waited = GetTickCount() - static_cast<DWORD>(lParam);
    if (waited > g_longestProbeWait) g_longestProbeWait = waited;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// An open panel in measure mode shows each location posted to it, which needs the link mutex: with
// a peer holding it, a flood of posts (an audio block of each instance posts one) must not keep the
// GUI thread from the user. A thread posts about a thousand a second for 1.5 s; another measures a
// sent message's round trip and how long a posted one waits.
TEST_F(ControlPlugin, C3_PanelLocationsPostedWhileAPeerHoldsTheMutexLeaveTheGuiThreadResponsive) {
  WNDCLASSW probeClass{};
  probeClass.lpfnWndProc = ProbeProc;
  probeClass.hInstance = GetModuleHandleW(nullptr);
  probeClass.lpszClassName = L"q3t_gui_probe";
  RegisterClassW(&probeClass);
  HWND probe = CreateWindowExW(0, L"q3t_gui_probe", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(effect_->dispatcher(effect_, vst2::effEditOpen, 0, 0, windows_->frame, 0.0f), 1);
  constexpr int32_t kDisplayModeParam = 265;
  effect_->setParameter(effect_, kDisplayModeParam, 1.0f / 65536.0f);  // measures
  windows_->PumpUntil([] { return false; }, 300);

  LinkNames names{};
  BuildLinkNames(3, names);
  q3t::test::PeerMutexHolder peer(names.szMutex);
  ASSERT_TRUE(peer.Holding());
  g_longestProbeWait = 0;
  std::atomic<bool> done{false};
  std::atomic<DWORD> longestSend{0};
  std::atomic<int> posts{0};
  std::thread poster([&] {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 1500) {
      effect_->setParameter(effect_, kDisplayModeParam, 1.0f / 65536.0f);
      ++posts;
      Sleep(1);
    }
  });
  std::thread prober([&] {
    while (!done) {
      const DWORD sent = GetTickCount();
      DWORD_PTR result = 0;
      SendMessageTimeoutW(probe, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result);
      const DWORD trip = GetTickCount() - sent;
      if (trip > longestSend) longestSend = trip;
      PostMessageW(probe, kProbeMessage, 0, static_cast<LPARAM>(GetTickCount()));
      Sleep(20);
    }
  });
  const DWORD start = GetTickCount();
  windows_->PumpUntil([&] { return GetTickCount() - start >= 1800; }, 20000);
  done = true;
  poster.join();
  prober.join();
  windows_->PumpUntil([] { return false; }, 100);
  peer.End();
  windows_->PumpUntil([] { return false; }, 300);  // the follower takes the abandoned mutex
  effect_->dispatcher(effect_, vst2::effEditClose, 0, 0, nullptr, 0.0f);
  effect_->setParameter(effect_, kDisplayModeParam, 0.0f);
  DestroyWindow(probe);
  EXPECT_GT(posts.load(), 300);
  EXPECT_LT(longestSend.load(), 50u) << "a sent message's round trip";
  EXPECT_LT(g_longestProbeWait.load(), 50u) << "a posted message's wait in the queue";
}

// The last effect goes while a peer hangs holding the link mutex (for 3 s here; for ever would be
// no different): its wait for the mutex is bounded, so the editor goes on at once.
TEST_F(ControlPlugin, D_LastEffectUnhooksAndWithdrawsThePlugIn) {
  LinkNames names{};
  BuildLinkNames(3, names);
  q3t::test::PeerMutexHolder peer(names.szMutex);
  ASSERT_TRUE(peer.Holding());
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread release([&] {
    if (WaitForSingleObject(closed, 3000) == WAIT_TIMEOUT) peer.End();
  });
  const DWORD start = GetTickCount();
  effect_->dispatcher(effect_, vst2::effClose, 0, 0, nullptr, 0.0f);
  const DWORD took = GetTickCount() - start;
  SetEvent(closed);
  release.join();
  CloseHandle(closed);
  peer.End();
  EXPECT_LT(took, 1000u) << "the effect's destruction waited for the peer";
  EXPECT_EQ(Block().dwPlugInPid, 0u);
  windows_->ClearEvents();
  Notice(44100, kClockPlaying);
  windows_->PumpUntil([] { return false; }, 500);
  EXPECT_TRUE(windows_->Events().empty()) << "no follower without an effect";
  EXPECT_EQ(Block().bTransportMail, kMailNotice);
}

}  // namespace
}  // namespace q3t::plugin
