// The installer's dialogs 131 and 9 as Setup.exe shows them, in the language of the run: every text
// fits its control in the dialog's font, word-wrapped where the control wraps, and no two controls
// overlap or touch; at the pinned font, and again at the wider font the same dialogs have at 120 DPI.
// The dialogs are made from Setup.exe's own resources, with the texts the installer sets.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "setup/res/resource.h"
#include "tests/win/dialog_layout.h"

namespace {

namespace wintest = q3t::wintest;

std::wstring Bin() {
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path(module, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

std::wstring Text(HMODULE setup, int id) {
  wchar_t buffer[1025] = {};
  LoadStringW(setup, static_cast<UINT>(id), buffer, 1025);
  return buffer;
}

// The texts the installer puts in dialog 131 at start-up, at their longest (five-digit version parts).
void FillInstallTexts(HMODULE setup, HWND install) {
  wchar_t text[1025];
  wsprintfW(text, Text(setup, IDS_REWIRE_OPTION).c_str(), 65535u, 65535u);
  SetDlgItemTextW(install, IDC_REWIRE_OPTION, text);
  wsprintfW(text, Text(setup, IDS_PRODUCT_OPTION).c_str(), 65535u, 65535u, 65535u);
  SetDlgItemTextW(install, IDC_PRODUCT_OPTION, text);
  SetDlgItemTextW(install, IDC_REWIRE_NOTE, Text(setup, IDS_REWIRE_MISSING).c_str());
}

void ExpectFits(HWND dialog, const std::string& what) {
  for (const std::string& fault : wintest::LayoutFaults(dialog, what)) ADD_FAILURE() << fault;
}

class SetupLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = LoadLibraryExW((Bin() + L"Setup.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(setup_, nullptr);
    ASSERT_FALSE(Text(setup_, IDS_REWIRE_MISSING).empty());
  }
  void TearDown() override {
    if (setup_ != nullptr) FreeLibrary(setup_);
  }
  HMODULE setup_ = nullptr;
};

struct Dialog {
  int id;
  const char* what;
};
constexpr Dialog kDialogs[] = {{IDD_INSTALL, "dialog 131"}, {IDD_UNINSTALL, "dialog 9"}};

TEST_F(SetupLayout, DialogsFitTheirTexts) {
  const bool ja = PRIMARYLANGID(wintest::RunLanguage()) == LANG_JAPANESE;
  for (const Dialog& d : kDialogs) {
    HWND dialog = CreateDialogParamW(setup_, MAKEINTRESOURCEW(d.id), nullptr, Quiet, 0);
    ASSERT_NE(dialog, nullptr) << d.what;
    // The pinned dialog font, so that a leaked machine font fails here by name, not as a layout fault.
    const wintest::ResolvedFont f = wintest::FontOf(dialog);
    if (ja)
      EXPECT_EQ(f.fullName.rfind(L"IPAGothic", 0), 0u) << d.what << ": " << wintest::Utf8(f.fullName);
    else
      EXPECT_EQ(f.fullName, L"Wine Tahoma Regular") << d.what << ": " << wintest::Utf8(f.fullName);
    if (d.id == IDD_INSTALL) FillInstallTexts(setup_, dialog);
    ExpectFits(dialog, d.what);
    DestroyWindow(dialog);
  }
}

// A second setting in this process: the dialogs' templates in the run's language made again at the
// font they have at 120 DPI (10 pt for the English 8 pt, 11 pt for the Japanese 9 pt).
TEST_F(SetupLayout, DialogsFitTheirTextsAtAWiderFont) {
  for (const Dialog& d : kDialogs) {
    const std::string what = std::string(d.what) + " at 120 DPI's font";
    wintest::WiderDialog w = wintest::MakeWiderDialog(setup_, d.id, wintest::RunLanguage(), what);
    for (const std::string& fault : w.faults) ADD_FAILURE() << fault;
    if (w.dialog == nullptr) continue;
    if (d.id == IDD_INSTALL) FillInstallTexts(setup_, w.dialog);
    ExpectFits(w.dialog, what);
    DestroyWindow(w.dialog);
  }
}

}  // namespace
