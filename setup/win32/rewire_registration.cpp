/*
 * Copies the ReWire device modules into the product folder, records their paths in the registry
 * and takes both away again. RegisterReWireDevices handles one generation in one bitness per call,
 * while ClearReWireDevices walks all generations and, on 64-bit Windows, both registry views.
 * Bitness, install location and registry view belong together: ClearView derives the location from
 * the bitness, so registration has to be called with the matching set. UpdateSonarReWireCopies is
 * separate from this and puts ReWire.dll into the SONAR folders it finds in the registry, or
 * removes it from them.
 */
#include "setup/win32/rewire_registration.h"

#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "interfaces/rewire/rewire_device.h"
#include "setup/core/install_paths.h"
#include "setup/core/setup_names.h"
#include "setup/core/setup_rules.h"
#include "setup/res/resource.h"
#include "setup/win32/setup_system.h"

namespace q3t::setup {

namespace {

constexpr REGSAM kDeviceKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F

bool WriteDevicePath(const std::wstring& subkey, REGSAM view, const wchar_t* path) {
  const std::wstring key = std::wstring(rw::kRegistryRoot) + L"\\" + subkey;
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      kDeviceKeyAccess | view, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  // The size of a REG_SZ value includes the terminator: a path of 10 characters is stored as 22
  // bytes.
  const DWORD bytes = static_cast<DWORD>((lstrlenW(path) + 1) * sizeof(wchar_t));
  const LONG rc =
      RegSetValueExW(k, rw::kDevicePathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), bytes);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

// Removes one generation from one registry view. If the root key cannot be opened, it returns
// before any key or file is touched. Keys that do not exist are no error, as the results of
// RegDeleteKeyW are not looked at.
void ClearView(unsigned g, bool deleteFiles, unsigned bits, REGSAM view) {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, rw::kRegistryRoot, 0, kDeviceKeyAccess | view, &root) !=
      ERROR_SUCCESS)
    return;
  const int location = bits == 32 ? kCsidlProgramFiles : kLocationProgramFiles64;
  auto remove = [&](const std::wstring& name) {
    wchar_t path[kMaxPath];
    if (ResolveInstallPath(path, location, kProductFolder, name.c_str(), false)) RemoveFile(path, true);
  };
  // RegDeleteKeyW deletes in the view the parent key was opened in.
  RegDeleteKeyW(root, FormatText(kReWireDeviceSubkeyFormat, g).c_str());
  if (deleteFiles) remove(FormatText(kDeviceFileFormat, g, bits));
  // Registration numbers the buses from 1, but clearing starts at 0, so an entry with that number
  // goes too.
  for (unsigned n = 0; n <= kBusCount; ++n) {
    RegDeleteKeyW(root, FormatText(kReWireBusSubkeyFormat, g, n).c_str());
    if (deleteFiles) remove(FormatText(kProxyFileFormat, g, bits, n));
  }
  RegCloseKey(root);
}

}  // namespace

// A failed copy ends the call at once, while a failed registry write is only remembered, so the
// remaining modules are still copied and one message covers all registry failures. Nothing already
// copied or registered is taken back.
bool RegisterReWireDevices(unsigned g, HWND owner, int location, unsigned bits, REGSAM view,
                           uint64_t* installedBytes) {
  wchar_t installed[kMaxPath] = {};
  const std::wstring deviceName = FormatText(kDeviceFileFormat, g, bits);
  const std::wstring deviceSource = FormatText(kDeviceSourceFormat, bits);
  if (!InstallFile(deviceName.c_str(), installedBytes, owner, location, kProductFolder, deviceSource.c_str(),
                   IDS_PHRASE_DAW, installed))
    return false;
  // The path comes from InstallFile, so the copy has to come before the registry entry. The same
  // buffer is filled anew for each proxy below.
  bool ok = WriteDevicePath(FormatText(kReWireDeviceSubkeyFormat, g), view, installed);
  if (IsDlgButtonChecked(owner, IDC_MULTI_DEVICE) == BST_CHECKED) {
    const std::wstring proxySource = FormatText(kProxySourceFormat, bits);
    for (unsigned n = 1; n <= kBusCount; ++n) {
      // The proxies all come from one source file; only the bus number in the name differs, which
      // gives each bus key a path of its own.
      const std::wstring proxyName = FormatText(kProxyFileFormat, g, bits, n);
      if (!InstallFile(proxyName.c_str(), installedBytes, owner, location, kProductFolder,
                       proxySource.c_str(), IDS_PHRASE_DAW, installed))
        return false;
      if (!WriteDevicePath(FormatText(kReWireBusSubkeyFormat, g, n), view, installed)) ok = false;
    }
  }
  if (!ok) {
    ShowMessage(owner, IDS_REGISTRY_FAILED, MB_ICONERROR);
    return false;
  }
  return true;
}

void ClearReWireDevices(bool deleteFiles) {
  for (unsigned g = kFirstGeneration; g <= kLastGeneration; ++g) {
    // A view of 0 adds no flag and so means the default registry view of this process.
    ClearView(g, deleteFiles, 32, 0);
    if (is64BitWindows) ClearView(g, deleteFiles, 64, KEY_WOW64_64KEY);
  }
}

unsigned ReadInstallDirectory(HKEY key, const wchar_t* subkey, wchar_t* out) {
  out[0] = 0;
  HKEY k = nullptr;
  if (RegOpenKeyExW(key, subkey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &k) != ERROR_SUCCESS) return 0;
  // One character is held back for the terminator: with 260 characters at most 518 bytes are read,
  // and the terminator lands at index 259 at the latest. A longer value makes the query fail and
  // counts as missing.
  DWORD bytes = (kMaxPath - 1) * sizeof(wchar_t);
  DWORD type = 0;
  const LONG rc =
      RegQueryValueExW(k, kInstallDirectoryValue, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    out[0] = 0;
    return 0;
  }
  // The terminator is forced after what was read; the buffer keeps one character for it.
  out[bytes / sizeof(wchar_t)] = 0;
  return static_cast<unsigned>(lstrlenW(out));
}

// The result is that of the last folder handled, and false when no folder matched. Both directions
// need the shared directory entry, but only installing tests the version of the DLL in it.
bool UpdateSonarReWireCopies(HWND owner, bool remove) {
  wchar_t shared[kMaxPath];
  if (ReadInstallDirectory(HKEY_LOCAL_MACHINE, kSonarSharedKey, shared) == 0) return false;
  if (!remove) {
    wchar_t dewire[kMaxPath] = {};
    if (_wmakepath_s(dewire, kMaxPath, nullptr, shared, kSonarVersionDll, L".dll") != 0) return false;
    if (!SonarDeWireQualifies(ReadVersion(dewire, false))) return false;
  }
  constexpr REGSAM access = KEY_READ | KEY_WOW64_64KEY;
  HKEY cakewalk = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCakewalkKey, 0, access, &cakewalk) != ERROR_SUCCESS) return false;
  bool result = false;
  for (DWORD i = 0;; ++i) {
    wchar_t product[257];
    // The call replaces the buffer size with the length of the name, so it has to be set again on
    // each pass.
    DWORD chars = 257;
    if (RegEnumKeyExW(cakewalk, i, product, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    if (!IsSonarProductKey(product)) continue;
    HKEY productKey = nullptr;
    if (RegOpenKeyExW(cakewalk, product, 0, access, &productKey) != ERROR_SUCCESS) continue;
    for (DWORD j = 0;; ++j) {
      wchar_t version[257];
      DWORD versionChars = 257;
      if (RegEnumKeyExW(productKey, j, version, &versionChars, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      if (!IsSonarVersionKey(version)) continue;
      wchar_t folder[kMaxPath];
      // An entry without a directory, or one that IsDriveFolder refuses, is skipped and the search
      // goes on with the next version.
      if (ReadInstallDirectory(productKey, version, folder) == 0 || !IsDriveFolder(folder)) continue;
      if (!remove) {
        result = InstallFile(kReWireDll, nullptr, owner, kLocationAbsolute, folder, kReWireSource64,
                             IDS_PHRASE_DAW, nullptr);
      } else {
        std::wstring path = folder;
        result = JoinPath(path, kReWireDll) && RemoveFile(path.c_str(), true);
      }
    }
    RegCloseKey(productKey);
  }
  RegCloseKey(cakewalk);
  return result;
}

}  // namespace q3t::setup
