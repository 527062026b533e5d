// The four kernel-object names of the link, built from the editor generation. This file is the one
// place that holds the base names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q3t {

inline constexpr size_t kLinkNameChars = 40;  // each buffer, terminator included

inline constexpr wchar_t kLinkBlockBaseName[] = L"$SHM.Q3Tavo1.00@KeStRiN$";
inline constexpr wchar_t kLinkMutexBaseName[] = L"$MTX.Q3Tavo1.00@KeStRiN$";
inline constexpr wchar_t kDeviceEventBaseName[] = L"$EVT.Q3Tavo1.00@KeStRiN$";
inline constexpr wchar_t kPlugInEventBaseName[] = L"$EVT.Q3tVst1.00@KeStRiN$";

struct LinkNames {
  wchar_t szBlock[kLinkNameChars];
  wchar_t szMutex[kLinkNameChars];
  wchar_t szDeviceEvent[kLinkNameChars];
  wchar_t szPlugInEvent[kLinkNameChars];
};

// Generation 3 or less: the base names unchanged; 4 or more: the generation's decimal digits
// appended to each (generation 4 gives "...$4", 12 gives "...$12").
void BuildLinkNames(uint32_t generation, LinkNames& names) noexcept;

}  // namespace q3t
