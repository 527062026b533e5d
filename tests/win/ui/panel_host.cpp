#include "panel_host.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/link_names.h"
#include "plugin/base/effect.h"
#include "tests/win/leak_probe.h"

namespace q3t::plugin::test {
namespace {

// The plug-in gets a version number, 2400 for VST 2.4, and 0 for every other request.
intptr_t Q3T_CDECL Host(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

// Keeps the trailing backslash, so a file name can be appended directly.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// The generation this program's name gives the plug-in (vocaloid<g>...exe).
std::wstring Generation() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  name = name.substr(name.find_last_of(L'\\') + 1);
  std::wstring digits;
  // Index 8 is the first character after "vocaloid". A name such as vocaloid5x.exe gives "5"; a
  // shorter name, or one without a digit there, gives an empty string.
  for (size_t i = 8; i < name.size() && iswdigit(name[i]); ++i) digits += name[i];
  return digits;
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kHostCloseEditor) {
    // The pointer is stored only after CreateWindowExW has returned, so it is still null during
    // creation.
    auto* host = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (host != nullptr) host->Close();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t kHostClass[] = L"Q3tPanelTestHost";

}  // namespace

// The record is kept once the module has loaded; after a failed load the next call tries again. If
// the entry point or the link block is missing, that field stays null and callers have to check
// it.
Loaded& LoadPlugin() {
  static Loaded loaded;
  if (loaded.plugin != nullptr) return loaded;
  loaded.plugin = LoadLibraryW((ProgramFolder() + L"q3tVst.dll").c_str());
  if (loaded.plugin == nullptr) return loaded;
  loaded.entry = reinterpret_cast<vst2::EntryProc>(
      reinterpret_cast<void*>(GetProcAddress(loaded.plugin, "VSTPluginMain")));
  const std::wstring name = std::wstring(kLinkBlockBaseName) + Generation();
  // This opens an existing mapping and does not create one, so it comes after the module has been
  // loaded.
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (mapping != nullptr)
    loaded.block = static_cast<LINKBLOCK*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kLinkBlockSize));
  WNDCLASSW wc{};
  wc.lpfnWndProc = HostProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  wc.lpszClassName = kHostClass;
  RegisterClassW(&wc);
  return loaded;
}

vst2::AEffect* NewEffect() {
  Loaded& l = LoadPlugin();
  if (l.entry == nullptr) return nullptr;
  vst2::AEffect* e = l.entry(Host);
  if (e != nullptr) e->dispatcher(e, vst2::effOpen, 0, 0, nullptr, 0.0f);
  return e;
}

// The effect must not be used after this call.
void CloseEffect(vst2::AEffect* e) { e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f); }

// A 16-bit number n travels as n / 65536, which a float holds exactly: 65 goes out as 65 / 65536
// and comes back as 65. A value of 1.0 would wrap to 0.
uint16_t Param(vst2::AEffect* e, int32_t index) {
  return static_cast<uint16_t>(static_cast<uint32_t>(std::lround(e->getParameter(e, index) * 65536.0f)));
}
void SetParam(vst2::AEffect* e, int32_t index, uint16_t n) { e->setParameter(e, index, n / 65536.0f); }

// All 260 units are written, with zeros after the text, so nothing of a longer earlier path
// remains. Characters past the 260th are dropped.
void SetPath(vst2::AEffect* e, const std::wstring& path) {
  for (int32_t i = 0; i < 260; ++i)
    SetParam(e, kParamPathFirst + i, i < static_cast<int32_t>(path.size()) ? path[i] : 0);
}

std::wstring PathOf(vst2::AEffect* e) {
  std::wstring path;
  for (int32_t i = 0; i < 260; ++i) {
    const uint16_t unit = Param(e, kParamPathFirst + i);
    if (unit == 0) break;
    path.push_back(static_cast<wchar_t>(unit));
  }
  return path;
}

HostWindow::HostWindow(vst2::AEffect* e, int x, int y) : effect(e) {
  vst2::ERect* rect = nullptr;
  // This size is used when the effect reports no rectangle.
  int w = 400, h = 300;
  if (e->dispatcher(e, vst2::effEditGetRect, 0, 0, &rect, 0.0f) == 1 && rect != nullptr) {
    w = rect->right - rect->left;
    h = rect->bottom - rect->top;
  }
  // The effect's size is meant for the client area, so the border is added around it. The left and
  // top edges become negative, which is why the width is right minus left.
  RECT r{0, 0, w, h};
  AdjustWindowRectEx(&r, WS_POPUP | WS_BORDER, FALSE, 0);
  window =
      CreateWindowExW(0, kHostClass, L"panel host", WS_POPUP | WS_BORDER | WS_VISIBLE, x, y, r.right - r.left,
                      r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The window keeps the address of this object, so the object must stay where it is; copying is
  // deleted in the header.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// The panel is closed while its parent still exists, since DestroyWindow would otherwise take the
// child away while the plug-in's editor is open.
HostWindow::~HostWindow() {
  Close();
  DestroyWindow(window);
}

bool HostWindow::Open() {
  if (effect->dispatcher(effect, vst2::effEditOpen, 0, 0, window, 0.0f) != 1) return false;
  // The effect does not hand back its window, so the panel is taken to be the host's first child.
  panel = GetWindow(window, GW_CHILD);
  UpdateWindow(window);
  return panel != nullptr;
}

void HostWindow::Close() {
  // Makes a second call harmless: after a close by message, the destructor does not send
  // effEditClose again.
  if (panel == nullptr) return;
  effect->dispatcher(effect, vst2::effEditClose, 0, 0, nullptr, 0.0f);
  panel = nullptr;
}

// Empties the queue before each check, so even 0 ms serves what is waiting. Without `done`
// reaching the time limit is a success; with it, the condition is asked a last time. The unsigned
// subtraction stays right when the tick count wraps.
bool PumpFor(DWORD ms, const std::function<bool()>& done) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done && done()) return true;
    if (GetTickCount() - start >= ms) return done ? done() : true;
    // Wakes for new messages, or after 10 ms so that a condition which changes without a message
    // is still noticed.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

std::wstring TextOf(HWND window) {
  wchar_t text[1100] = {};
  GetWindowTextW(window, text, 1100);
  return text;
}

Pixels BitmapPixels(HBITMAP bitmap) {
  Pixels p;
  BITMAP info{};
  // A null or invalid handle gives an empty result of 0 by 0.
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0) return p;
  p.width = info.bmWidth;
  p.height = info.bmHeight;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.width;
  // A negative height asks for the top row first, which is the order At expects.
  bi.bmiHeader.biHeight = -p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  p.rgb.resize(static_cast<size_t>(p.width) * p.height);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, bitmap, 0, p.height, p.rgb.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // The top byte carries no colour and may hold anything, so it is cleared to make pixels
  // comparable.
  for (uint32_t& v : p.rgb) v &= 0xFFFFFF;
  return p;
}

Pixels Capture(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  HDC source = GetDC(window);
  HDC dc = CreateCompatibleDC(source);
  // Made from the window's DC: a new memory DC is monochrome, and so would be a bitmap made to
  // match it.
  HBITMAP bitmap = CreateCompatibleBitmap(source, r.right, r.bottom);
  HGDIOBJ old = SelectObject(dc, bitmap);
  BitBlt(dc, 0, 0, r.right, r.bottom, source, 0, 0, SRCCOPY);
  // GetDIBits needs a bitmap that is not selected into a DC, so it is taken out before
  // BitmapPixels reads it.
  SelectObject(dc, old);
  DeleteDC(dc);
  ReleaseDC(window, source);
  Pixels p = BitmapPixels(bitmap);
  DeleteObject(bitmap);
  return p;
}

bool Pixels::SaveBmp(const std::wstring& path) const {
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = -height;
  info.biPlanes = 1;
  info.biBitCount = 32;
  const DWORD bytes = static_cast<DWORD>(rgb.size() * 4);
  file.bfType = 0x4D42;
  // At 32 bits there is no colour table, so the pixels follow the headers directly, at 14 + 40 =
  // 54.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + bytes;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  // Stops at the first write that fails; the incomplete file then stays on disk.
  bool ok = WriteFile(f, &file, sizeof file, &put, nullptr) &&
            WriteFile(f, &info, sizeof info, &put, nullptr) && WriteFile(f, rgb.data(), bytes, &put, nullptr);
  CloseHandle(f);
  return ok;
}

SIZE_T HeapBytesInUse() { return q3t::test::HeapBytesInUse(); }
DWORD KernelHandles() { return q3t::test::KernelHandles(); }

// If the system reports no count, 4096 brushes are created and the highest slot number, the low 16
// bits of a handle, is returned. Objects left behind occupy slots and can push it up. The result
// is useful only when compared with another call, not as a count.
DWORD GdiObjects() {
  const DWORD count = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (count > 0) return count;
  constexpr int kProbe = 4096;
  static HGDIOBJ probe[kProbe];
  DWORD highest = 0;
  for (HGDIOBJ& h : probe) {
    h = CreateSolidBrush(RGB(1, 2, 3));
    const DWORD index = static_cast<DWORD>(reinterpret_cast<uintptr_t>(h) & 0xFFFF);
    if (index > highest) highest = index;
  }
  for (HGDIOBJ h : probe) DeleteObject(h);
  return highest;
}

BOOL CALLBACK CountChild(HWND, LPARAM p) {
  ++*reinterpret_cast<DWORD*>(p);
  return TRUE;
}
BOOL CALLBACK CountTopLevel(HWND w, LPARAM p) {
  ++*reinterpret_cast<DWORD*>(p);
  // EnumChildWindows also visits grandchildren and deeper, so CountChild does not recurse.
  EnumChildWindows(w, &CountChild, p);
  return TRUE;
}

DWORD UserObjects() {
  const DWORD count = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  if (count > 0) return count;
  // Windows of this thread (top-level and their descendants) stand in for the user objects.
  DWORD windows = 0;
  EnumThreadWindows(GetCurrentThreadId(), &CountTopLevel, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

}  // namespace q3t::plugin::test
