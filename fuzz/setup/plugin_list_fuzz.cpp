// Arbitrary bytes as the editor's plug-in list: the first byte picks the options and the spare room,
// the rest is the UTF-16 text. The buffer is exactly as large as the reader's, with guard cells after
// it; an edit that reports no change must leave the text as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "setup/core/plugin_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  ++data;
  --size;
  const size_t length = size / 2;
  const size_t spare = 1 + (options & 0x0F);  // 1 .. 16
  constexpr char16_t kGuard = 0xBEEF;
  constexpr size_t kGuards = 8;
  std::vector<char16_t> buffer(length + spare + kGuards, kGuard);
  if (length != 0) std::memcpy(buffer.data(), data, length * 2);
  const std::vector<char16_t> before(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
  q3t::setup::PluginListEdit edit;
  edit.fileVersion = (options & 0x20) ? 0x000100020003000Full : 0x000C000000000000ull;
  edit.siblingName = (options & 0x10) != 0;
  size_t edited = length;
  const bool changed = q3t::setup::EditPluginListText(buffer.data(), edited, length + spare, edit);
  for (size_t i = length + spare; i < buffer.size(); ++i)
    if (buffer[i] != kGuard) std::abort();
  if (edited >= length + spare || buffer[edited] != 0) std::abort();
  if (!changed &&
      (edited != length || (length != 0 && std::memcmp(before.data(), buffer.data(), length * 2) != 0)))
    std::abort();
  return 0;
}
