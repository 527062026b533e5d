// The editor's plug-in list ("VstPluginInfo.dat", UTF-16 little-endian text): one forward pass that
// brings the list's entry for q3tVst.dll up to date in place. Records the editor set aside
// (UNUSED_INFO) or marked unavailable (PluginAvailable=0) are cut out, the entry's four-digit
// PluginVersion takes the installed version, and its old name gains the generation digit (or, with
// the sibling-name setting, becomes "Q3Tavo ReWire Synchronizer").
#pragma once

#include <cstddef>
#include <cstdint>

namespace q3t::setup {

struct PluginListEdit {
  uint64_t fileVersion = 0;  // of the plug-in file now installed (MS in the high half)
  bool siblingName = false;  // HKCU "Software\Q3TavoVST" "ReWireaApearance" is on
};

// text holds `length` code units followed by a terminating zero, in a buffer of `capacity` code
// units (capacity > length). Name lengthenings use the spare room and are skipped once it is gone;
// nothing is ever written at or past text[capacity]. Returns whether the text changed; `length` is
// the new length, and the terminator follows it.
bool EditPluginListText(char16_t* text, size_t& length, size_t capacity, const PluginListEdit& edit);

// Spare code units the file's reader allocates beyond the text for the name lengthenings.
inline constexpr size_t kPluginListSpare = 16;

}  // namespace q3t::setup
