// ReWire device registration: the device module and the bus proxies copied under generation-specific
// names and registered in the registry view of their bitness, ReWire.dll in the SONAR folders, and the
// clearing of earlier registrations.
#pragma once

#include <windows.h>

#include <cstdint>

namespace q3t::setup {

// One generation in one bitness. Reads the multi-device option from check box 1008 of owner.
bool RegisterReWireDevices(unsigned generation, HWND owner, int location, unsigned bits, REGSAM view,
                           uint64_t* installedBytes);
void ClearReWireDevices(bool deleteFiles);
bool UpdateSonarReWireCopies(HWND owner, bool remove);
// "InstallDirectory" of key\subkey (64-bit view) into a 260-character buffer; its length, 0 when missing.
unsigned ReadInstallDirectory(HKEY key, const wchar_t* subkey, wchar_t* out);

}  // namespace q3t::setup
