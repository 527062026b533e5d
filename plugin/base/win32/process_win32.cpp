#include "plugin/base/win32/process_win32.h"

#include <cstring>

namespace q3t::plugin {
namespace {

constexpr DWORD kVersionSignature = 0xFEEF04BD;

CRITICAL_SECTION g_editorPosLock;
CRITICAL_SECTION g_waveOutLock;
bool g_waveOutLockMade = false;

}  // namespace

CRITICAL_SECTION* EditorPositionLock() noexcept {
  return ThePluginState().bInitialised ? &g_editorPosLock : nullptr;
}
CRITICAL_SECTION* WaveOutLock() noexcept { return g_waveOutLockMade ? &g_waveOutLock : nullptr; }

void MakeEditorPositionLock() noexcept { InitializeCriticalSection(&g_editorPosLock); }
void DeleteEditorPositionLock() noexcept {
  if (ThePluginState().bInitialised) DeleteCriticalSection(&g_editorPosLock);
}

void MakeWaveOutLock() noexcept {
  InitializeCriticalSection(&g_waveOutLock);
  g_waveOutLockMade = true;
}
void DeleteWaveOutLock() noexcept {
  if (!g_waveOutLockMade) return;
  g_waveOutLockMade = false;
  DeleteCriticalSection(&g_waveOutLock);
}

bool ReadProductVersion(HMODULE module, ProductVersion& out) noexcept {
  out = ProductVersion{0, 0, 0, 0};
  HRSRC info =
      FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (info == nullptr) return false;
  const DWORD size = SizeofResource(module, info);
  HGLOBAL loaded = LoadResource(module, info);
  const auto* bytes = loaded != nullptr ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  // VS_VERSIONINFO: three words, the key "VS_VERSION_INFO" with its zero, padding to 4 bytes, then
  // the fixed block.
  constexpr DWORD kFixedOffset = 40;
  if (bytes == nullptr || size < kFixedOffset + sizeof(VS_FIXEDFILEINFO)) return false;
  uint16_t valueLength = 0;
  std::memcpy(&valueLength, bytes + 2, sizeof valueLength);
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, bytes + kFixedOffset, sizeof fixed);
  if (valueLength < sizeof fixed || fixed.dwSignature != kVersionSignature) return false;
  out.major = HIWORD(fixed.dwProductVersionMS);
  out.minor = LOWORD(fixed.dwProductVersionMS);
  out.build = HIWORD(fixed.dwProductVersionLS);
  out.revision = LOWORD(fixed.dwProductVersionLS);
  return true;
}

bool LoadPluginMessage(HINSTANCE module, uint32_t id, wchar_t (&caption)[kCaptionChars],
                       wchar_t (&text)[kMessageChars]) noexcept {
  caption[0] = 0;
  text[0] = 0;
  LoadStringW(module, kStrCaption, caption, static_cast<int>(kCaptionChars));
  return LoadStringW(module, id, text, static_cast<int>(kMessageChars)) > 0;
}

void ShowPluginMessage(uint32_t id, uint32_t flags) noexcept {
  wchar_t caption[kCaptionChars];
  wchar_t text[kMessageChars];
  LoadPluginMessage(static_cast<HINSTANCE>(ThePluginState().hModule), id, caption, text);
  MessageBoxW(nullptr, text, caption, flags);
}

}  // namespace q3t::plugin
