// The settings dialog of the real q3tVst.dll, opened from a panel's settings button: a helper
// thread drives the dialog with window messages (clicks on check boxes, up-downs and buttons,
// typing) while this thread runs the dialog's modal loop, as the editor's GUI thread would. What
// OK stores is read back from the registry and the link block.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <commctrl.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "panel_host.h"
#include "plugin/base/settings.h"
#include "plugin/ui/ui_ids.h"
#include "plugin/ui/ui_rules.h"
#include "plugin/ui/user_guide_win32.h"

namespace q3t::plugin::test {
namespace {

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(window) &&
      GetDlgItem(window, IDC_PRECURSOR) != nullptr)
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

std::vector<HWND> SettingsDialogs(DWORD thread) {
  std::vector<HWND> found;
  EnumThreadWindows(thread, &FindDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Clicks `settingsButton` on this thread (the dialog runs modally inside the click) and runs
// `script` on a helper thread once the dialog is shown. The script ends the dialog.
void RunSettings(HWND settingsButton, const std::function<void(HWND)>& script) {
  const DWORD me = GetCurrentThreadId();
  std::atomic<bool> ran{false};
  std::thread helper([&] {
    HWND dialog = nullptr;
    for (int i = 0; i < 300 && dialog == nullptr; ++i) {
      std::vector<HWND> found = SettingsDialogs(me);
      if (!found.empty())
        dialog = found[0];
      else
        Sleep(10);
    }
    if (dialog == nullptr) {
      ADD_FAILURE() << "the settings dialog did not open";
      return;
    }
    script(dialog);
    ran = true;
  });
  // A dialog that never opens must not leave this thread in a modal loop: the helper gives up
  // after 3 s and this click then returns by itself.
  SendMessageW(settingsButton, BM_CLICK, 0, 0);
  helper.join();
  EXPECT_TRUE(ran);
}

void ClickItem(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// A click on the upper (up) or lower (down) arrow of an up-down.
void Arrow(HWND dialog, int id, bool up) {
  HWND upDown = GetDlgItem(dialog, id);
  RECT r{};
  GetClientRect(upDown, &r);
  const LPARAM at = MAKELPARAM(r.right / 2, up ? r.bottom / 4 : r.bottom * 3 / 4);
  SendMessageW(upDown, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(upDown, WM_LBUTTONUP, 0, at);
}

void Type(HWND dialog, int id, const wchar_t* text) { SetDlgItemTextW(dialog, id, text); }
std::wstring Text(HWND dialog, int id) { return TextOf(GetDlgItem(dialog, id)); }
int Pos(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageW(dialog, id, UDM_GETPOS32, 0, 0)); }

bool ReadItem(uint32_t item, DWORD& value) {
  wchar_t name[5];
  wsprintfW(name, L"%04X", item);
  DWORD size = sizeof value;
  return RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
         ERROR_SUCCESS;
}

DWORD Item(uint32_t item) {
  DWORD v = 0xDEADBEEF;
  EXPECT_TRUE(ReadItem(item, v)) << "item " << item << " not stored";
  return v;
}

class Settings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey); }
  static void TearDownTestSuite() { RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey); }
  void SetUp() override {
    ASSERT_NE(LoadPlugin().block, nullptr);
    effect = NewEffect();
    ASSERT_NE(effect, nullptr);
    host = std::make_unique<HostWindow>(effect);
    ASSERT_TRUE(host->Open());
  }
  void TearDown() override {
    host.reset();
    CloseEffect(effect);
  }
  vst2::AEffect* effect = nullptr;
  std::unique_ptr<HostWindow> host;
};

TEST_F(Settings, PrecursorUpDownStepsAndTypingThenOkStoresWhatIsShown) {
  RunSettings(host->Item(IDC_SETTINGS), [](HWND d) {
    EXPECT_EQ(Text(d, IDC_PRECURSOR), L"Default");
    Arrow(d, IDC_PRECURSOR_SPIN, true);
    EXPECT_EQ(Text(d, IDC_PRECURSOR), L"10");
    Arrow(d, IDC_PRECURSOR_SPIN, false);
    EXPECT_EQ(Text(d, IDC_PRECURSOR), L"Default");
    Type(d, IDC_PRECURSOR, L"95");
    EXPECT_EQ(Pos(d, IDC_PRECURSOR_SPIN), 95);
    Arrow(d, IDC_PRECURSOR_SPIN, true);
    EXPECT_EQ(Text(d, IDC_PRECURSOR), L"100");
    Type(d, IDC_PRECURSOR, L"95");
    Arrow(d, IDC_PRECURSOR_SPIN, false);
    EXPECT_EQ(Text(d, IDC_PRECURSOR), L"90");
    Type(d, IDC_PRECURSOR, L"1000");
    Arrow(d, IDC_PRECURSOR_SPIN, true);
    EXPECT_EQ(Text(d, IDC_PRECURSOR), L"1000");
    Type(d, IDC_PRECURSOR, L"1500");
    EXPECT_EQ(Pos(d, IDC_PRECURSOR_SPIN), 0);
    // Rendering detection off: its edits are disabled; what they show is stored all the same.
    EXPECT_EQ(IsDlgButtonChecked(d, IDC_RENDER_DETECT), BST_UNCHECKED);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_RENDER_AMOUNT)));
    ClickItem(d, IDC_RENDER_DETECT);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_RENDER_AMOUNT)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, IDC_RENDER_WINDOW)));
    Arrow(d, IDC_RENDER_AMOUNT_SPIN, true);
    EXPECT_EQ(Text(d, IDC_RENDER_AMOUNT), L"10");
    Type(d, IDC_RENDER_WINDOW, L"40");
    ClickItem(d, IDC_RENDER_DETECT);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_RENDER_AMOUNT)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, IDC_RENDER_WINDOW)));
    ClickItem(d, IDC_STOP_MIXER);  // on by default: now off
    // The debug-log switch exists and is never shown.
    EXPECT_NE(GetDlgItem(d, IDC_DEBUG_LOG), nullptr);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, IDC_DEBUG_LOG)));
    ClickItem(d, IDOK);
  });
  EXPECT_TRUE(SettingsDialogs(GetCurrentThreadId()).empty());
  EXPECT_EQ(Item(kItemPrecursorMs), 0u);
  EXPECT_EQ(Item(kItemRenderDetect), 0u);
  EXPECT_EQ(Item(kItemRenderAmountMs), 10u);
  EXPECT_EQ(Item(kItemRenderWindowMs), 40u);
  EXPECT_EQ(Item(kItemStopMixer), 0u);
  EXPECT_EQ(Item(kItemFollowMixer), 1u);
  EXPECT_EQ(Item(kItemDebugLog), 0u);
  EXPECT_EQ(LoadPlugin().block->wRenderDetect, 0u);
}

TEST_F(Settings, RenderingDetectionTakesEffectInTheLinkAtOnce) {
  RunSettings(host->Item(IDC_SETTINGS), [](HWND d) {
    // The dialog shows what the last OK stored.
    EXPECT_EQ(IsDlgButtonChecked(d, IDC_STOP_MIXER), BST_UNCHECKED);
    EXPECT_EQ(Text(d, IDC_RENDER_AMOUNT), L"10");
    EXPECT_EQ(Text(d, IDC_RENDER_WINDOW), L"40");
    ClickItem(d, IDC_RENDER_DETECT);
    Type(d, IDC_RENDER_AMOUNT, L"301");
    Type(d, IDC_RENDER_WINDOW, L"95");
    EXPECT_EQ(Pos(d, IDC_RENDER_WINDOW_SPIN), 95);
    Arrow(d, IDC_RENDER_WINDOW_SPIN, false);
    EXPECT_EQ(Text(d, IDC_RENDER_WINDOW), L"90");
    Type(d, IDC_RENDER_WINDOW, L"95");
    ClickItem(d, IDC_STOP_MIXER);
    ClickItem(d, IDOK);
  });
  EXPECT_EQ(Item(kItemRenderDetect), 1u);
  EXPECT_EQ(Item(kItemRenderAmountMs), 301u);
  EXPECT_EQ(Item(kItemRenderWindowMs), 95u);
  EXPECT_EQ(Item(kItemStopMixer), 1u);
  EXPECT_EQ(LoadPlugin().block->wRenderDetect, 0x1F0Au);
}

TEST_F(Settings, CancelStoresNothingAndASecondButtonOnlyActivatesTheOpenDialog) {
  vst2::AEffect* other = NewEffect();
  ASSERT_NE(other, nullptr);
  HostWindow second(other, 0, 320);
  ASSERT_TRUE(second.Open());
  HWND otherButton = second.Item(IDC_SETTINGS);
  RunSettings(host->Item(IDC_SETTINGS), [otherButton](HWND d) {
    Type(d, IDC_PRECURSOR, L"250");
    ClickItem(d, IDC_FOLLOW_MIXER);
    // Posted: a second dialog, were one opened, would run its own modal loop inside the click.
    PostMessageW(otherButton, BM_CLICK, 0, 0);
    Sleep(300);
    const std::vector<HWND> open = SettingsDialogs(GetWindowThreadProcessId(d, nullptr));
    EXPECT_EQ(open.size(), 1u);
    for (HWND extra : open)
      if (extra != d) PostMessageW(GetDlgItem(extra, IDCANCEL), BM_CLICK, 0, 0);
    Sleep(100);
    ClickItem(d, IDCANCEL);
  });
  EXPECT_EQ(Item(kItemPrecursorMs), 0u);
  EXPECT_EQ(Item(kItemFollowMixer), 1u);
  EXPECT_TRUE(SettingsDialogs(GetCurrentThreadId()).empty());
  second.Close();
  CloseEffect(other);
}

// The precursor the plug-in runs with (its PluginSettings record's nPrecursorMs), found in the
// module's own writable sections as the one word that follows two different typed values; the
// edit's text and the up-down's position live in the heap, outside those sections. Helper thread,
// while the dialog is open.
uint32_t* FindLivePrecursor(HWND dialog) {
  auto* base = reinterpret_cast<uint8_t*>(LoadPlugin().plugin);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  std::vector<uint32_t*> candidates;
  Type(dialog, IDC_PRECURSOR, L"321");
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0) continue;
    auto* words = reinterpret_cast<uint32_t*>(base + section->VirtualAddress);
    const size_t count = section->Misc.VirtualSize / sizeof(uint32_t);
    for (size_t k = 0; k < count; ++k)
      if (words[k] == 321) candidates.push_back(&words[k]);
  }
  Type(dialog, IDC_PRECURSOR, L"457");
  std::vector<uint32_t*> live;
  for (uint32_t* word : candidates)
    if (*word == 457) live.push_back(word);
  EXPECT_EQ(live.size(), 1u) << "candidates for the live precursor";
  return live.size() == 1 ? live[0] : nullptr;
}

// The dialog changes the precursor in use as the user steps and types; OK keeps the new value,
// Cancel, or the dialog destroyed with its owner, gives back the stored one.
TEST_F(Settings, ThePrecursorChangesLiveAndOnlyOkKeepsIt) {
  uint32_t* live = nullptr;
  RunSettings(host->Item(IDC_SETTINGS), [&](HWND d) {
    live = FindLivePrecursor(d);
    Type(d, IDC_PRECURSOR, L"300");
    ClickItem(d, IDOK);
  });
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(*live, 300u) << "OK keeps the typed value";
  EXPECT_EQ(Item(kItemPrecursorMs), 300u);

  RunSettings(host->Item(IDC_SETTINGS), [&](HWND d) {
    EXPECT_EQ(Text(d, IDC_PRECURSOR), L"300");
    Arrow(d, IDC_PRECURSOR_SPIN, true);
    EXPECT_EQ(*live, 310u) << "the up-down's step is used at once";
    Type(d, IDC_PRECURSOR, L"640");
    EXPECT_EQ(*live, 640u) << "typing is used at once";
    Type(d, IDC_PRECURSOR, L"0");
    EXPECT_EQ(*live, 100u) << "0 is the default";
    Arrow(d, IDC_PRECURSOR_SPIN, false);
    ClickItem(d, IDCANCEL);
  });
  EXPECT_EQ(*live, 300u) << "Cancel gives back the stored value";
  EXPECT_EQ(Item(kItemPrecursorMs), 300u);

  // The host closes the plug-in's panel under the open dialog: the dialog lives on; its Cancel
  // still gives the stored value back.
  HWND hostWindow = host->window;
  RunSettings(host->Item(IDC_SETTINGS), [&](HWND d) {
    Arrow(d, IDC_PRECURSOR_SPIN, false);
    EXPECT_EQ(*live, 290u);
    SendMessageW(hostWindow, kHostCloseEditor, 0, 0);
    Type(d, IDC_PRECURSOR, L"20");
    EXPECT_EQ(*live, 20u);
    ClickItem(d, IDCANCEL);
  });
  EXPECT_EQ(*live, 300u) << "Cancel after the panel was closed";

  // The host destroys its window, the dialog's owner, while the dialog is open: the dialog goes
  // with it, without OK, and the stored value is back.
  ASSERT_TRUE(host->Open());
  const DWORD gui = GetCurrentThreadId();
  RunSettings(host->Item(IDC_SETTINGS), [&](HWND d) {
    Type(d, IDC_PRECURSOR, L"800");
    Arrow(d, IDC_PRECURSOR_SPIN, true);
    EXPECT_EQ(*live, 810u);
    SendMessageW(hostWindow, WM_CLOSE, 0, 0);  // the default handling destroys the window
    EXPECT_FALSE(IsWindow(d)) << "the dialog outlived its owner";
    // The modal loop notices its dialog has gone at its next message, as an editor's GUI thread
    // always has one.
    PostThreadMessageW(gui, WM_NULL, 0, 0);
  });
  EXPECT_FALSE(IsWindow(hostWindow));
  EXPECT_TRUE(SettingsDialogs(GetCurrentThreadId()).empty());
  EXPECT_EQ(*live, 300u) << "a dialog ended with its owner keeps nothing";
  EXPECT_EQ(Item(kItemPrecursorMs), 300u);
  host.reset();
  host = std::make_unique<HostWindow>(effect);
  ASSERT_TRUE(host->Open());
}

// The installed guide is found through a device registration: a key of the test's own, as the
// installer writes one, with the module and the guide in a folder of the test's own.
TEST(UserGuide, FoundBesideTheRegisteredDeviceModuleOnly) {
  const wchar_t* subkey = L"Software\\q3t-test-user-guide";
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  const std::wstring folder = std::wstring(cwd) + L"\\guide_tmp\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring guide = folder + L"UserGuide.html";
  DeleteFileW(guide.c_str());
  RemoveDirectoryW(guide.c_str());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto setPath = [&](const std::wstring& path) {
    RegSetValueExW(key, L"Device Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  };
  wchar_t out[260] = {L'x'};
  EXPECT_FALSE(ui::FindUserGuideBeside(HKEY_CURRENT_USER, subkey, out)) << "no device path";
  setPath(folder + L"Q8Tavo32.dll");
  EXPECT_FALSE(ui::FindUserGuideBeside(HKEY_CURRENT_USER, subkey, out)) << "no guide there";
  EXPECT_EQ(out[0], 0);
  ASSERT_TRUE(CreateDirectoryW(guide.c_str(), nullptr));
  EXPECT_FALSE(ui::FindUserGuideBeside(HKEY_CURRENT_USER, subkey, out)) << "a folder is no guide";
  RemoveDirectoryW(guide.c_str());
  HANDLE file = CreateFileW(guide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  ASSERT_TRUE(ui::FindUserGuideBeside(HKEY_CURRENT_USER, subkey, out));
  EXPECT_EQ(lstrcmpiW(out, guide.c_str()), 0) << "found " << std::string(out, out + lstrlenW(out));
  const DWORD number = 7;
  RegSetValueExW(key, L"Device Path", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  EXPECT_FALSE(ui::FindUserGuideBeside(HKEY_CURRENT_USER, subkey, out)) << "a number is no path";
  RegCloseKey(key);
  RegDeleteKeyExW(HKEY_CURRENT_USER, subkey, KEY_WOW64_32KEY, 0);
  EXPECT_FALSE(ui::FindUserGuideBeside(HKEY_CURRENT_USER, subkey, out)) << "no key";
  DeleteFileW(guide.c_str());
  RemoveDirectoryW(folder.c_str());
}

BOOL CALLBACK FindMessageBox(HWND window, LPARAM param) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(window) && GetDlgItem(window, 0xFFFF) != nullptr &&
      GetDlgItem(window, IDC_PRECURSOR) == nullptr)
    *reinterpret_cast<HWND*>(param) = window;
  return TRUE;
}

TEST_F(Settings, WebButtonsSayWhenTheUserGuideIsNotInstalled) {
  wchar_t installed[260];
  if (ui::FindInstalledUserGuide(8, installed)) GTEST_SKIP() << "a user guide is installed in this prefix";
  const DWORD me = GetCurrentThreadId();
  std::vector<std::wstring> texts;
  RunSettings(host->Item(IDC_SETTINGS), [&](HWND dialog) {
    for (int id : {IDC_WEB_1, IDC_WEB_2, IDC_WEB_3}) {
      // Posted: the message box runs modally on the dialog's thread.
      PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
      HWND box = nullptr;
      for (int i = 0; i < 300 && box == nullptr; ++i) {
        EnumThreadWindows(me, &FindMessageBox, reinterpret_cast<LPARAM>(&box));
        if (box == nullptr) Sleep(10);
      }
      if (box == nullptr) {
        texts.emplace_back(L"(no message box)");
        continue;
      }
      texts.push_back(TextOf(GetDlgItem(box, 0xFFFF)));
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      for (int i = 0; i < 300 && IsWindow(box); ++i) Sleep(10);
    }
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  const std::wstring said =
      L"The user guide is not installed. Run Setup.exe of Q3Tavo ReWire Synchronizer to install it.";
  EXPECT_EQ(texts, (std::vector<std::wstring>{said, said, said}));
}

TEST_F(Settings, VersionTextAndTheHostClosingThePanelUnderTheDialog) {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(LoadPlugin().plugin, module, MAX_PATH);
  DWORD ignored = 0;
  std::vector<char> data(GetFileVersionInfoSizeW(module, &ignored));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(GetFileVersionInfoW(module, 0, static_cast<DWORD>(data.size()), data.data()));
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len));
  const std::wstring want =
      ui::FormatVersion(HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                        HIWORD(info->dwProductVersionLS))
          .text;
  HWND hostWindow = host->window;
  RunSettings(host->Item(IDC_SETTINGS), [&](HWND d) {
    EXPECT_EQ(Text(d, IDC_VERSION), want);
    // The host closes the plug-in's window while the dialog is open: the dialog stays usable.
    SendMessageW(hostWindow, kHostCloseEditor, 0, 0);
    EXPECT_EQ(GetWindow(hostWindow, GW_CHILD), nullptr);
    EXPECT_TRUE(IsWindow(d));
    ClickItem(d, IDCANCEL);
  });
  EXPECT_TRUE(SettingsDialogs(GetCurrentThreadId()).empty());
  // The effect and a new panel carry on.
  ASSERT_TRUE(host->Open());
  EXPECT_NE(host->Item(IDC_SETTINGS), nullptr);
}

std::wstring LogPath() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"Q3Tavo.log";
}

std::string ReadLog() {
  HANDLE f =
      CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string text(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(f, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  CloseHandle(f);
  text.resize(got);
  return text;
}

TEST_F(Settings, TheHiddenDebugLogSwitchStartsAndStopsTheLogAtOnce) {
  DeleteFileW(LogPath().c_str());
  RunSettings(host->Item(IDC_SETTINGS), [](HWND d) {
    EXPECT_EQ(IsDlgButtonChecked(d, IDC_DEBUG_LOG), BST_UNCHECKED);
    CheckDlgButton(d, IDC_DEBUG_LOG, BST_CHECKED);
    ClickItem(d, IDOK);
  });
  EXPECT_EQ(Item(kItemDebugLog), 1u);
  EXPECT_NE(GetFileAttributesW(LogPath().c_str()), INVALID_FILE_ATTRIBUTES) << "the log was not begun";
  RunSettings(host->Item(IDC_SETTINGS), [](HWND d) {
    EXPECT_EQ(IsDlgButtonChecked(d, IDC_DEBUG_LOG), BST_CHECKED);
    CheckDlgButton(d, IDC_DEBUG_LOG, BST_UNCHECKED);
    ClickItem(d, IDOK);
  });
  EXPECT_EQ(Item(kItemDebugLog), 0u);
  const std::string log = ReadLog();
  EXPECT_NE(log.find("startDebugLog"), std::string::npos) << log;
  EXPECT_NE(log.find("stopDebugLog"), std::string::npos) << log;
  DeleteFileW(LogPath().c_str());
}

TEST_F(Settings, JapaneseDialogAndPanel) {
  EXPECT_EQ(TextOf(host->Item(IDC_CLEAR)), L"クリア");
  RunSettings(host->Item(IDC_SETTINGS), [](HWND d) {
    EXPECT_EQ(TextOf(d), L"Q3Tavo 設定");
    EXPECT_EQ(Text(d, IDC_PRECURSOR), L"既定");
    EXPECT_EQ(Text(d, IDC_FOLLOW_MIXER), L"ReWire ホストの操作に VOCALOID を追従させる(&V)");
    ClickItem(d, IDCANCEL);
  });
}

}  // namespace
}  // namespace q3t::plugin::test
