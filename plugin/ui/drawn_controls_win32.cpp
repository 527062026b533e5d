/*
 * Subclasses dialog controls so that they show pictures: buttons with one stored image per look,
 * and a text control that draws its characters from glyph bitmaps. Each control's data hangs on a
 * window property, which the window procedure looks up on every message and frees at WM_DESTROY.
 * For buttons, the public functions subclass first, then paint faces and send them with
 * WM_IMAGEBUTTON_SETIMAGE; SetImage stores the pixels, and UpdateImage shows the slot that
 * ChooseButtonLook picks. The glyph display keeps its own text and a cache of scaled glyphs.
 */
#include "plugin/ui/drawn_controls_win32.h"

#include <cstring>
#include <new>

#include "plugin/ui/ui_ids.h"
#include "plugin/ui/ui_rules.h"

namespace q3t::plugin::ui {
namespace {

constexpr wchar_t kImageButtonProp[] = L"q3t.ImageButton";
constexpr wchar_t kGlyphDisplayProp[] = L"q3t.GlyphDisplay";

// Holds a copy of the bitmap's bits rather than its handle, so the sender may delete or repaint
// its bitmap as soon as the message returns.
struct ImageSlot {
  BITMAP info;
  uint8_t* pixels;  // owned; null = empty slot
};

struct ImageButton {
  WNDPROC previous;
  HWND window;
  bool hover;
  bool busy;
  bool alternate;
  ImageSlot slots[kImageSlots];
  // Owned, and made from slot currentSlot; the two change together.
  HBITMAP current;
  int currentSlot;  // -1: none
};

// Bit s stands for slot s: with slots 0 and 2 filled the mask is 1 + 4 = 5.
uint32_t FilledSlots(const ImageButton& b) {
  uint32_t mask = 0;
  for (uint32_t s = 0; s < kImageSlots; ++s)
    if (b.slots[s].pixels != nullptr) mask |= 1u << s;
  return mask;
}

// Builds a new bitmap that the caller owns; null for an empty slot or when creation fails.
HBITMAP MakeSlotBitmap(const ImageSlot& slot) {
  if (slot.pixels == nullptr) return nullptr;
  BITMAP info = slot.info;
  info.bmBits = nullptr;
  HBITMAP bitmap = CreateBitmapIndirect(&info);
  if (bitmap == nullptr) return nullptr;
  const LONG bytes = info.bmPlanes * info.bmWidthBytes * info.bmHeight;
  SetBitmapBits(bitmap, static_cast<DWORD>(bytes), slot.pixels);
  return bitmap;
}

void UpdateImage(ImageButton& b) {
  // Messages sent back to the window during the work below can lead here again; the nested call
  // returns without touching the half-changed image.
  if (b.busy) return;
  b.busy = true;
  const LONG style = GetWindowLongW(b.window, GWL_STYLE);
  // Asks the original procedure directly, which holds the real checked and pushed state.
  const LRESULT state = CallWindowProcW(b.previous, b.window, BM_GETSTATE, 0, 0);
  const ButtonLook look = ChooseButtonLook(static_cast<uint32_t>(style), (state & BST_CHECKED) != 0,
                                           (state & BST_PUSHED) != 0, b.hover, b.alternate, FilledSlots(b));
  // An unchanged slot costs nothing here. SetImage therefore resets currentSlot to -1 when it
  // replaces the slot on show, or the new picture would not appear.
  if (look.drawn && static_cast<int>(look.slot) != b.currentSlot) {
    HBITMAP bitmap = MakeSlotBitmap(b.slots[look.slot]);
    if (look.addBitmap && (style & BS_BITMAP) == 0) SetWindowLongW(b.window, GWL_STYLE, style | BS_BITMAP);
    CallWindowProcW(b.previous, b.window, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    // Deleted only after the button has received its successor, so it does not refer to a dead
    // bitmap.
    if (b.current != nullptr) DeleteObject(b.current);
    b.current = bitmap;
    b.currentSlot = static_cast<int>(look.slot);
  }
  b.busy = false;
}

// Returns 1 when the slot was filled, or emptied by a null source, and 0 for a bad slot number or
// a failed copy. After a failed copy the slot is empty, since the old pixels are freed first.
LRESULT SetImage(ImageButton& b, WPARAM slotNumber, HBITMAP source) {
  if (slotNumber >= kImageSlots) return 0;
  const int slot = static_cast<int>(slotNumber);
  // The slot on show is about to change: take its bitmap off the button before deleting it.
  if (slot == b.currentSlot) {
    CallWindowProcW(b.previous, b.window, BM_SETIMAGE, IMAGE_BITMAP, 0);
    if (b.current != nullptr) DeleteObject(b.current);
    b.current = nullptr;
    b.currentSlot = -1;
  }
  ImageSlot& s = b.slots[slot];
  delete[] s.pixels;
  s.pixels = nullptr;
  LRESULT result = 1;
  if (source != nullptr) {
    result = 0;
    BITMAP info{};
    if (GetObjectW(source, sizeof info, &info) == static_cast<int>(sizeof info) && info.bmHeight > 0 &&
        info.bmWidthBytes > 0 && info.bmPlanes > 0) {
      // Rows are stored at their padded width: an 80 x 20 bitmap at 32 bits per pixel has 320
      // bytes per row, so 1 x 320 x 20 = 6400.
      const LONG bytes = info.bmPlanes * info.bmWidthBytes * info.bmHeight;
      auto* pixels = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
      if (pixels != nullptr && GetBitmapBits(source, bytes, pixels) == bytes) {
        info.bmBits = nullptr;
        s.info = info;
        s.pixels = pixels;
        result = 1;
      } else {
        delete[] pixels;
      }
    }
  }
  // With an image still on show, the new slot waits until a state change selects it.
  if (b.current == nullptr) UpdateImage(b);
  return result;
}

// Puts the original procedure back and removes the property before freeing anything, so no later
// message can reach `b`. The caller has to save b->previous beforehand if it still needs it.
void DestroyImageButton(ImageButton* b) {
  KillTimer(b->window, TIMER_IMAGEBUTTON_HOVER);
  SetWindowLongPtrW(b->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(b->previous));
  RemovePropW(b->window, kImageButtonProp);
  CallWindowProcW(b->previous, b->window, BM_SETIMAGE, IMAGE_BITMAP, 0);
  if (b->current != nullptr) DeleteObject(b->current);
  for (ImageSlot& s : b->slots) delete[] s.pixels;
  delete b;
}

// Reads the cursor itself because a timer message carries no position.
bool CursorInside(HWND window) {
  POINT p{};
  GetCursorPos(&p);
  ScreenToClient(window, &p);
  RECT r{};
  GetClientRect(window, &r);
  return PtInRect(&r, p) != FALSE;
}

LRESULT CALLBACK ImageButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* b = static_cast<ImageButton*>(GetPropW(window, kImageButtonProp));
  if (b == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case BM_SETCHECK:
    case BM_SETSTATE:
    case BM_SETSTYLE:
    case BM_CLICK:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: {
      // The original procedure goes first, because it changes the state that UpdateImage then
      // reads.
      const LRESULT r = CallWindowProcW(b->previous, window, message, wParam, lParam);
      // The click may have destroyed the panel and with it this button.
      if (GetPropW(window, kImageButtonProp) == b) UpdateImage(*b);
      return r;
    }
    case WM_MOUSEMOVE: {
      const LRESULT r = CallWindowProcW(b->previous, window, message, wParam, lParam);
      RECT rc{};
      GetClientRect(window, &rc);
      // While the button has the mouse captured, positions can be negative: a low word of 65531
      // must read as -5, which is outside.
      const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (!PtInRect(&rc, p)) {
        b->hover = false;
        KillTimer(window, TIMER_IMAGEBUTTON_HOVER);
        UpdateImage(*b);
      } else if (!b->hover) {
        b->hover = true;
        UpdateImage(*b);
        // Mouse moves stop arriving once the cursor has left, so a 100 ms timer watches for that
        // and ends the hover look.
        SetTimer(window, TIMER_IMAGEBUTTON_HOVER, 100, nullptr);
      }
      return r;
    }
    case WM_TIMER:
      // Other timers on this window belong to the original procedure.
      if (wParam != TIMER_IMAGEBUTTON_HOVER) break;
      if (!CursorInside(window)) {
        b->hover = false;
        KillTimer(window, TIMER_IMAGEBUTTON_HOVER);
      }
      UpdateImage(*b);
      return 0;
    case WM_IMAGEBUTTON_SETIMAGE:
      return SetImage(*b, wParam, reinterpret_cast<HBITMAP>(lParam));
    case WM_IMAGEBUTTON_ALTERNATE:
      b->alternate = wParam != 0;
      UpdateImage(*b);
      return 0;
    case WM_DESTROY: {
      // Saved because DestroyImageButton frees `b`, while the original procedure still has to see
      // this message.
      WNDPROC previous = b->previous;
      DestroyImageButton(b);
      return CallWindowProcW(previous, window, message, wParam, lParam);
    }
    default:
      break;
  }
  return CallWindowProcW(b->previous, window, message, wParam, lParam);
}

// Null when the button is missing, already subclassed or out of memory; a second call therefore
// cannot chain the procedure to itself.
ImageButton* SubclassButton(HWND button) {
  if (button == nullptr || GetPropW(button, kImageButtonProp) != nullptr) return nullptr;
  auto* b = new (std::nothrow) ImageButton{};
  if (b == nullptr) return nullptr;
  b->window = button;
  b->currentSlot = -1;
  // Attached before the procedure is swapped, because ImageButtonProc finds its data through it.
  if (!SetPropW(button, kImageButtonProp, b)) {
    delete b;
    return nullptr;
  }
  b->previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ImageButtonProc)));
  return b;
}

// Fills `bitmap` (of the button's client size) with `colour` and draws the button's text on it.
void PaintFace(HWND button, HBITMAP bitmap, const RECT& rc, COLORREF colour, COLORREF textColour, HFONT font,
               int maxChars) {
  HDC screen = GetDC(button);
  HDC dc = CreateCompatibleDC(screen);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
  wchar_t text[256] = {};
  // maxChars leaves out the terminator and may be at most 255 for this buffer; the callers pass
  // 255 and 31.
  GetWindowTextW(button, text, maxChars + 1);
  HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, textColour);
  RECT box = rc;
  DrawTextW(dc, text, -1, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  // The bitmap has to leave the DC before the caller reads its bits or deletes it.
  SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  ReleaseDC(button, screen);
}

// Null for a button without client area. The client rectangle starts at 0,0, so right and bottom
// are its size. The caller owns the bitmap.
HBITMAP ClientBitmap(HWND button, RECT& rc) {
  GetClientRect(button, &rc);
  if (rc.right <= 0 || rc.bottom <= 0) return nullptr;
  HDC screen = GetDC(button);
  // Made from the button's DC: a fresh memory DC would give a monochrome bitmap.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, rc.right, rc.bottom);
  ReleaseDC(button, screen);
  return bitmap;
}

// ---------------------------------------------------------------- glyph display
constexpr size_t kGlyphTextChars = 1024;

// The cache is indexed by the low 8 bits of a character, and its bitmaps share one size, cachedW x
// cachedH.
struct GlyphDisplay {
  HBITMAP cache[256];
  HDC memoryDc;
  int cachedW, cachedH;
  HINSTANCE module;
  int baseId;
  WNDPROC previous;
  HWND window;
  wchar_t text[kGlyphTextChars];
};

void DropGlyphs(GlyphDisplay& g) {
  for (HBITMAP& h : g.cache) {
    if (h != nullptr) DeleteObject(h);
    h = nullptr;
  }
}

void DrawGlyph(GlyphDisplay& g, HDC target, uint32_t code, int x, int y, int w, int h) {
  // Keeps the index inside the 256 cache entries; character 0x141 is drawn as 0x41.
  code &= 0xFF;
  // A resized control changes the cell size, which makes the whole cache useless.
  if (w != g.cachedW || h != g.cachedH) DropGlyphs(g);
  if (g.cache[code] == nullptr) {
    if (GlyphResourceId(code) == 0) return;  // no glyph: the cell is left as it is
    auto* loaded =
        static_cast<HBITMAP>(LoadImageW(g.module, MAKEINTRESOURCEW(g.baseId + static_cast<int>(code)),
                                        IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
    if (loaded == nullptr) return;
    BITMAP info{};
    GetObjectW(loaded, sizeof info, &info);
    HBITMAP scaled = CreateCompatibleBitmap(target, w, h);
    HDC from = CreateCompatibleDC(target);
    HDC to = CreateCompatibleDC(target);
    HGDIOBJ oldFrom = SelectObject(from, loaded);
    HGDIOBJ oldTo = SelectObject(to, scaled);
    SetStretchBltMode(to, WHITEONBLACK);  // shrinking keeps the lit pixels
    StretchBlt(to, 0, 0, w, h, from, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    DeleteObject(loaded);
    if (scaled == nullptr) return;
    // From here the cache owns the scaled copy; the loaded original is already gone.
    g.cache[code] = scaled;
    g.cachedW = w;
    g.cachedH = h;
  }
  if (g.memoryDc == nullptr) g.memoryDc = CreateCompatibleDC(target);
  if (g.memoryDc == nullptr) return;
  HGDIOBJ old = SelectObject(g.memoryDc, g.cache[code]);
  BitBlt(target, x, y, w, h, g.memoryDc, 0, 0, SRCCOPY);
  // Deselected right away, because DropGlyphs cannot delete a bitmap that is still selected into a
  // DC.
  SelectObject(g.memoryDc, old);
}

void PaintGlyphs(GlyphDisplay& g) {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run for empty text too: they validate the window, and without them
  // WM_PAINT would keep coming.
  HDC dc = BeginPaint(g.window, &ps);
  const size_t n = wcslen(g.text);
  if (dc != nullptr && n > 0) {
    RECT rc{};
    GetClientRect(g.window, &rc);
    const GlyphLayout L = ComputeGlyphLayout(rc.right, rc.bottom, n);
    auto* black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // The frame around the row of cells. In a 100 x 30 client area with left 10, textWidth 80, top
    // 5, h 20 and bottom 5, the bands are rows 0-5 and 25-30 at full width, then columns 0-10 and
    // 90-100 between them.
    const RECT bands[4] = {
        {0, 0, rc.right, L.top},
        {0, rc.bottom - L.bottom, rc.right, rc.bottom},
        {0, L.top, L.left, L.top + L.h},
        {L.left + L.textWidth, L.top, rc.right, L.top + L.h},
    };
    for (const RECT& band : bands) FillRect(dc, &band, black);
    // A control too small for its text gets cells of no size, and then only the bands are drawn.
    if (L.w > 0 && L.h > 0) {
      for (size_t k = 0; k < n; ++k)
        DrawGlyph(g, dc, static_cast<uint32_t>(g.text[k]), L.left + static_cast<int>(k) * L.w, L.top, L.w,
                  L.h);
    }
  }
  EndPaint(g.window, &ps);
}

LRESULT CALLBACK GlyphDisplayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* g = static_cast<GlyphDisplay*>(GetPropW(window, kGlyphDisplayProp));
  if (g == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      size_t n = 0;
      if (text != nullptr) {
        // Stops after 1023 characters, so the terminator fits; longer text is cut.
        while (n < kGlyphTextChars - 1 && text[n] != 0) {
          g->text[n] = text[n];
          ++n;
        }
      }
      g->text[n] = 0;
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<wchar_t*>(lParam);
      if (wParam == 0 || out == nullptr) return 0;
      size_t n = 0;
      // wParam counts the terminator: with wParam 4, "12345" is copied as "123" and 3 is returned.
      while (n + 1 < wParam && g->text[n] != 0) {
        out[n] = g->text[n];
        ++n;
      }
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(wcslen(g->text));
    case WM_PAINT:
      // The original procedure is left out here, as it would paint the control's ordinary text.
      PaintGlyphs(*g);
      return 0;
    case WM_DESTROY: {
      const LRESULT r = CallWindowProcW(g->previous, window, message, wParam, lParam);
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g->previous));
      RemovePropW(window, kGlyphDisplayProp);
      if (g->memoryDc != nullptr) DeleteDC(g->memoryDc);
      DropGlyphs(*g);
      // The original procedure is back, so this hands the text to the control itself. It reads
      // g->text and must come before the delete.
      SetWindowTextW(window, g->text);
      delete g;
      return r;
    }
    default:
      break;
  }
  return CallWindowProcW(g->previous, window, message, wParam, lParam);
}

}  // namespace

// Gives -1 both for a window that is no image button and for one that shows no image yet.
int ImageButtonCurrentSlot(HWND button) noexcept {
  auto* b = static_cast<ImageButton*>(GetPropW(button, kImageButtonProp));
  return b != nullptr ? b->currentSlot : -1;
}

// The button must be subclassed already, or nothing handles the message. The caption becomes part
// of the picture, so a changed caption shows only after painting again.
bool PaintColourImage(HWND button, uint32_t slot, COLORREF colour) noexcept {
  RECT rc{};
  HBITMAP bitmap = ClientBitmap(button, rc);
  if (bitmap == nullptr) return false;
  auto font = reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0));
  PaintFace(button, bitmap, rc, colour, GetSysColor(COLOR_BTNTEXT), font, 255);
  const bool ok = SendMessageW(button, WM_IMAGEBUTTON_SETIMAGE, slot, reinterpret_cast<LPARAM>(bitmap)) == 1;
  DeleteObject(bitmap);
  return ok;
}

bool MakeColourButton(HWND button, COLORREF colour) noexcept {
  if (SubclassButton(button) == nullptr) return false;
  PaintColourImage(button, kSlotNormal, colour);
  return true;
}

bool MakeBusButtons(HWND dialog) noexcept {
  auto font = reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_BUS_FIRST, WM_GETFONT, 0, 0));
  HFONT bold = nullptr;
  LOGFONTW lf{};
  if (font != nullptr && GetObjectW(font, sizeof lf, &lf) == static_cast<int>(sizeof lf)) {
    // One bold copy of the first bus button's font serves the whole row of buttons; without it the
    // bold rows use the normal font.
    lf.lfWeight = FW_BOLD;
    bold = CreateFontIndirectW(&lf);
  }
  for (uint32_t i = 0; i < kBusButtonCount; ++i) {
    HWND button = GetDlgItem(dialog, IDC_BUS_FIRST + static_cast<int>(i));
    // A missing or already subclassed button is skipped and the rest are still made.
    if (SubclassButton(button) == nullptr) continue;
    RECT rc{};
    HBITMAP bitmap = ClientBitmap(button, rc);
    if (bitmap == nullptr) continue;
    for (const BusImageRow& row : kBusRows) {
      const Rgb c = RowColour(kBusBaseColours[i], row.offset, row.factor);
      // The same bitmap is painted over for each row; this works because SendMessageW returns
      // after SetImage has copied the pixels.
      PaintFace(button, bitmap, rc, RGB(c.r, c.g, c.b), RGB(0, 0, 0),
                row.bold && bold != nullptr ? bold : font, 31);
      SendMessageW(button, WM_IMAGEBUTTON_SETIMAGE, row.slot, reinterpret_cast<LPARAM>(bitmap));
    }
    DeleteObject(bitmap);
  }
  // Only the bold copy is deleted; `font` was merely queried and still belongs to the dialog.
  if (bold != nullptr) DeleteObject(bold);
  return true;
}

bool AttachGlyphDisplay(HWND control, HINSTANCE module) noexcept {
  if (control == nullptr || GetPropW(control, kGlyphDisplayProp) != nullptr) return false;
  auto* g = new (std::nothrow) GlyphDisplay{};
  if (g == nullptr) return false;
  g->module = module;
  g->baseId = kGlyphBaseId;
  g->window = control;
  // Read while the original procedure still answers; after the swap WM_GETTEXT is served from
  // g->text.
  GetWindowTextW(control, g->text, static_cast<int>(kGlyphTextChars));
  if (!SetPropW(control, kGlyphDisplayProp, g)) {
    delete g;
    return false;
  }
  g->previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&GlyphDisplayProc)));
  return true;
}

}  // namespace q3t::plugin::ui
