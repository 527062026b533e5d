#include "plugin/capture/hook_table.h"

#include <windows.h>

#include "plugin/capture/wave_out_replacements.h"
#include "plugin/base/win32/debug_log_win32.h"

namespace q3t::plugin {

namespace {

constexpr char kWinmm[] = "WINMM.DLL";

// The loaded winmm (the plug-in imports it, so it is there before static initialisation), looked up
// once.
HMODULE WinmmModule() noexcept {
  // The local static runs the lookup on the first call, which the table's own initialisers make; a
  // null result is kept too and not tried again.
  static const HMODULE module = [] {
    HMODULE m = ::GetModuleHandleA(kWinmm);
    if (m == nullptr) LogLastError(L"GetModuleHandleA", L"WINMM.DLL");
    return m;
  }();
  return module;
}

void* WinmmProc(const char* name) noexcept {
  HMODULE module = WinmmModule();
  return module != nullptr ? reinterpret_cast<void*>(::GetProcAddress(module, name)) : nullptr;
}

template <typename F>
void* Fn(F* f) noexcept {
  return reinterpret_cast<void*>(f);
}

// Rows are positional and must stay in HookRow order, because HookRowOf and kPatchOrder use the
// enum value as index. A name that winmm does not export gets a null pWinmm, and PatchImports then
// skips the row.
#define Q3T_HOOK_ROW(replacement, name) \
  { Fn(&(replacement)), kWinmm, name, WinmmProc(name) }

// Initialised in table order at the module's static initialisation.
const HOOKDESC g_hookTable[kHookCount] = {
    Q3T_HOOK_ROW(HookedWaveOutGetDevCapsA, "waveOutGetDevCapsA"),
    Q3T_HOOK_ROW(HookedWaveOutGetDevCapsW, "waveOutGetDevCapsW"),
    Q3T_HOOK_ROW(HookedWaveOutGetNumDevs, "waveOutGetNumDevs"),
    Q3T_HOOK_ROW(HookedWaveOutOpen, "waveOutOpen"),
    Q3T_HOOK_ROW(HookedWaveOutClose, "waveOutClose"),
    Q3T_HOOK_ROW(HookedWaveOutWrite, "waveOutWrite"),
    Q3T_HOOK_ROW(HookedWaveOutPause, "waveOutPause"),
    Q3T_HOOK_ROW(HookedWaveOutRestart, "waveOutRestart"),
    Q3T_HOOK_ROW(HookedWaveOutReset, "waveOutReset"),
    Q3T_HOOK_ROW(HookedWaveOutBreakLoop, "waveOutBreakLoop"),
    Q3T_HOOK_ROW(HookedWaveOutPrepareHeader, "waveOutPrepareHeader"),
    Q3T_HOOK_ROW(HookedWaveOutUnprepareHeader, "waveOutUnprepareHeader"),
    Q3T_HOOK_ROW(HookedWaveOutGetPosition, "waveOutGetPosition"),
    Q3T_HOOK_ROW(HookedWaveOutGetPitch, "waveOutGetPitch"),
    Q3T_HOOK_ROW(HookedWaveOutSetPitch, "waveOutSetPitch"),
    Q3T_HOOK_ROW(HookedWaveOutGetPlaybackRate, "waveOutGetPlaybackRate"),
    Q3T_HOOK_ROW(HookedWaveOutSetPlaybackRate, "waveOutSetPlaybackRate"),
    Q3T_HOOK_ROW(HookedWaveOutGetID, "waveOutGetID"),
    Q3T_HOOK_ROW(HookedWaveOutMessage, "waveOutMessage"),
    Q3T_HOOK_ROW(HookedWaveOutGetVolume, "waveOutGetVolume"),
    Q3T_HOOK_ROW(HookedWaveOutSetVolume, "waveOutSetVolume"),
    Q3T_HOOK_ROW(HookedWaveOutGetErrorTextW, "waveOutGetErrorTextW"),
    Q3T_HOOK_ROW(HookedWaveOutGetErrorTextA, "waveOutGetErrorTextA"),
};

#undef Q3T_HOOK_ROW

// The patch order: the three rows that must succeed first.
constexpr HookRow kPatchOrder[kHookCount] = {
    kHookOpen,
    kHookClose,
    kHookWrite,
    kHookPause,
    kHookRestart,
    kHookPrepareHeader,
    kHookUnprepareHeader,
    kHookGetNumDevs,
    kHookReset,
    kHookGetDevCapsW,
    kHookGetDevCapsA,
    kHookBreakLoop,
    kHookGetPosition,
    kHookGetPitch,
    kHookSetPitch,
    kHookGetPlaybackRate,
    kHookSetPlaybackRate,
    kHookGetID,
    kHookMessage,
    kHookGetVolume,
    kHookSetVolume,
    kHookGetErrorTextW,
    kHookGetErrorTextA,
};
// Counts places in kPatchOrder, not HookRow values, so reordering the first three entries there
// changes what InstallHooks demands.
constexpr size_t kRequiredRows = 3;

// The function's name as wide text, for the log.
void WideName(const char* name, wchar_t (&out)[48]) noexcept {
  size_t i = 0;
  // Stops after 47 characters to leave room for the terminator; a longer name is cut.
  for (; name[i] != '\0' && i + 1 < sizeof out / sizeof out[0]; ++i)
    out[i] = static_cast<unsigned char>(name[i]);
  out[i] = L'\0';
}

// Lifts the page protection, writes the pointer, then puts the old protection back even when the
// write failed.
bool WriteSlot(ULONG_PTR* slot, ULONG_PTR value, const char* function) noexcept {
  wchar_t name[48];
  DWORD previous = 0;
  if (!::VirtualProtect(slot, sizeof *slot, PAGE_EXECUTE_READWRITE, &previous)) {
    WideName(function, name);
    LogLastError(L"VirtualProtect", name);
    return false;
  }
  SIZE_T written = 0;
  const BOOL ok = ::WriteProcessMemory(::GetCurrentProcess(), slot, &value, sizeof value, &written);
  if (!ok) {
    WideName(function, name);
    LogLastError(L"WriteProcessMemory", name);
  }
  DWORD ignored = 0;
  ::VirtualProtect(slot, sizeof *slot, previous, &ignored);
  return ok && written == sizeof value;
}

}  // namespace

const HOOKDESC* HookTable() noexcept { return g_hookTable; }
const HOOKDESC& HookRowOf(HookRow row) noexcept { return g_hookTable[row]; }

int PatchImports(const HOOKDESC& row, void* moduleBase, bool restore) noexcept {
  auto* image = static_cast<BYTE*>(moduleBase);
  if (image == nullptr) return 0;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  // The import directory has index 1, so an image declaring fewer than two directories has no such
  // entry to read.
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
    return 0;
  }
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return 0;

  const ULONG_PTR search = reinterpret_cast<ULONG_PTR>(restore ? row.pReplacement : row.pWinmm);
  const ULONG_PTR replacement = reinterpret_cast<ULONG_PTR>(restore ? row.pWinmm : row.pReplacement);
  // Skips a row without a resolved winmm address in both directions; a null written into a slot
  // would also end later walks over that array early.
  if (search == 0 || replacement == 0) return 0;

  int result = 0;
  for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + directory.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    const char* module = reinterpret_cast<const char*>(image + descriptor->Name);
    if (::lstrcmpiA(module, row.szModule) != 0) continue;
    // The loader has already filled these slots with addresses, so comparing addresses also finds
    // functions imported by ordinal. A null slot ends the array. The walk goes on after a match,
    // as the function may be imported more than once.
    for (auto* slot = reinterpret_cast<ULONG_PTR*>(image + descriptor->FirstThunk); *slot != 0; ++slot) {
      if (*slot != search) continue;
      result = WriteSlot(slot, replacement, row.szFunction) ? 1 : 0;
    }
  }
  return result;
}

namespace {

HMODULE LoadedModule(const wchar_t* name) noexcept {
  return name != nullptr ? ::GetModuleHandleW(name) : nullptr;
}

}  // namespace

// A failed required row does not undo the others; RemoveHooks does that. A second install without
// a restore finds no slot still holding a winmm address and returns false.
bool InstallHooks(const wchar_t* audioModuleName) noexcept {
  HMODULE module = LoadedModule(audioModuleName);
  if (module == nullptr) {
    LogLastError(L"GetModuleHandleW", audioModuleName != nullptr ? audioModuleName : L"");
    return false;
  }
  bool required = true;
  for (size_t i = 0; i < kHookCount; ++i) {
    const int patched = PatchImports(g_hookTable[kPatchOrder[i]], module, false);
    if (i < kRequiredRows && patched == 0) required = false;
  }
  return required;
}

// Must run while the plug-in is still loaded, or the slots would point into unmapped code. Slots
// that were not patched do not hold a replacement and stay as they are.
void RemoveHooks(const wchar_t* audioModuleName) noexcept {
  HMODULE module = LoadedModule(audioModuleName);
  if (module == nullptr) return;
  for (size_t i = 0; i < kHookCount; ++i) PatchImports(g_hookTable[kPatchOrder[i]], module, true);
}

}  // namespace q3t::plugin
