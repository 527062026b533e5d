/*
 * Splits a module path into folder and stem, and reads the device module's file name and the
 * device index out of the stem, by text alone. For "q3tdev64_5" and 64 bits the first digit gives
 * generation 3, hence "Q3Tavo64.dll", and the index is 5.
 */
#include "devproxy/proxy_name.h"

#include <cwchar>

namespace q3t::proxy {

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

}  // namespace

bool ParseProxyName(const wchar_t* stem, uint32_t bits, ProxyTarget& out) noexcept {
  out = ProxyTarget{};
  out.generation = kDefaultGeneration;
  for (const wchar_t* p = stem; *p; ++p) {
    if (IsDigit(*p)) {
      out.generation = static_cast<uint32_t>(*p - L'0');
      break;
    }
  }
  std::swprintf(out.targetName, kTargetNameChars, L"Q%uTavo%2u.dll", out.generation, bits);

  out.deviceIndex = 0;
  const wchar_t* p = stem;
  while (*p) {
    if (p[0] != L'_' || !IsDigit(p[1])) {
      ++p;
      continue;
    }
    ++p;
    uint32_t number = 0;
    while (IsDigit(*p)) {
      // Saturate: any number of digits stays a value of at least 17 once it got there.
      if (number < kFirstRefusedIndex) number = number * 10 + static_cast<uint32_t>(*p - L'0');
      ++p;
    }
    if (number >= kFirstRefusedIndex) return false;
    // Only a number that ends the stem counts: "q3t_4_x" keeps index 0, while "q3t_4_5" gives 5.
    if (*p == 0) out.deviceIndex = number;
  }
  return true;
}

PathParts SplitModulePath(const wchar_t* path, size_t length) noexcept {
  size_t folder = 0;
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') folder = i + 1;
  }
  size_t end = length;
  // Stopping at the folder's end keeps a dot in a folder name from cutting the stem.
  for (size_t i = length; i > folder; --i) {
    if (path[i - 1] == L'.') {
      end = i - 1;
      break;
    }
  }
  return PathParts{folder, folder, end - folder};
}

}  // namespace q3t::proxy
