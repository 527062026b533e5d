// The panel as a user sees it: inside the simulated editor's plug-in window (opened as a VST 2 host
// opens it), saved as a picture and checked by pixel probes, in English and Japanese; and the texts
// of every dialog fit their controls without any two controls overlapping.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "panel_host.h"
#include "tests/win/dialog_layout.h"
#include "plugin/ui/ui_ids.h"
#include "plugin/ui/ui_rules.h"
#include "tests/win/editor/editor_run.h"

namespace q3t::plugin::test {
namespace {

using editortest::RunEditor;
using editortest::TempFolder;

bool ReadBmp(const std::wstring& path, Pixels& out) {
  std::ifstream f(path.c_str(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() < 54) return false;
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER info;
  std::memcpy(&file, bytes.data(), sizeof file);
  std::memcpy(&info, bytes.data() + sizeof file, sizeof info);
  if (file.bfType != 0x4D42 || info.biBitCount != 24 || info.biHeight <= 0) return false;
  out.width = info.biWidth;
  out.height = info.biHeight;
  const size_t row = static_cast<size_t>((out.width * 3 + 3) & ~3);
  if (bytes.size() < file.bfOffBits + row * out.height) return false;
  out.rgb.assign(static_cast<size_t>(out.width) * out.height, 0);
  for (int y = 0; y < out.height; ++y) {
    const auto* src =
        reinterpret_cast<const uint8_t*>(bytes.data() + file.bfOffBits + row * (out.height - 1 - y));
    for (int x = 0; x < out.width; ++x)
      out.rgb[static_cast<size_t>(y) * out.width + x] =
          src[x * 3 + 2] << 16 | src[x * 3 + 1] << 8 | src[x * 3];
  }
  return true;
}

// The rectangles of the panel's controls, from a panel this process opens (same module, template
// and language as the editor's).
struct Layout {
  RECT Of(int id) const { return rects.at(static_cast<size_t>(id - first)); }
  int first = 0;
  std::vector<RECT> rects;
};

RECT ChildRect(HWND panel, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(panel, id), &r);
  MapWindowPoints(nullptr, panel, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void ShotOfTheSimulatedEditor(const std::wstring& name) {
  TempFolder temp;
  const std::wstring shot = temp.File(L"panel.bmp");
  const std::wstring score = temp.File(L"song.vsqx");
  {
    std::ofstream f(score.c_str(), std::ios::binary);
    f << "<vsq4><masterTrack><resolution>480</resolution><preMeasure>1</preMeasure>"
         "<tempo><t>0</t><v>12000</v></tempo><tempo><t>3840</t><v>9000</v></tempo></masterTrack></vsq4>";
  }
  std::wstring args =
      L"--tracks 2 --insert 1,q3tVst.dll --insert master,q3tVst.dll --set-param 1,262,#5 "
      L"--show-editor 1 --show-editor 2 --plugins-dir \"" +
      editortest::BinFolder() + L"\" --editor-shot \"" + shot + L"\"";
  // Every unit of the path parameters, as a project restores them: the last one commits the path.
  for (size_t i = 0; i < 260; ++i) {
    const unsigned unit = i < score.size() ? score[i] : 0;
    args += L" --set-param 1," + std::to_wstring(2 + i) + L",#" + std::to_wstring(unit);
  }
  editortest::EditorRun run = RunEditor(L"VOCALOID3.exe", args, temp.File(L"report.txt"));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0u) << run.report.Diagnostics();
  EXPECT_TRUE(run.report.All("failure").empty()) << run.report.Diagnostics();
  Pixels p;
  ASSERT_TRUE(ReadBmp(shot, p)) << "no picture saved";

  // The same panel in this process gives the control rectangles.
  vst2::AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  HostWindow host(e);
  ASSERT_TRUE(host.Open());
  RECT panel{};
  GetClientRect(host.panel, &panel);
  EXPECT_EQ(p.width, panel.right);
  EXPECT_EQ(p.height, panel.bottom);
  // A point of the button's face inside its edge and above its text ("Master" nearly fills its button).
  auto faceOf = [&](int id) {
    const RECT r = ChildRect(host.panel, id);
    return p.At(r.left + 3, r.top + 3);
  };
  EXPECT_EQ(faceOf(IDC_BUS_FIRST + 5), 0xE5E5E5u) << "bus 5 chosen: checked grey";
  for (int b : {0, 4, 6, 16}) EXPECT_EQ(faceOf(IDC_BUS_FIRST + b), 0xA5A5A5u) << "bus " << b;
  // "---:-:---": the middle segment of each '-' lit, its top segment not.
  const RECT d = ChildRect(host.panel, IDC_SYNC_LOCATION);
  const ui::GlyphLayout g = ui::ComputeGlyphLayout(d.right - d.left, d.bottom - d.top, 9);
  auto cell = [&](int k, int gx, int gy) {
    return p.At(d.left + g.left + k * g.w + (2 * gx + 1) * g.w / 32, d.top + g.top + (2 * gy + 1) * g.h / 40);
  };
  for (int k : {0, 1, 2, 4, 6, 7, 8}) {
    EXPECT_EQ(cell(k, 8, 9), 0xFFB018u) << "cell " << k;
    EXPECT_EQ(cell(k, 8, 1), 0x2C1A04u) << "cell " << k;
  }
  EXPECT_EQ(cell(3, 8, 6), 0xFFB018u) << "':'";
  EXPECT_EQ(p.At(d.left + 1, d.top + 1), 0u) << "black band";
  // Unlocked: the grey padlock, its keyhole black.
  const RECT lock = ChildRect(host.panel, IDC_UNLOCKED);
  const int lw = lock.right - lock.left, lh = lock.bottom - lock.top;
  EXPECT_EQ(p.At(lock.left + lw * 10 / 32, lock.top + lh * 20 / 32), 0x3C3C42u);
  EXPECT_EQ(p.At(lock.left + lw / 2, lock.top + lh * 20 / 32), 0u);
  // The score's two tempo changes: the count's text is drawn as this process draws "2" there.
  const RECT count = ChildRect(host.panel, IDC_TEMPO_COUNT);
  SetDlgItemTextW(host.panel, IDC_TEMPO_COUNT, L"2");
  UpdateWindow(host.panel);
  RedrawWindow(host.panel, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  const Pixels mine = Capture(host.panel);
  ASSERT_EQ(mine.width, p.width);
  int same = 0, inked = 0;
  for (int y = count.top; y < count.bottom; ++y) {
    for (int x = count.left; x < count.right; ++x) {
      inked += mine.At(x, y) != 0;
      same += mine.At(x, y) == p.At(x, y);
    }
  }
  EXPECT_GT(inked, 0);
  EXPECT_EQ(same, (count.right - count.left) * (count.bottom - count.top))
      << "the editor's panel shows another count";
  host.Close();
  CloseEffect(e);

  // The reference picture for a reviewer (committed as docs/ui/<name>.png).
  const std::wstring keep = editortest::BinFolder() + L"\\" + name + L".bmp";
  CopyFileW(shot.c_str(), keep.c_str(), FALSE);
}

// Run in English and in Japanese (the test's language entries): the picture is named after it.
TEST(EditorShot, PanelInTheSimulatedEditor) {
  ShotOfTheSimulatedEditor(PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? L"panel-ja"
                                                                                      : L"panel-en");
}

// Every text fits its control in the dialog's font, and no two controls overlap or touch (the two
// device-locked pictures share their place, one shown at a time; the sync location is drawn glyphs).
const wintest::LayoutRules kPanelRules{{IDC_SYNC_LOCATION}, {{IDC_LOCKED, IDC_UNLOCKED}}};

void CheckLayout(HWND dialog, const char* what, const wintest::LayoutRules& rules = {}) {
  for (const std::string& fault : wintest::LayoutFaults(dialog, what, rules)) ADD_FAILURE() << fault;
}

BOOL CALLBACK FindSettings(HWND window, LPARAM param) {
  if (GetDlgItem(window, IDC_PRECURSOR) != nullptr) *reinterpret_cast<HWND*>(param) = window;
  return TRUE;
}

void CheckAllLayouts() {
  vst2::AEffect* e = NewEffect();
  ASSERT_NE(e, nullptr);
  {
    HostWindow host(e);
    ASSERT_TRUE(host.Open());
    CheckLayout(host.panel, "panel", kPanelRules);
    LINKBLOCK* block = LoadPlugin().block;
    for (int edition = 0; edition < 2; ++edition) {
      block->bEdition = static_cast<uint8_t>(edition);
      block->dwDeviceFlags = static_cast<uint32_t>(edition);
      // Looked at from a helper thread while the dialog's modal loop runs here, then cancelled.
      const DWORD me = GetCurrentThreadId();
      std::thread helper([me, edition] {
        HWND dialog = nullptr;
        for (int i = 0; i < 300 && dialog == nullptr; ++i) {
          EnumThreadWindows(me, &FindSettings, reinterpret_cast<LPARAM>(&dialog));
          if (dialog == nullptr) Sleep(10);
        }
        if (dialog == nullptr) {
          ADD_FAILURE() << "no settings dialog";
          return;
        }
        EXPECT_EQ(GetDlgItem(dialog, IDC_WEB_2) == nullptr, edition == 1);
        CheckLayout(dialog, edition == 1 ? "settings 118" : "settings 108");
        // Both pictures are shown.
        for (int id : {IDC_PICTURE_A, IDC_PICTURE_B})
          EXPECT_NE(SendDlgItemMessageW(dialog, id, STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << "picture " << id;
        if (edition == 0) {
          // The reference picture for a reviewer (committed as docs/ui/settings-<language>.png).
          const bool ja = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
          Capture(dialog).SaveBmp(editortest::BinFolder() +
                                  (ja ? L"\\settings-ja.bmp" : L"\\settings-en.bmp"));
        }
        SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
      });
      SendMessageW(host.Item(IDC_SETTINGS), BM_CLICK, 0, 0);
      helper.join();
    }
    block->bEdition = 0;
    block->dwDeviceFlags = 0;
  }
  CloseEffect(e);
}

bool Japanese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE; }

// Run in English and in Japanese (the test's language entries).
TEST(Layout, TextsFitAndControlsDoNotOverlap) { CheckAllLayouts(); }

// The same dialogs a size wider: their templates in this run's language, made again at the font they
// have at 120 DPI (10 pt for their 8 pt). Texts are the templates' own.
TEST(Layout, TextsFitAndControlsDoNotOverlapAtAWiderFont) {
  const HMODULE module = LoadPlugin().plugin;
  ASSERT_NE(module, nullptr);
  struct Case {
    int id;
    const char* what;
    wintest::LayoutRules rules;
  };
  const Case cases[] = {{IDD_PANEL, "panel at 120 DPI's font", kPanelRules},
                        {IDD_SETTINGS, "settings 108 at 120 DPI's font", {}},
                        {IDD_SETTINGS_HOST, "settings 118 at 120 DPI's font", {}}};
  for (const Case& c : cases) {
    wintest::WiderDialog w = wintest::MakeWiderDialog(module, c.id, wintest::RunLanguage(), c.what);
    for (const std::string& fault : w.faults) ADD_FAILURE() << fault;
    if (w.dialog == nullptr) continue;
    EXPECT_EQ(w.widerPoints, 10) << c.what;
    CheckLayout(w.dialog, c.what, c.rules);
    DestroyWindow(w.dialog);
  }
}

// The prefix resolves the dialog font the same way on every machine: "MS Shell Dlg" (and its
// English aliases) to Wine's Tahoma at Windows' 6 x 13 base units, and in a Japanese locale (where
// it becomes "MS UI Gothic") to IPAGothic. A machine whose fonts leak into the prefix fails here,
// naming the cause, before any layout check.
TEST(Layout, DialogFontIsThePinnedOne) {
  const HMODULE module = LoadPlugin().plugin;
  ASSERT_NE(module, nullptr);
  const bool ja = Japanese();
  std::vector<uint8_t> t = wintest::DialogTemplate(module, IDD_PANEL, wintest::RunLanguage());
  ASSERT_FALSE(t.empty());
  HWND dialog = wintest::CreateInertDialog(t, module);
  ASSERT_NE(dialog, nullptr);
  const wintest::ResolvedFont f = wintest::FontOf(dialog);
  DestroyWindow(dialog);
  std::string seen = "\"";
  seen.append(wintest::Utf8(f.asked)).append("\" resolved to \"").append(wintest::Utf8(f.fullName));
  seen.append("\" (family \"").append(wintest::Utf8(f.family)).append("\") at ");
  seen.append(std::to_string(f.unitX))
      .append("x")
      .append(std::to_string(f.unitY))
      .append(" px per 4x8 dialog units");
  const char* cause =
      ": the prefix does not hold the pinned fonts (tools/dev/wine-env.sh copies Wine's Tahoma and "
      "IPAGothic into it; fonts-wine and fonts-ipafont-gothic are installed by ./q3t deps)";
  EXPECT_EQ(f.asked, L"MS Shell Dlg") << seen;
  if (ja) {
    EXPECT_EQ(f.fullName.rfind(L"IPAGothic", 0), 0u) << seen << cause;
    EXPECT_EQ(f.unitX, 6) << seen << cause;
    EXPECT_EQ(f.unitY, 12) << seen << cause;
    return;
  }
  EXPECT_EQ(f.family, L"Tahoma") << seen << cause;
  EXPECT_EQ(f.fullName, L"Wine Tahoma Regular") << seen << cause;
  EXPECT_EQ(f.unitX, 6) << seen << cause;
  EXPECT_EQ(f.unitY, 13) << seen << cause;
  // The other names a dialog may ask for.
  for (const wchar_t* name : {L"MS Shell Dlg 2", L"Tahoma"}) {
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, name);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    const UINT need = GetOutlineTextMetricsW(dc, 0, nullptr);
    std::vector<uint8_t> buffer(need > 0 ? need : 1);
    auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    std::wstring family;
    if (need > 0 && GetOutlineTextMetricsW(dc, need, otm) != 0)
      family =
          reinterpret_cast<const wchar_t*>(buffer.data() + reinterpret_cast<uintptr_t>(otm->otmpFamilyName));
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    EXPECT_EQ(family, L"Tahoma") << wintest::Utf8(name) << " resolved to " << wintest::Utf8(family) << cause;
  }
}

}  // namespace
}  // namespace q3t::plugin::test
