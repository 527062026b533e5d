/*
 * Hosts a plug-in's own editor in a tool window and can save a picture of it as a BMP file.
 * OpenPluginWindow asks the effect for its size, creates the window, stores a pointer to the
 * PluginWindow in it and lets the effect open its editor; from then on a timer sends the effect
 * idle calls. The editorOpen flag tells Proc and ClosePluginWindow whether the effect's editor
 * still has to be closed. Editor::ShowPluginWindows opens the requested windows and keeps them in
 * the editor's list.
 */
#include "testbed/editor/win32/plugin_window.h"

#include <vector>

#include "testbed/editor/win32/editor.h"
#include "testbed/editor/win32/log.h"

namespace q3t::testbed {
namespace {

// The editor-window part of the VST 2 interface, from its binary facts.
constexpr int32_t kEditGetRect = 13;
constexpr int32_t kEditOpen = 14;
constexpr int32_t kEditClose = 15;
constexpr int32_t kEditIdle = 19;
constexpr int32_t kFlagHasEditor = 1;
struct EditorRect {
  int16_t top, left, bottom, right;
};
// The effect hands back a pointer to its own rectangle, so these four 16-bit fields must match its
// binary layout without padding.
static_assert(sizeof(EditorRect) == 8);

constexpr wchar_t kClass[] = L"Q3tSimulatedPluginWindow";
constexpr UINT_PTR kIdleTimer = 1;
constexpr UINT kIdleMs = 50;

}  // namespace

namespace {

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<PluginWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_TIMER:
      if (wParam == kIdleTimer && self != nullptr && self->editorOpen)
        self->effect->dispatcher(self->effect, kEditIdle, 0, 0, nullptr, 0.0f);
      return 0;
    case WM_CLOSE:
      // The user closes the plug-in's window: the host closes the editor first.
      if (self != nullptr && self->editorOpen) {
        self->effect->dispatcher(self->effect, kEditClose, 0, 0, nullptr, 0.0f);
        self->editorOpen = false;
      }
      // Hidden, not destroyed: the handle stays valid for ClosePluginWindow, which destroys it.
      // The timer keeps running, but with editorOpen false it makes no idle calls.
      ShowWindow(window, SW_HIDE);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

bool RegisterOnce(HINSTANCE instance) {
  WNDCLASSW existing{};
  if (GetClassInfoW(instance, kClass, &existing)) return true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClass;
  return RegisterClassW(&wc) != 0;
}

}  // namespace

std::unique_ptr<PluginWindow> OpenPluginWindow(HINSTANCE instance, HWND owner, vst::AEffect* effect,
                                               const std::wstring& title, int x, int y, std::wstring& error) {
  if (effect == nullptr || (effect->flags & kFlagHasEditor) == 0) {
    error = L"the effect has no editor";
    return nullptr;
  }
  EditorRect* rect = nullptr;
  int width = 400, height = 300;
  // The 400 by 300 default stays if the effect gives no rectangle or an empty one.
  if (effect->dispatcher(effect, kEditGetRect, 0, 0, &rect, 0.0f) != 0 && rect != nullptr &&
      rect->right > rect->left && rect->bottom > rect->top) {
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
  }
  if (!RegisterOnce(instance)) {
    error = L"window class not registered";
    return nullptr;
  }
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_POPUP;
  RECT frame{0, 0, width, height};
  // The effect's size is used for the client area, so the outer size is grown here by the caption
  // and borders.
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_TOOLWINDOW);
  auto out = std::make_unique<PluginWindow>();
  out->effect = effect;
  out->window =
      CreateWindowExW(WS_EX_TOOLWINDOW, kClass, title.c_str(), style, x, y, frame.right - frame.left,
                      frame.bottom - frame.top, owner, nullptr, instance, nullptr);
  if (out->window == nullptr) {
    error = L"window not created: " + std::to_wstring(GetLastError());
    return nullptr;
  }
  // The stored pointer stays valid when the unique_ptr is moved, because the object itself keeps
  // its heap address.
  SetWindowLongPtrW(out->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(out.get()));
  if (effect->dispatcher(effect, kEditOpen, 0, 0, out->window, 0.0f) == 0) {
    error = L"effEditOpen refused";
    DestroyWindow(out->window);
    return nullptr;
  }
  out->editorOpen = true;
  ShowWindow(out->window, SW_SHOWNOACTIVATE);
  UpdateWindow(out->window);
  SetTimer(out->window, kIdleTimer, kIdleMs, nullptr);
  return out;
}

void ClosePluginWindow(std::unique_ptr<PluginWindow>& window) {
  if (window == nullptr) return;
  KillTimer(window->window, kIdleTimer);
  // The effect closes its editor while the parent window still exists; the call is skipped if
  // WM_CLOSE has made it already.
  if (window->editorOpen) window->effect->dispatcher(window->effect, kEditClose, 0, 0, nullptr, 0.0f);
  window->editorOpen = false;
  SetWindowLongPtrW(window->window, GWLP_USERDATA, 0);
  DestroyWindow(window->window);
  window.reset();
}

bool SavePluginWindowShot(const PluginWindow& w, const std::wstring& path) {
  RECT r{};
  GetClientRect(w.window, &r);
  const int width = r.right, height = r.bottom;
  if (width <= 0 || height <= 0) return false;
  RedrawWindow(w.window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC screen = GetDC(w.window);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(dc, bitmap);
  BitBlt(dc, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  // GetDIBits needs the bitmap not to be selected into a device context.
  SelectObject(dc, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;  // bottom-up, as BMP files are
  info.biPlanes = 1;
  info.biBitCount = 24;
  // BMP rows are padded to a multiple of four bytes: a width of 401 needs 1203 bytes, and (1203 +
  // 3) & ~3 gives 1204.
  const DWORD rowBytes = static_cast<DWORD>((width * 3 + 3) & ~3);
  std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * height);
  GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(w.window, screen);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // The file header's 14 bytes and the info header's 40 put the pixels at offset 54; a 24-bit
  // image needs no colour table between them.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  HANDLE f =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    Log(L"cannot create %ls: %lu", path.c_str(), GetLastError());
    return false;
  }
  DWORD put = 0;
  const bool ok = WriteFile(f, &file, sizeof file, &put, nullptr) &&
                  WriteFile(f, &info, sizeof info, &put, nullptr) &&
                  WriteFile(f, pixels.data(), static_cast<DWORD>(pixels.size()), &put, nullptr);
  CloseHandle(f);
  return ok;
}

// Takes instance numbers counted from 1, so 1 means effects_[0]. A number out of range or a window
// that does not open is noted in failures_ and makes the result false, but the remaining numbers
// are still tried.
bool Editor::ShowPluginWindows() {
  bool ok = true;
  int y = 40;
  for (int n : options_.showEditors) {
    if (n < 1 || static_cast<size_t>(n) > effects_.size()) {
      failures_.push_back(L"show-editor " + std::to_wstring(n) + L": no such instance");
      ok = false;
      continue;
    }
    std::wstring error;
    const std::wstring title = L"Track " + std::to_wstring(effects_[static_cast<size_t>(n) - 1]->target) +
                               L" - effect " + std::to_wstring(n);
    auto window = OpenPluginWindow(instance_, windows_.frame, effects_[static_cast<size_t>(n) - 1]->effect,
                                   title, 40, y, error);
    if (window == nullptr) {
      failures_.push_back(L"show-editor " + std::to_wstring(n) + L": " + error);
      ok = false;
      continue;
    }
    RECT r{};
    GetWindowRect(window->window, &r);
    // Stacks the windows downwards with a gap of 8 pixels: a lower edge at 370 puts the next
    // window at 378. One that failed to open takes no room.
    y = r.bottom + 8;
    pluginWindows_.push_back(std::move(window));
  }
  return ok;
}

}  // namespace q3t::testbed
