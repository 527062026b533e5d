// The editor as panel application: a running editor is found by its main frame's title and class
// (or its MDI children) and started from ROOT_PATH only when none is found.
#include "tests/win/device/device_host.h"

#include <tlhelp32.h>

#include <cwchar>
#include <memory>
#include <string>

namespace q3t::test {
namespace {

constexpr wchar_t kFolder[] = L"C:\\q3t-panel-test";
constexpr wchar_t kMarker[] = L"C:\\q3t-panel-test\\started.txt";
// Created by the launch-in-progress test before its first launch; deleting it is how that test
// lets the started process end.
constexpr wchar_t kStay[] = L"C:\\q3t-panel-test\\stay.txt";
constexpr wchar_t kKey[] = L"SOFTWARE\\VOCALOID7\\COMMON";

// Every failure of the attribute query counts as absent, and a folder of that name counts as
// present.
bool FileExists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// Matches the bare file name, ignoring case, so a process of that name counts whatever folder it
// was started from.
bool EditorProcessRuns() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is filled in beforehand, and the loop would then report
  // that nothing runs.
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    if (_wcsicmp(entry.szExeFile, L"Vocaloid7.exe") == 0) found = true;
  }
  CloseHandle(snap);
  return found;
}

// Polls every 50 ms and looks once more after the last sleep, so a marker written during that
// sleep still counts. With 0 the loop is skipped and the file is checked just once.
bool WaitForMarker(DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (FileExists(kMarker)) return true;
    Sleep(50);
  }
  return FileExists(kMarker);
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Registering a class name a second time fails harmlessly and the class from the first call is
// used. A parent turns the window into a child, which Windows destroys together with that parent.
HWND MakeWindow(const wchar_t* cls, const wchar_t* title, HWND parent = nullptr) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  RegisterClassW(&wc);
  const DWORD style = parent != nullptr ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  return CreateWindowExW(0, cls, title, style, 0, 0, 300, 200, parent, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

class PanelLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryW(kFolder, nullptr);
    DeleteFileW(kMarker);
    ASSERT_TRUE(CopyFileW(L"q3t_marker_app.exe", L"C:\\q3t-panel-test\\Vocaloid7.exe", FALSE));
    HKEY h = nullptr;
    // The value goes into the 32-bit registry view whatever the bitness of the test; TearDown has
    // to name the same view to remove it. Writing under HKEY_LOCAL_MACHINE needs elevated rights.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              &h, nullptr),
              ERROR_SUCCESS);
    // REG_SZ data is sized in bytes with the terminating null: 17 characters plus the null make 36
    // bytes.
    RegSetValueExW(h, L"ROOT_PATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(kFolder),
                   static_cast<DWORD>(sizeof kFolder));
    RegCloseKey(h);
    host_ = std::make_unique<DeviceHost>(L"Q7Tavo_panel.dll");
    ASSERT_NE(host_->Module(), nullptr);
  }
  void TearDown() override {
    // Windows won't delete a DLL that is still loaded, so the host goes before the file.
    host_.reset();
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY, 0);
    DeleteFileW(L"Q7Tavo_panel.dll");
    WaitForMarker(0);
    DeleteFileW(kMarker);
    DeleteFileW(kStay);
    DeleteFileW(L"C:\\q3t-panel-test\\Vocaloid7.exe");
    // Succeeds only on an empty folder, hence after the files.
    RemoveDirectoryW(kFolder);
  }
  int32_t Launch() { return host_->Get<rw::LaunchPanelAppFn>("RWDEFLaunchPanelApp")(); }

  std::unique_ptr<DeviceHost> host_;
};

TEST_F(PanelLaunch, RunningEditorIsBroughtToTheFrontAndNoSecondOneStarts) {
  struct Case {
    const wchar_t* cls;
    const wchar_t* title;
  };
  const Case cases[] = {{L"Afx:00400000:0", L"VOCALOID7 Editor - song.vsqx"},
                        {L"308ED0A5-5DB8-46b0-9677-F23043B11626", L"VOCALOID7 Editor - Untitled"}};
  for (const Case& c : cases) {
    HWND other = MakeWindow(L"SomethingInFront", L"another program");
    HWND editor = MakeWindow(c.cls, c.title);
    ASSERT_NE(editor, nullptr);
    // Puts the other window in front first, so that finding the editor window there afterwards is
    // the work of Launch().
    SetForegroundWindow(other);
    EXPECT_EQ(Launch(), rw::kStatusNoError);
    EXPECT_FALSE(EditorProcessRuns());
    EXPECT_EQ(GetForegroundWindow(), editor);
    DestroyWindow(editor);
    DestroyWindow(other);
  }
  // A process started by mistake needs a moment to write its marker; checking at once could miss
  // it.
  Sleep(300);
  EXPECT_FALSE(FileExists(kMarker));
}

TEST_F(PanelLaunch, FrameOfAnotherClassCountsOnlyWithTheEditorsMdiChildren) {
  HWND frame = MakeWindow(L"SomeOtherFrameClass", L"VOCALOID7 Editor - a.vsqx");
  HWND mdi = MakeWindow(L"MDIClient", L"", frame);
  MakeWindow(L"TrackView", L"TRACK EDITOR - a", mdi);
  MakeWindow(L"ScoreView", L"MUSICAL EDITOR - a", mdi);
  EXPECT_EQ(Launch(), rw::kStatusNoError);
  EXPECT_FALSE(EditorProcessRuns());
  // Takes the MDI client and both views with it.
  DestroyWindow(frame);
  Sleep(300);
  EXPECT_FALSE(FileExists(kMarker));
}

TEST_F(PanelLaunch, WindowWithThePrefixButAnotherClassIsPassedOverAndTheEditorStarts) {
  // Right title prefix, but a foreign class and no MDI children to make up for it.
  HWND impostor = MakeWindow(L"SomeOtherFrameClass", L"VOCALOID7 Editor -");
  HWND shortClass = MakeWindow(L"Afx:0040", L"VOCALOID7 Editor - b");  // class shorter than 14
  // The class has the full 14 characters, but the title lacks the dash after the program name.
  HWND wrongTitle = MakeWindow(L"Afx:00400000:0", L"VOCALOID7 Editor");
  EXPECT_EQ(Launch(), rw::kStatusNoError);
  EXPECT_TRUE(WaitForMarker(10000));
  EXPECT_EQ(host_->Get<rw::IsPanelAppLaunchedFn>("RWDEFIsPanelAppLaunched")(), 0);
  DestroyWindow(impostor);
  DestroyWindow(shortClass);
  DestroyWindow(wrongTitle);
}

// The size of the marker file in bytes serves as the number of starts, so each run is expected to
// add one byte. A missing file gives 0.
DWORD Starts() {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(kMarker, GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

TEST_F(PanelLaunch, LaunchInProgressCountsAsLaunched) {
  HANDLE stay = CreateFileW(kStay, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(stay, INVALID_HANDLE_VALUE);
  CloseHandle(stay);
  EXPECT_EQ(Launch(), rw::kStatusNoError);
  Sleep(100);
  EXPECT_EQ(Launch(), rw::kStatusNoError);  // the first editor has no window yet
  ASSERT_TRUE(WaitForMarker(10000));
  // Leaves time for a wrongly started second process to add its byte before the count is taken.
  Sleep(500);
  EXPECT_EQ(Starts(), 1u);
  // Once the editor that was started has ended, a launch starts one again.
  DeleteFileW(kStay);
  // Waits up to 200 x 50 ms = 10 s. Launching while the old process still runs would count as
  // already launched and start nothing.
  for (int i = 0; i < 200 && EditorProcessRuns(); ++i) Sleep(50);
  EXPECT_EQ(Launch(), rw::kStatusNoError);
  for (int i = 0; i < 200 && Starts() < 2; ++i) Sleep(50);
  EXPECT_EQ(Starts(), 2u);
  // The executable of a running process can't be deleted, so the second one must be gone before
  // TearDown.
  for (int i = 0; i < 200 && EditorProcessRuns(); ++i) Sleep(50);
}

// Uses no fixture, so nothing here writes ROOT_PATH; the test relies on the machine having none.
TEST(PanelLaunchNoEditor, WithoutRootPathTheLaunchReportsSuccessAndDoesNothing) {
  DeviceHost host(L"Q8Tavo_panel.dll");
  ASSERT_NE(host.Module(), nullptr);
  EXPECT_EQ(host.Get<rw::LaunchPanelAppFn>("RWDEFLaunchPanelApp")(), rw::kStatusNoError);
  EXPECT_EQ(host.Get<device::ImplLaunchPanelApp>("q3t_LaunchPanelApp")(4), rw::kStatusNoError);
  EXPECT_EQ(host.Get<rw::QuitPanelAppFn>("RWDEFQuitPanelApp")(), rw::kStatusNoError);
}

}  // namespace
}  // namespace q3t::test
