// The names the installer and the plug-in both rely on: the folder the product is installed into,
// the user guide's file name beside the installed modules, and the format of a device's key under the
// ReWire library's registry key (rw::kRegistryRoot), which takes the editor generation (3..9).
#pragma once

namespace q3t::install {

inline constexpr wchar_t kProductFolder[] = L"Q3TavoReWireSynchronizer";
inline constexpr wchar_t kUserGuide[] = L"UserGuide.html";
inline constexpr wchar_t kReWireDeviceSubkeyFormat[] = L"Q%uTavoReWireSynchronizer";

}  // namespace q3t::install
