// A second editor process of the same generation, while the first (another live process, named by
// dwPlugInPid) owns the link: the real q3tVst.dll in this stand-in editor hooks nothing, shows one
// message, plays on the real wave-out device and leaves the owner's state alone; once the owner has
// ended, the next effect takes the link over.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/link_names.h"
#include "tests/win/read_file.h"
#include "common/link_protocol.h"
#include "common/win32/link_objects.h"
#include "editor_windows_fixture.h"
#include "interfaces/vst2/aeffect.h"
#include "tests/win/device/peer_mutex_holder.h"
#include "tests/win/plugin/plugin_host.h"

namespace q3t::plugin {
namespace {

using test::EditorWindows;

constexpr wchar_t kSettingsKey[] = L"Software\\Q3TavoReWireSynchronizer";
constexpr wchar_t kDebugLogItem[] = L"0006";
constexpr wchar_t kOtherEditorText[] =
    L"Another VOCALOID Editor is already linked to the ReWire host. This editor plays through its own "
    L"audio device and is not synchronised. To link this editor, close the other one, then insert "
    L"Q3Tavo ReWire Synchronizer again.";

std::wstring TempFolder() {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  return std::wstring(cwd) + L"\\second_editor_tmp\\";
}

std::string DebugLogText() { return ReadWholeFile(TempFolder() + L"Q3Tavo.log"); }

// The settings key with the debug log switched on, removed again at the end.
class DebugLogOn {
 public:
  DebugLogOn() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
      return;
    created_ = disposition == REG_CREATED_NEW_KEY;
    const DWORD on = 1;
    RegSetValueExW(key, kDebugLogItem, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
  }
  ~DebugLogOn() {
    if (created_) {
      RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey);
      return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, kDebugLogItem);
      RegCloseKey(key);
    }
  }

 private:
  bool created_ = false;
};

using WaveOutOpenFn = MMRESULT(WINAPI*)(LPHWAVEOUT, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
using WaveOutCloseFn = MMRESULT(WINAPI*)(HWAVEOUT);

TEST(SecondEditor, IsRefusedWhileTheOwnerRunsAndTakesOverOnceItHasEnded) {
  LinkObjects device;
  ASSERT_EQ(CreateOrJoinLink(DeviceJoinOptions(3), device, LinkLog{}), LinkJoinResult::kOk);
  ReleaseMutex(device.hMutex.Get());
  Win32LinkSys sys(device);
  LINKBLOCK& block = *device.Block();
  block.dwDevicePid = GetCurrentProcessId();
  block.dwDeviceTick = GetTickCount();
  block.nSampleRate = 44100;
  // The owner: another editor process that runs (a stand-in that just waits), with its state.
  HANDLE standIn = CreateMutexW(nullptr, FALSE, L"q3t_second_editor_owner_standin");
  ASSERT_NE(standIn, nullptr);
  q3t::test::PeerMutexHolder owner(L"q3t_second_editor_owner_standin");
  ASSERT_TRUE(owner.Holding());
  block.dwPlugInPid = owner.Pid();
  block.wRenderDetect = 0x0305;
  block.nTempoCount = 1;
  block.aTempo[0] = {0, 90000};
  block.sPlugInClock.dwFlags = kClockRendering;

  test::EditorWindowsOptions o;
  o.position = L"3:1:0";
  EditorWindows windows(o);
  CreateDirectoryW(TempFolder().c_str(), nullptr);
  SetEnvironmentVariableW(L"TMP", TempFolder().c_str());
  SetEnvironmentVariableW(L"TEMP", TempFolder().c_str());
  DebugLogOn log;
  HMODULE dscl = LoadLibraryW((test::ProgramFolder() + L"DSCL3.dll").c_str());
  ASSERT_NE(dscl, nullptr);
  HMODULE plugin = LoadLibraryW((test::ProgramFolder() + L"..\\q3tVst.dll").c_str());
  ASSERT_NE(plugin, nullptr);
  auto entry = test::ProcAs<vst2::EntryProc>(plugin, "VSTPluginMain");
  ASSERT_NE(entry, nullptr);

  vst2::AEffect* a = nullptr;
  vst2::AEffect* b = nullptr;
  {
    test::MessageBoxWatcher watcher;
    a = entry(test::MinimalHost);
    b = entry(test::MinimalHost);
    windows.PumpUntil([] { return false; }, 300);
    const std::vector<test::SeenBox> seen = watcher.Seen();
    ASSERT_EQ(seen.size(), 1u) << "one message for the editor, not one per effect";
    EXPECT_EQ(seen[0].caption, L"Q3Tavo ReWire Synchronizer");
    EXPECT_EQ(seen[0].text, kOtherEditorText);
  }
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  // No hooks: the shown position never becomes a request, as it does for the owner.
  windows.PumpUntil([] { return false; }, 1200);
  EXPECT_EQ(block.bTransportMail, kMailEmpty);
  EXPECT_EQ(block.dwPlugInPid, owner.Pid());
  EXPECT_EQ(block.wRenderDetect, 0x0305);

  // The editor's stream opens on the real device.
  auto currentOpen = test::ProcAs<void* (*)()>(dscl, "CurrentWaveOutOpen");
  ASSERT_NE(currentOpen, nullptr);
  auto open = reinterpret_cast<WaveOutOpenFn>(currentOpen());
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  HWAVEOUT hwo = nullptr;
  if (open(&hwo, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) waveOutClose(hwo);
  EXPECT_NE(DebugLogText().find("waveOutOpen() another editor owns the link: real device"), std::string::npos)
      << DebugLogText();

  // This editor's last effect leaves the owner's state alone.
  a->dispatcher(a, vst2::effClose, 0, 0, nullptr, 0.0f);
  b->dispatcher(b, vst2::effClose, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(block.dwPlugInPid, owner.Pid());
  EXPECT_EQ(block.wRenderDetect, 0x0305);
  EXPECT_EQ(block.nTempoCount, 1u);
  EXPECT_EQ(block.sPlugInClock.dwFlags, kClockRendering);

  // The owner ends: the next effect takes the link over, hooks the displays and reports them.
  const DWORD ended = owner.Pid();
  owner.End();
  {
    test::MessageBoxWatcher watcher;
    a = entry(test::MinimalHost);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(block.dwPlugInPid, GetCurrentProcessId()) << "taken over from " << ended;
    CLOCKREC request{};
    EXPECT_TRUE(windows.PumpUntil([&] { return TakeRequestMail(sys, block, request); }, 5000));
    EXPECT_TRUE(watcher.Seen().empty());
  }
  a->dispatcher(a, vst2::effClose, 0, 0, nullptr, 0.0f);
  EXPECT_EQ(block.dwPlugInPid, 0u);
  CloseHandle(standIn);
}

}  // namespace
}  // namespace q3t::plugin
