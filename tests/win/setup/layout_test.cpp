// The installer's dialogs 131 and 9 as Setup.exe shows them, in the language of the run: every text
// fits its control in the dialog's font, word-wrapped where the control wraps, and no two controls
// overlap. The dialogs are made from Setup.exe's own resources, with the texts the installer sets.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "setup/res/resource.h"

namespace {

std::wstring Bin() {
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path(module, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::string Utf8(const std::wstring& w) {
  std::string s(w.size() * 3 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(),
                                    static_cast<int>(s.size()), nullptr, nullptr);
  s.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return s;
}

std::wstring TextOf(HWND w) {
  wchar_t text[1024] = {};
  GetWindowTextW(w, text, 1024);
  return text;
}

INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

void CheckLayout(HWND dialog, const char* what) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font);
  std::vector<std::pair<int, RECT>> controls;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[32] = {};
    GetClassNameW(c, cls, 32);
    const LONG style = GetWindowLongW(c, GWL_STYLE);
    RECT r{};
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    const int id = GetDlgCtrlID(c);
    controls.push_back({id, r});
    const std::wstring text = TextOf(c);
    if (text.empty() || lstrcmpiW(cls, L"Edit") == 0) continue;
    const bool button = lstrcmpiW(cls, L"Button") == 0;
    const bool box = button && ((style & 0xF) == BS_AUTOCHECKBOX || (style & 0xF) == BS_CHECKBOX);
    const bool wraps = !button || (style & BS_MULTILINE) != 0;
    const int width = (r.right - r.left) - (box ? 16 : 0) - (button && !box ? 6 : 0);
    RECT need{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), -1, &need,
              DT_CALCRECT | (wraps ? DT_WORDBREAK : DT_SINGLELINE) | DT_NOPREFIX);
    EXPECT_LE(need.right - need.left, width) << what << ": \"" << Utf8(text) << "\" (id " << id << ")";
    EXPECT_LE(need.bottom - need.top, r.bottom - r.top)
        << what << ": \"" << Utf8(text) << "\" (id " << id << ") needs " << need.bottom - need.top
        << " px in " << r.bottom - r.top;
  }
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  for (size_t i = 0; i < controls.size(); ++i)
    for (size_t j = i + 1; j < controls.size(); ++j) {
      RECT both{};
      EXPECT_FALSE(IntersectRect(&both, &controls[i].second, &controls[j].second))
          << what << ": controls " << controls[i].first << " and " << controls[j].first << " overlap";
    }
}

std::wstring Text(HMODULE setup, int id) {
  wchar_t buffer[1025] = {};
  LoadStringW(setup, static_cast<UINT>(id), buffer, 1025);
  return buffer;
}

TEST(SetupLayout, DialogsFitTheirTexts) {
  wchar_t expected[8] = {};
  if (GetEnvironmentVariableW(L"Q3T_EXPECT_DPI", expected, 8) > 0) {
    HDC screen = GetDC(nullptr);
    ASSERT_EQ(GetDeviceCaps(screen, LOGPIXELSY), _wtoi(expected))
        << "the run is not at the setting it checks";
    ReleaseDC(nullptr, screen);
  }
  HMODULE setup = LoadLibraryExW((Bin() + L"Setup.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(setup, nullptr);
  HWND install = CreateDialogParamW(setup, MAKEINTRESOURCEW(IDD_INSTALL), nullptr, Quiet, 0);
  ASSERT_NE(install, nullptr);
  // The texts the installer puts in at start-up, at their longest (five-digit version parts).
  wchar_t text[1025];
  wsprintfW(text, Text(setup, IDS_REWIRE_OPTION).c_str(), 65535u, 65535u);
  SetDlgItemTextW(install, IDC_REWIRE_OPTION, text);
  wsprintfW(text, Text(setup, IDS_PRODUCT_OPTION).c_str(), 65535u, 65535u, 65535u);
  SetDlgItemTextW(install, IDC_PRODUCT_OPTION, text);
  SetDlgItemTextW(install, IDC_REWIRE_NOTE, Text(setup, IDS_REWIRE_MISSING).c_str());
  ASSERT_FALSE(Text(setup, IDS_REWIRE_MISSING).empty());
  CheckLayout(install, "dialog 131");
  DestroyWindow(install);
  HWND uninstall = CreateDialogParamW(setup, MAKEINTRESOURCEW(IDD_UNINSTALL), nullptr, Quiet, 0);
  ASSERT_NE(uninstall, nullptr);
  CheckLayout(uninstall, "dialog 9");
  DestroyWindow(uninstall);
  FreeLibrary(setup);
}

// The same at 120 DPI: the setting is read when a process starts, so the check runs in a child
// started with it, and the setting is put back afterwards.
TEST(SetupLayout, DialogsFitTheirTextsAt120Dpi) {
  constexpr wchar_t kDesktop[] = L"Control Panel\\Desktop";
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kDesktop, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  DWORD previous = 0;
  DWORD bytes = sizeof previous;
  const bool had = RegQueryValueExW(key, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&previous),
                                    &bytes) == ERROR_SUCCESS;
  const DWORD dpi = 120;
  RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
  SetEnvironmentVariableW(L"Q3T_EXPECT_DPI", L"120");
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=SetupLayout.DialogsFitTheirTexts";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  DWORD code = 1;
  if (started) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50000), WAIT_OBJECT_0) << "the 120 DPI run did not end";
    GetExitCodeProcess(pi.hProcess, &code);
    if (code == STILL_ACTIVE) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  SetEnvironmentVariableW(L"Q3T_EXPECT_DPI", nullptr);
  if (had)
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous),
                   sizeof previous);
  else
    RegDeleteValueW(key, L"LogPixels");
  RegCloseKey(key);
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0u) << "the dialogs at 120 DPI: see the child's failures above";
}

}  // namespace
