// The plug-in's process-wide start-up state and the rules that start-up applies: the host identity
// built from the editor generation, the host check, the editor version check, the sibling-edition
// naming and the brand variant. Portable: the Win32 shell (plugin/module/startup_win32.cpp) reads the
// executable path, version blocks and registry keys and hands them to these rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q3t::plugin {

inline constexpr size_t kIdentityChars = 32;  // each HostIdentity text, terminator included

// Written once at attach, read-only afterwards.
struct HostIdentity {
  uint32_t nGeneration;
  wchar_t szProduct[kIdentityChars];       // "VOCALOID%u"
  wchar_t szExeName[kIdentityChars];       // "%s.exe"
  wchar_t szRegistryRoot[kIdentityChars];  // "SOFTWARE\%s"
  wchar_t szTitlePrefix[kIdentityChars];   // "%s Editor -"
  wchar_t szAudioModule[kIdentityChars];   // "DSCL%u.dll"
};

void BuildHostIdentity(uint32_t generation, HostIdentity& out) noexcept;

// The process is the editor of the identity's generation: the executable path is 13 to 259
// characters long and ends in the identity's executable name (any case).
bool HostIsEditor(const wchar_t* exePath, const HostIdentity& identity) noexcept;

// ---------------------------------------------------------------- messages and strings
inline constexpr uint32_t kStrCaption = 115;               // "Q3Tavo ReWire Synchronizer"
inline constexpr uint32_t kMsgHooksFailed = 116;           // the editor's imports could not be rewritten
inline constexpr uint32_t kMsgEditorTooOld = 117;          // the editor version is not supported
inline constexpr uint32_t kMsgHooksFailedFlags = 0x2010;   // task-modal, error icon
inline constexpr uint32_t kMsgEditorTooOldFlags = 0x2030;  // task-modal, warning icon
inline constexpr size_t kCaptionChars = 64;
inline constexpr size_t kMessageChars = 1024;

// A product version a.b.c.d as the four 16-bit words of a fixed version block.
struct ProductVersion {
  uint16_t major, minor, build, revision;
};

// The message the version check shows for the editor's product version: 117 below 3.0.3.0 and for
// 4.0.0.0 to 4.0.0.65; 0 (none) for any other version.
uint32_t VersionCheckMessage(const ProductVersion& version) noexcept;

// a x 1000 + b x 100 + c x 10 + d.
int32_t VendorVersionOf(const ProductVersion& version) noexcept;

// ---------------------------------------------------------------- edition and brand
// The sibling VST edition's names are used when its uninstall key exists, unless the user's
// "ReWireaApearance" value (4 bytes) asks to keep the ReWire names.
bool SiblingNaming(bool siblingInstalled, bool appearanceValueRead, uint32_t appearanceValue) noexcept;

// Walks the host product's line subkeys in index order and remembers the first value name that
// decides the brand variant.
class BrandVariantChooser {
 public:
  // One subkey and the name of its first value (empty when it has none). False: stop the walk.
  bool Offer(const wchar_t* subkeyName, const wchar_t* firstValueName) noexcept;
  // 2 when the remembered name begins with "sc", 1 when it also is 6 or more characters long and
  // ends in "_mix" (any case), else 0.
  uint32_t Variant() const noexcept;

 private:
  wchar_t remembered_[257] = {};
};

// ---------------------------------------------------------------- registry keys read at start-up
// HKLM: the sibling VST edition's uninstall entry (present = installed).
inline constexpr wchar_t kSiblingUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Q3TavoVST";
// HKCU: the sibling edition's settings and its 4-byte "keep the ReWire names" value.
inline constexpr wchar_t kSiblingSettingsKey[] = L"Software\\Q3TavoVST";
inline constexpr wchar_t kSiblingAppearanceValue[] = L"ReWireaApearance";
// HKLM: the host product's product lines.
inline constexpr wchar_t kProductLinesKey[] = L"SOFTWARE\\PORTA\\_ProductLines";

// ---------------------------------------------------------------- process-wide state
inline constexpr uint32_t kInitialBlockFrames = 4410;
inline constexpr uint32_t kInitialEditorTempo = 120000;

// Everything start-up sets up and the effect instances read. The editor's sample rate and shown
// tempo are not here: they are held once, in the musical-time state (ProcessMusicalTime()). Filled with zero
// at the start of PluginStartup and cleared again when the link detaches.
struct PluginState {
  HostIdentity host;
  uint8_t bInitialised;   // the plug-in's locks exist
  uint8_t bHostIsEditor;  // fixed at attach
  uint8_t bSiblingNaming;
  uint8_t bReapPending;    // the GUI hop thread still has to be reaped
  uint32_t nBrandVariant;  // 0, 1 or 2
  uint32_t nLastBlockFrames;
  uint8_t bVendorVersionRead;
  int32_t nVendorVersion;  // the plug-in module's own product version, read once
  void* hModule;           // this module (HINSTANCE)
  void* hGuiHopThread;     // HANDLE
  uintptr_t guiTimer;      // window-less timer id, 0 when none
};

PluginState& ThePluginState() noexcept;
void ClearPluginState() noexcept;

}  // namespace q3t::plugin
