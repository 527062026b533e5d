// Interception of the editor audio module's winmm wave-out imports: the hook table (one row per
// intercepted function, with the plug-in's replacement and the real winmm address), the import-slot
// rewrite and its restore. Only the named module's slots are touched; the plug-in itself and every
// other module keep calling winmm.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q3t::plugin {

struct HOOKDESC {
  void* pReplacement;      // the plug-in's function of the same signature
  const char* szModule;    // "WINMM.DLL"
  const char* szFunction;  // the exported name in winmm
  void* pWinmm;            // the real winmm function, resolved at static initialisation
};

inline constexpr size_t kHookCount = 23;

// Rows in table order.
enum HookRow : uint32_t {
  kHookGetDevCapsA,
  kHookGetDevCapsW,
  kHookGetNumDevs,
  kHookOpen,
  kHookClose,
  kHookWrite,
  kHookPause,
  kHookRestart,
  kHookReset,
  kHookBreakLoop,
  kHookPrepareHeader,
  kHookUnprepareHeader,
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

// The hook table; read-only after static initialisation.
const HOOKDESC* HookTable() noexcept;
const HOOKDESC& HookRowOf(HookRow row) noexcept;

// Rewrites the import-address slots of `moduleBase` (a mapped image) that import row.szModule
// (name compared ignoring case) and currently hold the row's winmm address (install) or its
// replacement (restore). Nonzero when the last slot written was written successfully; 0 when no slot
// matched or the image has no import directory.
int PatchImports(const HOOKDESC& row, void* moduleBase, bool restore) noexcept;

// Patches every row in the editor audio module (already loaded, found by name without loading it).
// True when the module is loaded and the slots of waveOutOpen, waveOutClose and waveOutWrite were
// all patched.
bool InstallHooks(const wchar_t* audioModuleName) noexcept;
// Puts the winmm addresses back in the same module, when it is still loaded.
void RemoveHooks(const wchar_t* audioModuleName) noexcept;

}  // namespace q3t::plugin
