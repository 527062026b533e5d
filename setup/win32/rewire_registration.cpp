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

bool WriteDevicePath(const std::wstring& subkey, REGSAM view, const std::wstring& path) {
  const std::wstring key = std::wstring(rw::kRegistryRoot) + L"\\" + subkey;
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      kDeviceKeyAccess | view, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD bytes = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
  const LONG rc =
      RegSetValueExW(k, rw::kDevicePathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), bytes);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

bool KeyExists(const std::wstring& key, REGSAM view) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

std::wstring ViewTag(REGSAM view) { return view == KEY_WOW64_64KEY ? L"64:" : L"32:"; }

// The device keys of every generation in one view: deleted with the view flag, so that the 64-bit
// view is reached from this 32-bit program on any Windows. keep(name) spares the wanted ones.
template <typename Keep>
void DeleteDeviceKeys(REGSAM view, Keep keep) {
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, rw::kRegistryRoot, 0, kDeviceKeyAccess | DELETE | view, &root) !=
      ERROR_SUCCESS)
    return;
  for (unsigned g = kFirstGeneration; g <= kLastGeneration; ++g) {
    const std::wstring master = FormatText(kReWireDeviceSubkeyFormat, g);
    if (!keep(master)) RegDeleteKeyExW(root, master.c_str(), view, 0);
    for (unsigned n = 0; n <= kBusCount; ++n) {
      const std::wstring bus = FormatText(kReWireBusSubkeyFormat, g, n);
      if (!keep(bus)) RegDeleteKeyExW(root, bus.c_str(), view, 0);
    }
  }
  RegCloseKey(root);
}

void RemoveDeviceFiles(unsigned bits) {
  const int location = bits == 32 ? kCsidlProgramFiles : kLocationProgramFiles64;
  auto remove = [&](const std::wstring& name) {
    wchar_t path[kMaxPath];
    if (!ResolveInstallPath(path, location, kProductFolder, name.c_str(), false)) return;
    RemoveFile(path, true);
    // What an interrupted run may have left beside it.
    RemoveFile((std::wstring(path) + L".q3tnew").c_str(), true);
    RemoveFile((std::wstring(path) + L".q3told").c_str(), true);
  };
  for (unsigned g = kFirstGeneration; g <= kLastGeneration; ++g) {
    remove(FormatText(kDeviceFileFormat, g, bits));
    for (unsigned n = 0; n <= kBusCount; ++n) remove(FormatText(kProxyFileFormat, g, bits, n));
  }
}

}  // namespace

void AddDeviceFiles(FileTransaction& files, unsigned g, int location, unsigned bits, bool multiDevice) {
  const std::wstring deviceName = FormatText(kDeviceFileFormat, g, bits);
  const std::wstring deviceSource = FormatText(kDeviceSourceFormat, bits);
  files.Add(deviceName.c_str(), location, kProductFolder, deviceSource.c_str(), IDS_PHRASE_DAW, true, true);
  if (!multiDevice) return;
  const std::wstring proxySource = FormatText(kProxySourceFormat, bits);
  for (unsigned n = 1; n <= kBusCount; ++n) {
    const std::wstring proxyName = FormatText(kProxyFileFormat, g, bits, n);
    files.Add(proxyName.c_str(), location, kProductFolder, proxySource.c_str(), IDS_PHRASE_DAW, true, true);
  }
}

bool WriteReWireRegistrations(const std::vector<unsigned>& generations, bool multiDevice,
                              std::vector<std::wstring>* createdKeys) {
  bool ok = true;
  const unsigned views = is64BitWindows ? 2 : 1;
  for (unsigned v = 0; v < views; ++v) {
    const unsigned bits = v == 0 ? 32 : 64;
    const REGSAM view = v == 0 ? 0 : KEY_WOW64_64KEY;
    const int location = bits == 32 ? kCsidlProgramFiles : kLocationProgramFiles64;
    // The ReWire key and its parent, when this run makes them, are the installation's own.
    const std::wstring root = rw::kRegistryRoot;
    const std::wstring parent = root.substr(0, root.find_last_of(L'\\'));
    const bool parentExisted = KeyExists(parent, view);
    const bool rootExisted = KeyExists(root, view);
    std::vector<std::wstring> wanted;
    for (unsigned g : generations) {
      wchar_t path[kMaxPath];
      const std::wstring master = FormatText(kReWireDeviceSubkeyFormat, g);
      if (!ResolveInstallPath(path, location, kProductFolder, FormatText(kDeviceFileFormat, g, bits).c_str(),
                              false) ||
          !WriteDevicePath(master, view, path))
        ok = false;
      wanted.push_back(master);
      for (unsigned n = 1; multiDevice && n <= kBusCount; ++n) {
        const std::wstring bus = FormatText(kReWireBusSubkeyFormat, g, n);
        if (!ResolveInstallPath(path, location, kProductFolder,
                                FormatText(kProxyFileFormat, g, bits, n).c_str(), false) ||
            !WriteDevicePath(bus, view, path))
          ok = false;
        wanted.push_back(bus);
      }
    }
    if (createdKeys != nullptr) {
      if (!parentExisted && KeyExists(parent, view)) createdKeys->push_back(ViewTag(view) + parent);
      if (!rootExisted && KeyExists(root, view)) createdKeys->push_back(ViewTag(view) + root);
    }
    // Only once every wanted key is written do the registrations no longer wanted go.
    if (ok)
      DeleteDeviceKeys(view, [&](const std::wstring& name) {
        for (const std::wstring& w : wanted)
          if (lstrcmpiW(w.c_str(), name.c_str()) == 0) return true;
        return false;
      });
  }
  return ok;
}

void ClearReWireDevices(bool deleteFiles) {
  auto none = [](const std::wstring&) { return false; };
  DeleteDeviceKeys(0, none);
  if (is64BitWindows) DeleteDeviceKeys(KEY_WOW64_64KEY, none);
  // The modules go whether or not the registry still names them.
  if (deleteFiles) {
    RemoveDeviceFiles(32);
    if (is64BitWindows) RemoveDeviceFiles(64);
  }
}

void RemoveCreatedKeys(const std::vector<std::wstring>& keys) {
  // Deepest first; a key that still holds anything stays.
  for (size_t i = keys.size(); i-- > 0;) {
    const std::wstring& k = keys[i];
    if (k.size() < 4) continue;
    const REGSAM view = k.compare(0, 3, L"64:") == 0 ? KEY_WOW64_64KEY : 0;
    const std::wstring name = k.substr(3);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) continue;
    DWORD subkeys = 1;
    DWORD values = 1;
    const LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                     nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && subkeys == 0 && values == 0)
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), view, 0);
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

std::vector<std::wstring> SonarFolders(bool install) {
  std::vector<std::wstring> folders;
  wchar_t shared[kMaxPath];
  if (ReadInstallDirectory(HKEY_LOCAL_MACHINE, kSonarSharedKey, shared) == 0) return folders;
  if (install) {
    wchar_t dewire[kMaxPath] = {};
    if (_wmakepath_s(dewire, kMaxPath, nullptr, shared, kSonarVersionDll, L".dll") != 0) return folders;
    if (!SonarDeWireQualifies(ReadVersion(dewire, false))) return folders;
  }
  constexpr REGSAM access = KEY_READ | KEY_WOW64_64KEY;
  HKEY cakewalk = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCakewalkKey, 0, access, &cakewalk) != ERROR_SUCCESS) return folders;
  for (DWORD i = 0;; ++i) {
    wchar_t product[257];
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
      if (ReadInstallDirectory(productKey, version, folder) == 0 || !IsDriveFolder(folder)) continue;
      folders.emplace_back(folder);
    }
    RegCloseKey(productKey);
  }
  RegCloseKey(cakewalk);
  return folders;
}

bool UpdateSonarReWireCopies(HWND owner, bool remove) {
  bool result = false;
  for (const std::wstring& folder : SonarFolders(!remove)) {
    if (!remove) {
      result = InstallFile(kReWireDll, nullptr, owner, kLocationAbsolute, folder.c_str(), kReWireSource64,
                           IDS_PHRASE_DAW, nullptr);
    } else {
      std::wstring path = folder;
      result = JoinPath(path, kReWireDll) && RemoveFile(path.c_str(), true);
    }
  }
  return result;
}

}  // namespace q3t::setup
