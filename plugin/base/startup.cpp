#include "plugin/base/startup.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace q3t::plugin {
namespace {

PluginState g_state;

wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool EqualNoCase(const wchar_t* a, const wchar_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
  const size_t n = std::wcslen(prefix);
  return std::wcslen(text) >= n && EqualNoCase(text, prefix, n);
}

int Compare(const ProductVersion& a, const ProductVersion& b) {
  const uint16_t x[4] = {a.major, a.minor, a.build, a.revision};
  const uint16_t y[4] = {b.major, b.minor, b.build, b.revision};
  for (int i = 0; i < 4; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

PluginState& ThePluginState() noexcept { return g_state; }
void ClearPluginState() noexcept { std::memset(&g_state, 0, sizeof g_state); }

void BuildHostIdentity(uint32_t generation, HostIdentity& out) noexcept {
  std::memset(&out, 0, sizeof out);
  out.nGeneration = generation;
  std::swprintf(out.szProduct, kIdentityChars, L"VOCALOID%u", generation);
  std::swprintf(out.szExeName, kIdentityChars, L"%ls.exe", out.szProduct);
  std::swprintf(out.szRegistryRoot, kIdentityChars, L"SOFTWARE\\%ls", out.szProduct);
  std::swprintf(out.szTitlePrefix, kIdentityChars, L"%ls Editor -", out.szProduct);
  std::swprintf(out.szAudioModule, kIdentityChars, L"DSCL%u.dll", generation);
}

bool HostIsEditor(const wchar_t* exePath, const HostIdentity& identity) noexcept {
  if (exePath == nullptr) return false;
  const size_t length = std::wcslen(exePath);
  const size_t nameLength = std::wcslen(identity.szExeName);
  // The executable name is 13 characters for generations 3 to 9.
  if (length < 13 || length > 259 || nameLength != 13) return false;
  return EqualNoCase(exePath + length - 13, identity.szExeName, 13);
}

uint32_t VersionCheckMessage(const ProductVersion& version) noexcept {
  if (Compare(version, ProductVersion{3, 0, 3, 0}) < 0) return kMsgEditorTooOld;
  if (version.major == 4 && version.minor == 0 && version.build == 0 && version.revision < 66) {
    return kMsgEditorTooOld;
  }
  return 0;
}

int32_t VendorVersionOf(const ProductVersion& version) noexcept {
  return static_cast<int32_t>(version.major) * 1000 + version.minor * 100 + version.build * 10 +
         version.revision;
}

bool SiblingNaming(bool siblingInstalled, bool appearanceValueRead, uint32_t appearanceValue) noexcept {
  if (!siblingInstalled) return false;
  return !(appearanceValueRead && appearanceValue != 0);
}

bool BrandVariantChooser::Offer(const wchar_t* subkeyName, const wchar_t* firstValueName) noexcept {
  if (subkeyName == nullptr) return true;
  const wchar_t* value = firstValueName != nullptr ? firstValueName : L"";
  const bool premium = std::wcslen(subkeyName) == 20 && EqualNoCase(subkeyName, L"Song_Crafter_Premium", 20);
  if (premium || StartsWithNoCase(subkeyName, L"Song_Crafter")) {
    std::wcsncpy(remembered_, value, 256);
    remembered_[256] = 0;
  }
  return !premium;
}

uint32_t BrandVariantChooser::Variant() const noexcept {
  if (!StartsWithNoCase(remembered_, L"sc")) return 0;
  const size_t n = std::wcslen(remembered_);
  if (n >= 6 && EqualNoCase(remembered_ + n - 4, L"_mix", 4)) return 1;
  return 2;
}

}  // namespace q3t::plugin
