// What a dialog looks like on the screen, checked for any dialog of the project's modules: the face
// and base units its font resolves to, every text fitting its control, no two controls touching or
// overlapping, and the same template made again at a wider font (10 pt for 8 pt: the pixel size 8 pt
// has at 120 DPI, 125 %). Header-only, no test framework: each check returns the faults it found as
// sentences, so a GoogleTest case and a plain driver program can both report them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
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

// What a dialog's check leaves out: controls whose text is not drawn as a label (an edit, a custom
// display), and pairs of controls that share their place by design (one shown at a time).
struct LayoutRules {
  std::function<bool(HWND control, int id)> skipText;
  std::function<bool(int a, int b)> mayShare;
};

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
// button's edge taken off), and no two controls overlap or touch: neighbours keep at least a pixel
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
    const bool skip = lstrcmpiW(cls.c_str(), L"Edit") == 0 || (rules.skipText && rules.skipText(c, id));
    if (!text.empty() && !skip) {
      std::wstring shown;
      for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != L'&' || (i + 1 < text.size() && text[i + 1] == L'&')) shown += text[i];
      SIZE size{};
      GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
      const bool checkable = button && !group && (style & BS_PUSHLIKE) == 0 &&
                             ((style & 0xF) == BS_AUTOCHECKBOX || (style & 0xF) == BS_CHECKBOX ||
                              (style & 0xF) == BS_AUTORADIOBUTTON || (style & 0xF) == BS_RADIOBUTTON);
      const int room = (r.right - r.left) - (checkable ? box : 0) - (button && !checkable && !group ? 4 : 0);
      if (size.cx > room)
        faults.push_back(what + ": \"" + Utf8(shown) + "\" (id " + std::to_string(id) + ") is " +
                         std::to_string(size.cx) + " px wide in " + std::to_string(room));
      if (size.cy > r.bottom - r.top)
        faults.push_back(what + ": \"" + Utf8(shown) + "\" (id " + std::to_string(id) + ") is " +
                         std::to_string(size.cy) + " px high in " + std::to_string(r.bottom - r.top));
    }
    if (!group) controls.push_back({c, id, r, lstrcmpiW(cls.c_str(), L"msctls_updown32") == 0});
  }
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const Placed& a = controls[i];
      const Placed& b = controls[j];
      if (rules.mayShare && (rules.mayShare(a.id, b.id) || rules.mayShare(b.id, a.id))) continue;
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

// Sets the point size of an extended dialog template's font (DS_SETFONT); false when the template
// is not one. The template's controls follow the font name, which is kept, so only its size changes.
inline bool SetTemplatePointSize(std::vector<uint8_t>& t, uint16_t points) {
  auto word = [&](size_t at) -> uint16_t {
    uint16_t w = 0;
    if (at + 2 <= t.size()) std::memcpy(&w, t.data() + at, 2);
    return w;
  };
  if (t.size() < 26 || word(0) != 1 || word(2) != 0xFFFF) return false;
  DWORD style = 0;
  std::memcpy(&style, t.data() + 12, 4);
  if ((style & DS_SETFONT) == 0) return false;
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
  if (at + 2 > t.size()) return false;
  std::memcpy(t.data() + at, &points, 2);
  return true;
}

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

}  // namespace q3t::wintest
