// The export notice in the DAW's process: the device's own thread shows it in the user's language
// (Q3T_EXPECT_LANG says which table the test's locale selects, en or ja), keeps it for q3t-linkmon
// and ends, closing a notice still shown, when the link closes.
#include <cstdlib>
#include <string>

#include "device/core/export_notice.h"
#include "device/win32/export_notice_win.h"
#include "tests/win/device/device_host.h"

namespace q3t::test {
namespace {

using device::ExportNoticeKind;
using device::ExportNoticeRecord;
using device::ExportWatch;

constexpr uint32_t kTestGeneration = 9;  // a value of its own under the device's key

const wchar_t kEnglishEnded[] =
    L"The VOCALOID Editor ended during the export.\nThe export lacks the Editor's audio from 5:2 "
    L"(measure:beat) "
    L"on.\nStart the Editor again and export once more.";
const wchar_t kEnglishEarly[] =
    L"The export began before the VOCALOID Editor's audio.\nIts first 0.50 seconds, from 3:1 (measure:beat) "
    L"on, "
    L"lack the Editor's audio.\nSwitch on Rendering mode in the Q3Tavo panel before exporting.";
const wchar_t kJapaneseEnded[] =
    L"\x66F8\x304D\x51FA\x3057\x4E2D\x306B VOCALOID Editor \x304C\x7D42\x4E86\x3057\x307E\x3057\x305F\x3002\n"
    L"\x66F8\x304D\x51FA\x3057\x306B\x306F 5:2\xFF08\x5C0F\x7BC0:\x62CD\xFF09\x4EE5\x964D\x306E Editor "
    L"\x306E\x97F3\x58F0\x304C\x542B\x307E\x308C\x3066\x3044\x307E\x305B\x3093\x3002\nEditor "
    L"\x3092\x8D77\x52D5\x3057\x76F4\x3057\x3066\x3001\x3082\x3046\x4E00\x5EA6\x66F8\x304D\x51FA\x3057\x3066"
    L"\x304F\x3060\x3055\x3044\x3002";
const wchar_t kJapaneseEarly[] =
    L"\x66F8\x304D\x51FA\x3057\x304C VOCALOID Editor \x306E\x97F3\x58F0\x3088\x308A\x5148\x306B\x59CB\x307E"
    L"\x308A\x307E\x3057\x305F\x3002\n3:1\xFF08\x5C0F\x7BC0:\x62CD\xFF09\x304B\x3089 0.50 \x79D2\x9593\x3001"
    L"Editor \x306E\x97F3\x58F0\x304C\x542B\x307E\x308C\x3066\x3044\x307E\x305B\x3093\x3002\n\x66F8\x304D"
    L"\x51FA\x3057\x306E\x524D\x306B Q3Tavo \x30D1\x30CD\x30EB\x306E Rendering \x3092\x30AA\x30F3\x306B"
    L"\x3057\x3066\x304F\x3060\x3055\x3044\x3002";

BOOL CALLBACK FindOwnBox(HWND h, LPARAM p) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  wchar_t cls[16] = {};
  GetClassNameW(h, cls, 16);
  if (pid != GetCurrentProcessId() || std::wstring(cls) != L"#32770" || !IsWindowVisible(h)) return TRUE;
  *reinterpret_cast<HWND*>(p) = h;
  return FALSE;
}
HWND WaitForBox() {
  for (int i = 0; i < 200; ++i) {
    HWND box = nullptr;
    EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&box));
    if (box != nullptr) return box;
    Sleep(25);
  }
  return nullptr;
}
bool WaitGone(HWND box) {
  for (int i = 0; i < 200 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(25);
  return !IsWindow(box) || !IsWindowVisible(box);
}
std::wstring BoxText(HWND box) {
  wchar_t buf[1024] = {};
  GetWindowTextW(GetDlgItem(box, 0xFFFF), buf, 1024);
  return buf;
}

void ForgetKept() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, device::kExportNoticeKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  wchar_t name[40];
  std::swprintf(name, 40, device::kExportNoticeValueFormat, kTestGeneration);
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

class ExportNoticeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetKept();
    module_ = LoadLibraryW(BuiltModuleName().c_str());
    ASSERT_NE(module_, nullptr);
    device::ResetExportWatch(watch_);
    ASSERT_TRUE(device::StartExportNotices(module_, kTestGeneration, &watch_));
  }
  void TearDown() override {
    device::StopExportNotices(false);
    FreeLibrary(module_);
    ForgetKept();
  }
  // What the drive does for each kind: an export from 3:1, then the notice, then the signal.
  void Post(ExportNoticeKind kind) {
    device::ExportTransport(watch_, true, 176400, 122880, 1234, false);
    if (kind == ExportNoticeKind::kEditorEnded) {
      ASSERT_TRUE(
          device::ExportEditorGone(watch_, 354000, 354512, 354000, 245760 + 15360, 90000, 44100, 4, 4));
    } else {
      device::ExportBatchHeard(watch_, 176400 + 22050, 122880 + 15360);
      ASSERT_TRUE(device::ExportLockEngagedByDetection(watch_, 176400 + 22528, 122880 + 15690, 44100, 4, 4));
    }
    device::SignalExportNotice();
  }
  HMODULE module_ = nullptr;
  ExportWatch watch_;
};

TEST_F(ExportNoticeWindow, ShowsEachNoticeInTheUsersLanguageAndKeepsItForTheMonitor) {
  const char* lang = std::getenv("Q3T_EXPECT_LANG");
  ASSERT_NE(lang, nullptr);
  const bool ja = std::string(lang) == "ja";
  struct Case {
    ExportNoticeKind kind;
    const wchar_t* text;
    uint32_t fromSample;
  };
  const Case cases[] = {
      {ExportNoticeKind::kEditorEnded, ja ? kJapaneseEnded : kEnglishEnded, 354000},
      {ExportNoticeKind::kStartedBeforeEditor, ja ? kJapaneseEarly : kEnglishEarly, 198450}};
  uint32_t serial = 0;
  for (const Case& c : cases) {
    Post(c.kind);
    ++serial;
    HWND box = WaitForBox();
    ASSERT_NE(box, nullptr);
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    EXPECT_STREQ(caption, L"Q3Tavo ReWire Synchronizer");
    EXPECT_EQ(BoxText(box), c.text);
    EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDRETRY), nullptr);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_NE(GetWindowThreadProcessId(box, nullptr), GetCurrentThreadId());  // a thread of its own
    // Kept before it is shown: q3t-linkmon finds it while the box is still up.
    ExportNoticeRecord kept;
    ASSERT_TRUE(device::ReadLastExportNotice(kTestGeneration, kept));
    EXPECT_EQ(kept.kind, c.kind);
    EXPECT_EQ(kept.nSerial, serial);
    EXPECT_EQ(kept.nFromSample, c.fromSample);
    EXPECT_EQ(kept.nStartTicks, 122880);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitGone(box));
  }
}

// A DAW may close its devices right after an export: the notice stays until the user closes it, and
// its thread ends then. The link may open again meanwhile, with a thread of its own.
TEST_F(ExportNoticeWindow, ClosingTheLinkLeavesANoticeShownUntilTheUserClosesIt) {
  Post(ExportNoticeKind::kEditorEnded);
  HWND box = WaitForBox();
  ASSERT_NE(box, nullptr);
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(box, nullptr));
  ASSERT_NE(thread, nullptr);
  const DWORD start = GetTickCount();
  device::StopExportNotices(false);
  EXPECT_LT(GetTickCount() - start, 500u) << "the close does not wait for the user";
  Sleep(200);
  EXPECT_TRUE(IsWindow(box) && IsWindowVisible(box));
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  device::SignalExportNotice();  // the closed link signals nobody
  ASSERT_TRUE(device::StartExportNotices(module_, kTestGeneration, &watch_));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitGone(box));
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "the thread ends once its box is closed";
  CloseHandle(thread);
  // The newer thread shows the next notice.
  Post(ExportNoticeKind::kStartedBeforeEditor);
  HWND next = WaitForBox();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, box);
  PostMessageW(next, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(WaitGone(next));
}

}  // namespace
}  // namespace q3t::test
