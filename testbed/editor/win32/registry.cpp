/*
 * Reads and writes the editor's settings and install paths as text values in the registry. The
 * generation number is put into a key format to pick the key, and the calls then go through
 * ReadText or WriteText. User settings and the recent folder live under HKCU, while the root and
 * plug-in folders live under HKLM, where writing normally needs elevated rights. Settings are
 * parsed strictly, so damaged text leaves the defaults in EditorSettings untouched.
 */
#include "testbed/editor/win32/registry.h"

#include <windows.h>

#include <cwchar>

#include "interfaces/vocaloid/editor_surface.h"
#include "testbed/editor/win32/log.h"

namespace q3t::testbed {
namespace {

std::wstring Format(const wchar_t* format, unsigned generation) {
  wchar_t text[128];
  std::swprintf(text, 128, format, generation);
  return text;
}

std::wstring UserKey(unsigned generation, const wchar_t* subkey) {
  return Format(editor::kUserKeyFormat, generation) + L"\\" + subkey;
}

bool ReadText(HKEY root, const std::wstring& key, const wchar_t* value, std::wstring& out) {
  wchar_t buffer[520] = {};
  // One wchar_t of the zeroed buffer is held back, so up to 519 characters including the
  // terminator fit. A longer value, a missing one or one that is not REG_SZ makes the call fail,
  // and out keeps its old content.
  DWORD bytes = sizeof buffer - sizeof(wchar_t);
  LSTATUS st = RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &bytes);
  if (st != ERROR_SUCCESS) return false;
  out = buffer;
  return true;
}

bool WriteText(HKEY root, const std::wstring& key, const wchar_t* value, const std::wstring& text) {
  HKEY h = nullptr;
  LSTATUS st = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr);
  if (st != ERROR_SUCCESS) {
    Log(L"RegCreateKeyEx %ls failed: %ld", key.c_str(), static_cast<long>(st));
    return false;
  }
  // The size is in bytes and must include the terminating null: "200" is stored as (3 + 1) * 2 = 8
  // bytes.
  st = RegSetValueExW(h, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  if (st != ERROR_SUCCESS) {
    Log(L"RegSetValueEx %ls\\%ls failed: %ld", key.c_str(), value, static_cast<long>(st));
    return false;
  }
  return true;
}

// Accepts plain digits and nothing else; a sign, a space or empty text gives the fallback. The
// limit of nine digits keeps the largest result, 999999999, inside an int, so the loop cannot
// overflow.
int ParseDecimal(const std::wstring& text, int fallback) {
  if (text.empty() || text.size() > 9) return fallback;
  int v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return fallback;
    v = v * 10 + (c - L'0');
  }
  return v;
}

}  // namespace

EditorSettings ReadEditorSettings(unsigned generation) {
  EditorSettings s;
  std::wstring text;
  if (ReadText(HKEY_CURRENT_USER, UserKey(generation, editor::kSynthesisSubkey), editor::kSampleRateValue,
               text)) {
    // The fallback 0 lies outside the accepted range, so unparsable text and absurd rates are both
    // dropped by the same test.
    int rate = ParseDecimal(text, 0);
    if (rate >= 8000 && rate <= 192000) s.sampleRate = rate;
  }
  if (ReadText(HKEY_CURRENT_USER, UserKey(generation, editor::kSystemSubkey), editor::kPlayWaitValue, text)) {
    // Zero is a valid wait, so the fallback here has to be negative.
    int wait = ParseDecimal(text, -1);
    if (wait >= 0) s.playWait = wait;
  }
  return s;
}

bool WriteSampleRate(unsigned generation, int rate) {
  return WriteText(HKEY_CURRENT_USER, UserKey(generation, editor::kSynthesisSubkey), editor::kSampleRateValue,
                   std::to_wstring(rate));
}

bool WritePlayWait(unsigned generation, int ms) {
  return WriteText(HKEY_CURRENT_USER, UserKey(generation, editor::kSystemSubkey), editor::kPlayWaitValue,
                   std::to_wstring(ms));
}

bool WriteRecentFolder(unsigned generation, const std::wstring& folder) {
  return WriteText(HKEY_CURRENT_USER, UserKey(generation, editor::kRecentDirSubkey), editor::kRecentFileValue,
                   folder);
}

std::wstring ReadRootFolder(unsigned generation) {
  std::wstring text;
  if (!ReadText(HKEY_LOCAL_MACHINE, Format(editor::kCommonKeyFormat, generation), editor::kRootPathValue,
                text))
    return {};
  return text;
}

std::wstring ReadPluginFolder(unsigned generation) {
  std::wstring text;
  if (!ReadText(HKEY_LOCAL_MACHINE, Format(editor::kVstPluginsKeyFormat, generation),
                editor::kVstPluginsPathValue, text))
    return {};
  return text;
}

bool RegisterEditor(unsigned generation, const std::wstring& rootFolder, const std::wstring& pluginFolder) {
  bool ok = WriteText(HKEY_LOCAL_MACHINE, Format(editor::kCommonKeyFormat, generation),
                      editor::kRootPathValue, rootFolder);
  // WriteText stands to the left of && so that the second value is written even when the first
  // failed; the result is true when both succeeded.
  ok = WriteText(HKEY_LOCAL_MACHINE, Format(editor::kVstPluginsKeyFormat, generation),
                 editor::kVstPluginsPathValue, pluginFolder) &&
       ok;
  return ok;
}

}  // namespace q3t::testbed
