// What the plug-in face's Wine tests share: q3tVst.dll loaded into a small VST host window, its
// link block mapped, the panel opened as a host opens it, bounded message pumping, and the pixels
// of a window as the screen shows them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/linkblock.h"
#include "interfaces/vst2/aeffect.h"

namespace q3t::plugin::test {

struct Loaded {
  HMODULE plugin = nullptr;
  vst2::EntryProc entry = nullptr;
  LINKBLOCK* block = nullptr;
};
// Loads the module once (it pins itself) and maps the link block of this program's generation.
Loaded& LoadPlugin();

vst2::AEffect* NewEffect();
void CloseEffect(vst2::AEffect* e);
uint16_t Param(vst2::AEffect* e, int32_t index);
void SetParam(vst2::AEffect* e, int32_t index, uint16_t n);
void SetPath(vst2::AEffect* e, const std::wstring& path);
std::wstring PathOf(vst2::AEffect* e);

// A top-level window the size the effect asks for, with its panel open inside. Posting
// kHostCloseEditor to the host window makes it close the panel (the host's effEditClose).
constexpr UINT kHostCloseEditor = WM_APP + 7;
struct HostWindow {
  HWND window = nullptr;
  vst2::AEffect* effect = nullptr;
  HWND panel = nullptr;
  HostWindow(vst2::AEffect* e, int x = 0, int y = 0);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  bool Open();
  void Close();
  HWND Item(int id) const { return GetDlgItem(panel, id); }
};

// Serves messages for `ms` milliseconds, or until `done` answers true (checked after each round).
bool PumpFor(DWORD ms, const std::function<bool()>& done = nullptr);

std::wstring TextOf(HWND window);

// The pixels of a window's client area as drawn on the screen (the window must be visible).
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row 0 at the top
  uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
  bool SaveBmp(const std::wstring& path) const;
};
Pixels Capture(HWND window);
// The pixels of a bitmap handle.
Pixels BitmapPixels(HBITMAP bitmap);

// Bytes in use in every heap of the process, and the process's handle and GDI object counts (or
// the highest slot a fresh run of probe objects gets, where Wine keeps no count).
SIZE_T HeapBytesInUse();
DWORD KernelHandles();
DWORD GdiObjects();
DWORD UserObjects();

}  // namespace q3t::plugin::test
