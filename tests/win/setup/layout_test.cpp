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

// The check itself, on small dialogs whose controls are placed in pixels around the measured size of
// their texts in the dialog's font: what it must find, and what it must let pass.
HWND EmptyDialog() {
  // A template with no controls: style, no menu, class or title, 8 pt "MS Shell Dlg".
  alignas(4) WORD t[64] = {};
  auto* head = reinterpret_cast<DLGTEMPLATE*>(t);
  head->style = WS_POPUP | DS_SETFONT;
  head->cx = 400;
  head->cy = 200;
  WORD* at = t + sizeof(DLGTEMPLATE) / sizeof(WORD) + 3;
  *at++ = 8;
  for (const wchar_t* c = L"MS Shell Dlg"; *c != 0; ++c) *at++ = static_cast<WORD>(*c);
  return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(t), nullptr,
                                    Quiet, 0);
}

SIZE Extent(HWND dialog, const wchar_t* text) {
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return size;
}

TEST(LayoutCheck, FindsWhatDoesNotFitAndLetsPassWhatDoes) {
  HWND probe = EmptyDialog();
  ASSERT_NE(probe, nullptr);
  constexpr wchar_t kWords[] = L"alpha beta gamma delta";
  const int w = Extent(probe, kWords).cx;
  const int h = Extent(probe, kWords).cy;
  const int twoLines = Extent(probe, L"second line").cx;
  DestroyWindow(probe);
  struct Control {
    const wchar_t* cls;
    DWORD style;
    const wchar_t* text;
    int id, x, y, cx, cy;
  };
  constexpr DWORD kStatic = WS_CHILD | WS_VISIBLE | SS_LEFT;
  constexpr DWORD kOneLine = WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP;
  struct Case {
    const char* what;
    std::vector<Control> controls;
    wintest::LayoutRules rules;
    const char* fault;  // a part of the one fault expected, or nullptr for none
  };
  const Case cases[] = {
      {"a wrapping text on two lines in one line's height",
       {{L"Static", kStatic, kWords, 1, 0, 0, w * 6 / 10, h + 2}},
       {},
       "px high in"},
      {"a wrapping text on two lines in two lines' height",
       {{L"Static", kStatic, kWords, 1, 0, 0, w * 6 / 10, 2 * h + 2}},
       {},
       nullptr},
      {"a multi-line button's two lines",
       {{L"Button", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_MULTILINE, L"first line\nsecond line", 1, 0, 0,
         twoLines + 12, 2 * h + 8}},
       {},
       nullptr},
      {"a one-line text narrower than it",
       {{L"Static", kOneLine, kWords, 1, 0, 0, w - 2, h + 2}},
       {},
       "px wide in"},
      {"a check box's text beside its box",
       {{L"Button", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, kWords, 1, 0, 0, w + 4, h + 2}},
       {},
       "px wide in"},
      {"neighbours side by side",
       {{L"Static", kOneLine, L"", 1, 0, 0, 20, 10}, {L"Static", kOneLine, L"", 2, 20, 0, 20, 10}},
       {},
       "controls 1 and 2 touch"},
      {"neighbours a pixel apart",
       {{L"Static", kOneLine, L"", 1, 0, 0, 20, 10}, {L"Static", kOneLine, L"", 2, 21, 0, 20, 10}},
       {},
       nullptr},
      {"neighbours one over the other",
       {{L"Static", kOneLine, L"", 1, 0, 0, 20, 10}, {L"Static", kOneLine, L"", 2, 15, 5, 20, 10}},
       {},
       "controls 1 and 2 overlap"},
      {"a text left out", {{L"Static", kOneLine, kWords, 7, 0, 0, w / 2, h / 2}}, {{7}, {}}, nullptr},
      {"a pair that shares its place",
       {{L"Static", kOneLine, L"", 5, 0, 0, 20, 10}, {L"Static", kOneLine, L"", 6, 0, 0, 20, 10}},
       {{}, {{6, 5}}},
       nullptr},
  };
  for (const Case& c : cases) {
    HWND dialog = EmptyDialog();
    ASSERT_NE(dialog, nullptr);
    for (const Control& k : c.controls)
      ASSERT_NE(CreateWindowExW(0, k.cls, k.text, k.style, k.x, k.y, k.cx, k.cy, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(k.id)),
                                GetModuleHandleW(nullptr), nullptr),
                nullptr)
          << c.what;
    const std::vector<std::string> faults = wintest::LayoutFaults(dialog, c.what, c.rules);
    DestroyWindow(dialog);
    std::string all;
    for (const std::string& f : faults) all += "\n  " + f;
    if (c.fault == nullptr) {
      EXPECT_TRUE(faults.empty()) << c.what << ":" << all;
    } else {
      ASSERT_EQ(faults.size(), 1u) << c.what << ":" << all;
      EXPECT_NE(faults[0].find(c.fault), std::string::npos) << c.what << ":" << all;
    }
  }
}

}  // namespace
