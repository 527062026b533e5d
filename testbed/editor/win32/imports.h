// What a module's winmm import slots hold right now: the winmm function, or something else (and
// which module that address lies in). For the report: it shows whether a plug-in redirected them.
#pragma once

#include <string>
#include <vector>

namespace q3t::testbed {

struct ImportSlot {
  std::string name;     // imported function name
  std::wstring holder;  // "winmm" when the slot holds winmm's own address, else the holding module
};

// Empty when the module is not loaded or imports nothing from winmm.
std::vector<ImportSlot> WinmmImportsOf(const wchar_t* moduleName);

}  // namespace q3t::testbed
