#include "plugin/ui/user_guide_win32.h"

#include <shellapi.h>

#include <cwchar>

#include "common/install_names.h"
#include "interfaces/rewire/rewire_device.h"
#include "plugin/base/resource.h"
#include "plugin/ui/ui_rules.h"

namespace q3t::plugin::ui {

bool FindUserGuideBeside(HKEY key, const wchar_t* deviceSubkey, wchar_t (&out)[260]) noexcept {
  out[0] = 0;
  HKEY k = nullptr;
  if (RegOpenKeyExW(key, deviceSubkey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS)
    return false;
  wchar_t module[260] = {};
  DWORD bytes = sizeof module - sizeof(wchar_t);  // room for a terminator the value may lack
  DWORD type = 0;
  const LONG rc =
      RegQueryValueExW(k, rw::kDevicePathValue, nullptr, &type, reinterpret_cast<BYTE*>(module), &bytes);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  if (!FileBesideModule(module, bytes / sizeof(wchar_t), install::kUserGuide, out)) return false;
  const DWORD attributes = GetFileAttributesW(out);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool FindInstalledUserGuide(uint32_t generation, wchar_t (&out)[260]) noexcept {
  wchar_t device[64];
  std::swprintf(device, 64, install::kReWireDeviceSubkeyFormat, static_cast<unsigned>(generation));
  wchar_t subkey[160];
  std::swprintf(subkey, 160, L"%ls\\%ls", rw::kRegistryRoot, device);
  return FindUserGuideBeside(HKEY_LOCAL_MACHINE, subkey, out);
}

void OpenInstalledUserGuide(HWND owner, uint32_t generation, HINSTANCE strings) noexcept {
  wchar_t guide[260];
  if (FindInstalledUserGuide(generation, guide)) {
    // The null verb selects the default action of the file's type.
    ShellExecuteW(owner, nullptr, guide, nullptr, nullptr, SW_SHOWNORMAL);
    return;
  }
  wchar_t text[256] = {};
  wchar_t caption[64] = {};
  // LoadStringW returns 0 for a missing string, so the built-in English text keeps the box from
  // being empty.
  if (LoadStringW(strings, IDS_GUIDE_MISSING, text, 256) <= 0)
    lstrcpynW(text, L"The user guide is not installed. Run Setup.exe to install it.", 256);
  if (LoadStringW(strings, IDS_CAPTION, caption, 64) <= 0)
    lstrcpynW(caption, L"Q3Tavo ReWire Synchronizer", 64);
  MessageBoxW(owner, text, caption, MB_OK | MB_ICONINFORMATION);
}

}  // namespace q3t::plugin::ui
