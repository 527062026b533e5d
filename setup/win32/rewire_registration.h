// ReWire device registration: the device module and the bus proxies copied under generation-specific
// names and registered in the registry view of their bitness, ReWire.dll in the SONAR folders, and the
// clearing of earlier registrations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "setup/win32/setup_system.h"

namespace q3t::setup {

// The device module and, with the multi-device option, the 16 proxies of one generation in one
// bitness, added to the run's files.
void AddDeviceFiles(FileTransaction& files, unsigned generation, int location, unsigned bits,
                    bool multiDevice);
// Writes the device keys of the given generations in each view (64-bit view on 64-bit Windows
// only); once all are written, removes the device keys no longer wanted. createdKeys (may be null)
// gains "32:" or "64:" + the ReWire key and its parent where this run made them. False when a key
// could not be written: nothing is then removed.
bool WriteReWireRegistrations(const std::vector<unsigned>& generations, bool multiDevice,
                              std::vector<std::wstring>* createdKeys);
// Every device key in both views; with deleteFiles also every device module and proxy, whether or
// not the keys are there.
void ClearReWireDevices(bool deleteFiles);
// Keys from createdKeys, deepest last in the list, each deleted only when empty.
void RemoveCreatedKeys(const std::vector<std::wstring>& keys);
// The qualifying SONAR folders; with install also the shared plug-in's version rule.
std::vector<std::wstring> SonarFolders(bool install);
bool UpdateSonarReWireCopies(HWND owner, bool remove);
// "InstallDirectory" of key\subkey (64-bit view) into a 260-character buffer; its length, 0 when missing.
unsigned ReadInstallDirectory(HKEY key, const wchar_t* subkey, wchar_t* out);

}  // namespace q3t::setup
