// What a dialog looks like on the screen, checked for any dialog of the project's modules (the
// plug-in's panel and settings, the installer's dialogs): the face and base units its font resolves
// to, every text fitting its control (word-wrapped where the control wraps), no two controls touching
// or overlapping, and the same template made again at the wider font it has at 120 DPI (125 %: 10 pt
// for 8 pt, 11 pt for 9 pt). Header-only, no test framework: each check returns the faults it found
// as sentences, so a GoogleTest case and a plain driver program can both report them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace q3t::wintest {

inline std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  std::string s(w.size() * 3 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(),
                                    static_cast<int>(s.size()), nullptr, nullptr);
  s.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return s;
}

// The font a dialog draws with, as the system resolved it.
struct ResolvedFont {
  std::wstring asked;     // the face name the dialog's font was created with ("MS Shell Dlg")
  std::wstring family;    // the family it resolved to ("Tahoma")
  std::wstring fullName;  // the font file's full name ("Wine Tahoma Regular")
  int unitX = 0;          // dialog base units in pixels: 4 horizontal DLU, 8 vertical DLU
  int unitY = 0;
};

inline ResolvedFont FontOf(HWND dialog) {
  ResolvedFont f;
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  LOGFONTW lf{};
  if (font != nullptr && GetObjectW(font, sizeof lf, &lf) == sizeof lf) f.asked = lf.lfFaceName;
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(SYSTEM_FONT));
  const UINT need = GetOutlineTextMetricsW(dc, 0, nullptr);
  if (need > 0) {
    std::vector<uint8_t> buffer(need);
    auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    if (GetOutlineTextMetricsW(dc, need, otm) != 0) {
      f.family =
          reinterpret_cast<const wchar_t*>(buffer.data() + reinterpret_cast<uintptr_t>(otm->otmpFamilyName));
      f.fullName =
          reinterpret_cast<const wchar_t*>(buffer.data() + reinterpret_cast<uintptr_t>(otm->otmpFullName));
    }
  }
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  RECT r{0, 0, 4, 8};
  MapDialogRect(dialog, &r);
  f.unitX = r.right;
  f.unitY = r.bottom;
  return f;
}

// What a dialog's check leaves out: controls whose text is not drawn as a label (a custom display;
// an edit's text is never measured), and pairs of controls that share their place by design (one
// shown at a time).
struct LayoutRules {
  std::vector<int> noText;
  std::vector<std::pair<int, int>> sharePlace;

  bool SkipsText(int id) const {
    for (int n : noText)
      if (n == id) return true;
    return false;
  }
  bool MayShare(int a, int b) const {
    for (const auto& [x, y] : sharePlace)
      if ((x == a && y == b) || (x == b && y == a)) return true;
    return false;
  }
};

// The language this run shows its dialogs in (the test's locale): Japanese or English.
inline LANGID RunLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE
             ? MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)
             : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK);
}

inline std::wstring ClassOf(HWND window) {
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  return cls;
}

inline std::wstring TextOfWindow(HWND window) {
  const int n = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), n + 1)));
  return text;
}

// Every text fits its control in the dialog's font (a check box's or radio button's box and a push
// button's edge taken off), measured as the control draws it: word-wrapped to the control's width
// for a static text that wraps and a multi-line button, then in its height; on one line otherwise.
// No two controls overlap or touch: neighbours keep at least a pixel
// between them. A group box holds what lies inside it; an up-down sits inside the edit it serves.
inline std::vector<std::string> LayoutFaults(HWND dialog, const std::string& what,
                                             const LayoutRules& rules = {}) {
  std::vector<std::string> faults;
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font);
  const int box = GetSystemMetrics(SM_CXMENUCHECK) + 3;
  struct Placed {
    HWND window;
    int id;
    RECT rect;
    bool updown;
  };
  std::vector<Placed> controls;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    const std::wstring cls = ClassOf(c);
    const LONG style = GetWindowLongW(c, GWL_STYLE);
    const bool button = lstrcmpiW(cls.c_str(), L"Button") == 0;
    const bool group = button && (style & 0xF) == BS_GROUPBOX;
    RECT r{};
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    const int id = GetDlgCtrlID(c);
    const std::wstring text = TextOfWindow(c);
    const bool skip = lstrcmpiW(cls.c_str(), L"Edit") == 0 || rules.SkipsText(id);
    if (!text.empty() && !skip) {
      const bool checkable = button && !group && (style & BS_PUSHLIKE) == 0 &&
                             ((style & 0xF) == BS_AUTOCHECKBOX || (style & 0xF) == BS_CHECKBOX ||
                              (style & 0xF) == BS_AUTORADIOBUTTON || (style & 0xF) == BS_RADIOBUTTON ||
                              (style & 0xF) == BS_3STATE || (style & 0xF) == BS_AUTO3STATE);
      const int room = (r.right - r.left) - (checkable ? box : 0) - (button && !checkable && !group ? 4 : 0);
      // A static text wraps at word breaks unless it is one line by style; a button only when multi-line.
      const bool isStatic = lstrcmpiW(cls.c_str(), L"Static") == 0;
      const LONG staticType = style & SS_TYPEMASK;
      const bool wraps =
          (isStatic && (staticType == SS_LEFT || staticType == SS_CENTER || staticType == SS_RIGHT)) ||
          (button && !group && (style & BS_MULTILINE) != 0);
      const bool noPrefix = isStatic && (style & SS_NOPREFIX) != 0;
      std::wstring shown;
      for (size_t i = 0; i < text.size(); ++i) {
        if (noPrefix || text[i] != L'&') {
          shown += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == L'&') {
          shown += L'&';
          ++i;
        }
      }
      RECT need{0, 0, room > 0 ? room : 0, 0};
      DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &need,
                DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wraps ? DT_WORDBREAK : DT_SINGLELINE));
      const int width = need.right - need.left;
      const int height = need.bottom - need.top;
      if (width > room)
        faults.push_back(what + ": \"" + Utf8(shown) + "\" (id " + std::to_string(id) + ") is " +
                         std::to_string(width) + " px wide in " + std::to_string(room));
      if (height > r.bottom - r.top)
        faults.push_back(what + ": \"" + Utf8(shown) + "\" (id " + std::to_string(id) + ") is " +
                         std::to_string(height) + " px high in " + std::to_string(r.bottom - r.top) +
                         (wraps ? " (word-wrapped)" : ""));
    }
    if (!group) controls.push_back({c, id, r, lstrcmpiW(cls.c_str(), L"msctls_updown32") == 0});
  }
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const Placed& a = controls[i];
      const Placed& b = controls[j];
      if (rules.MayShare(a.id, b.id)) continue;
      if (b.updown && GetWindow(a.window, GW_HWNDNEXT) == b.window) continue;
      // Touching counts: a rectangle grown by one pixel must not meet the other.
      RECT grown = a.rect;
      InflateRect(&grown, 1, 1);
      RECT both{};
      if (IntersectRect(&both, &grown, &b.rect))
        faults.push_back(what + ": controls " + std::to_string(a.id) + " and " + std::to_string(b.id) +
                         (IntersectRect(&both, &a.rect, &b.rect) ? " overlap" : " touch"));
    }
  }
  return faults;
}

// A copy of a dialog template from a module's resources in one language (empty when there is none).
inline std::vector<uint8_t> DialogTemplate(HMODULE module, int id, LANGID language) {
  HRSRC found = FindResourceExW(module, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(id), language);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const uint8_t*>(LockResource(loaded));
  if (bytes == nullptr) return {};
  return std::vector<uint8_t>(bytes, bytes + SizeofResource(module, found));
}

// Where an extended dialog template (DS_SETFONT) holds its font's point size; 0 when it is not one.
inline size_t TemplatePointSizeAt(const std::vector<uint8_t>& t) {
  auto word = [&](size_t at) -> uint16_t {
    uint16_t w = 0;
    if (at + 2 <= t.size()) std::memcpy(&w, t.data() + at, 2);
    return w;
  };
  if (t.size() < 26 || word(0) != 1 || word(2) != 0xFFFF) return 0;
  DWORD style = 0;
  std::memcpy(&style, t.data() + 12, 4);
  if ((style & DS_SETFONT) == 0) return 0;
  size_t at = 26;  // after dlgVer, signature, helpID, exStyle, style, cDlgItems, x, y, cx, cy
  auto skipNameOrOrdinal = [&] {
    if (word(at) == 0xFFFF) {
      at += 4;
    } else {
      while (at + 2 <= t.size() && word(at) != 0) at += 2;
      at += 2;
    }
  };
  skipNameOrOrdinal();                                  // menu
  skipNameOrOrdinal();                                  // window class
  while (at + 2 <= t.size() && word(at) != 0) at += 2;  // title
  at += 2;
  return at + 2 <= t.size() ? at : 0;
}

// The point size of an extended dialog template's font; 0 when the template is not one.
inline uint16_t TemplatePointSize(const std::vector<uint8_t>& t) {
  const size_t at = TemplatePointSizeAt(t);
  uint16_t points = 0;
  if (at != 0) std::memcpy(&points, t.data() + at, 2);
  return points;
}

// Sets the point size of an extended dialog template's font (DS_SETFONT); false when the template
// is not one. The template's controls follow the font name, which is kept, so only its size changes.
inline bool SetTemplatePointSize(std::vector<uint8_t>& t, uint16_t points) {
  const size_t at = TemplatePointSizeAt(t);
  if (at == 0) return false;
  std::memcpy(t.data() + at, &points, 2);
  return true;
}

// The point size whose pixels at 96 DPI are those of `points` at 120 DPI (125 %), rounded.
inline uint16_t PointSizeAt120Dpi(uint16_t points) { return static_cast<uint16_t>((points * 5 + 2) / 4); }

inline INT_PTR CALLBACK InertDialogProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// A modeless, inert dialog made from an extended template (its resources, such as bitmaps, from `module`),
// the style that keeps it a child window taken off so it can stand alone. Destroy it with
// DestroyWindow.
inline HWND CreateInertDialog(std::vector<uint8_t> t, HMODULE module) {
  if (t.size() < 26 || t[0] != 1 || t[1] != 0 || t[2] != 0xFF || t[3] != 0xFF) return nullptr;
  DWORD style = 0;
  std::memcpy(&style, t.data() + 12, 4);
  if ((style & WS_CHILD) != 0) style = (style & ~static_cast<DWORD>(WS_CHILD | DS_CONTROL)) | WS_POPUP;
  style |= WS_VISIBLE;
  std::memcpy(t.data() + 12, &style, 4);
  return CreateDialogIndirectParamW(module, reinterpret_cast<LPCDLGTEMPLATEW>(t.data()), nullptr,
                                    &InertDialogProc, 0);
}

// A dialog of `module` (template `id` in `language`) made twice, as it is and at the font it has at
// 120 DPI, the wider one kept for a layout check. `faults` says what stopped it or why the wider
// font is not the setting it stands for: less than a quarter higher (the base unit rounds), or
// another face.
struct WiderDialog {
  HWND dialog = nullptr;  // the dialog at the wider font; destroy it with DestroyWindow
  uint16_t points = 0;    // the template's own point size
  uint16_t widerPoints = 0;
  ResolvedFont base;
  ResolvedFont wide;
  std::vector<std::string> faults;
};

inline WiderDialog MakeWiderDialog(HMODULE module, int id, LANGID language, const std::string& what) {
  WiderDialog w;
  std::vector<uint8_t> t = DialogTemplate(module, id, language);
  w.points = TemplatePointSize(t);
  if (t.empty() || w.points == 0) {
    w.faults.push_back(what + ": no extended template with a font in language " + std::to_string(language));
    return w;
  }
  HWND plain = CreateInertDialog(t, module);
  if (plain == nullptr) {
    w.faults.push_back(what + ": the dialog was not made, error " + std::to_string(GetLastError()));
    return w;
  }
  w.base = FontOf(plain);
  DestroyWindow(plain);
  w.widerPoints = PointSizeAt120Dpi(w.points);
  SetTemplatePointSize(t, w.widerPoints);
  w.dialog = CreateInertDialog(t, module);
  if (w.dialog == nullptr) {
    w.faults.push_back(what + ": the dialog at " + std::to_string(w.widerPoints) +
                       " pt was not made, error " + std::to_string(GetLastError()));
    return w;
  }
  w.wide = FontOf(w.dialog);
  if (w.wide.unitY * 4 < w.base.unitY * 5 - 4)
    w.faults.push_back(what + ": " + std::to_string(w.points) + " pt -> " + std::to_string(w.widerPoints) +
                       " pt gives base unit " + std::to_string(w.base.unitY) + " -> " +
                       std::to_string(w.wide.unitY) + " px, not a quarter more");
  if (w.wide.fullName != w.base.fullName)
    w.faults.push_back(what + ": the wider font is \"" + Utf8(w.wide.fullName) + "\", not \"" +
                       Utf8(w.base.fullName) + "\"");
  return w;
}

}  // namespace q3t::wintest
