/*
 * Copies each base name into a fixed buffer, appends the generation's digits when it is 4 or more,
 * and zero-fills the rest, so each name ends with a terminator.
 */
#include "common/link_names.h"

namespace q3t {
namespace {

void BuildOne(const wchar_t* base, uint32_t generation, wchar_t (&out)[kLinkNameChars]) noexcept {
  size_t n = 0;
  for (; base[n] != L'\0' && n + 1 < kLinkNameChars; ++n) out[n] = base[n];
  if (generation >= 4) {
    // Ten places hold the largest uint32_t, 4294967295. Digits arrive lowest first, so 12 is
    // stored as 2, 1 and copied out in reverse.
    wchar_t digits[10];
    size_t count = 0;
    do {
      digits[count++] = static_cast<wchar_t>(L'0' + generation % 10);
      generation /= 10;
    } while (generation != 0);
    while (count > 0 && n + 1 < kLinkNameChars) out[n++] = digits[--count];
  }
  for (; n < kLinkNameChars; ++n) out[n] = L'\0';
}

}  // namespace

void BuildLinkNames(uint32_t generation, LinkNames& names) noexcept {
  BuildOne(kLinkBlockBaseName, generation, names.szBlock);
  BuildOne(kLinkMutexBaseName, generation, names.szMutex);
  BuildOne(kDeviceEventBaseName, generation, names.szDeviceEvent);
  BuildOne(kPlugInEventBaseName, generation, names.szPlugInEvent);
}

}  // namespace q3t
