// What a bus proxy learns from its own file name: which device module to load and which bus it
// stands for. Portable: the Win32 shell passes in its own module path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q3t::proxy {

inline constexpr uint32_t kDefaultGeneration = 3;
inline constexpr uint32_t kFirstRefusedIndex = 17;  // bus devices are 0..16
inline constexpr size_t kTargetNameChars = 32;

struct ProxyTarget {
  uint32_t generation;
  uint32_t deviceIndex;
  // File name of the device module, "Q<g>Tavo<bits>.dll", without folder.
  wchar_t targetName[kTargetNameChars];
};

// `stem` is the proxy's file name without folder and extension (q3tdev64_5). The generation is its
// first decimal digit (3 when it has none); the device index comes from a trailing "_<digits>" (0
// without one). Every "_<digits>" in the name, trailing or not, that reaches 17 refuses the name:
// returns false. `bits` is the bitness of the device module to load (32 or 64): a proxy loads the
// module of its own bitness.
bool ParseProxyName(const wchar_t* stem, uint32_t bits, ProxyTarget& out) noexcept;

// Splits a module path into the length of its folder part (up to and including the last '\\' or
// '/') and its file-name stem (from there up to the last '.' of the file name, or its end).
struct PathParts {
  size_t folderLength;
  size_t stemStart;
  size_t stemLength;
};
PathParts SplitModulePath(const wchar_t* path, size_t length) noexcept;

}  // namespace q3t::proxy
