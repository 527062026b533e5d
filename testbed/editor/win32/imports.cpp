/*
 * Reads the import table of a loaded module in memory and reports, for functions imported by name
 * from winmm.dll, which module each slot points into. It walks the import descriptors and steps
 * through the name table and the address table of a winmm descriptor side by side. It writes to
 * neither table and leaves module reference counts unchanged.
 */
#include "testbed/editor/win32/imports.h"

#include <windows.h>

namespace q3t::testbed {

std::vector<ImportSlot> WinmmImportsOf(const wchar_t* moduleName) {
  std::vector<ImportSlot> out;
  auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(moduleName));
  HMODULE winmm = GetModuleHandleW(L"winmm.dll");
  if (base == nullptr || winmm == nullptr) return out;
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return out;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0;
       ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "winmm.dll") != 0) continue;
    if (d->OriginalFirstThunk == 0) continue;  // names unknown
    // The two tables run parallel: the loader fills the second with addresses while the first
    // keeps the names, so both pointers must advance together.
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      ImportSlot s;
      s.name = reinterpret_cast<const char*>(byName->Name);
      auto* current = reinterpret_cast<void*>(slots->u1.Function);
      if (current == reinterpret_cast<void*>(GetProcAddress(winmm, s.name.c_str()))) {
        s.holder = L"winmm";
      } else {
        HMODULE holder = nullptr;
        wchar_t path[MAX_PATH] = L"?";
        if (GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<LPCWSTR>(current), &holder))
          GetModuleFileNameW(holder, path, MAX_PATH);
        // Only the file name is kept: C:\a\b.dll becomes b.dll. If no module holds the address,
        // the path is still "?", which has no slash and is kept whole.
        std::wstring p = path;
        size_t slash = p.find_last_of(L"\\/");
        s.holder = slash == std::wstring::npos ? p : p.substr(slash + 1);
      }
      out.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace q3t::testbed
