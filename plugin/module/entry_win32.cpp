// The module entry routine and the VST 2 entry point of q3tVst.dll.
#include <windows.h>

#include "interfaces/vst2/aeffect.h"
#include "plugin/base/effect.h"
#include "plugin/module/startup_win32.h"

using q3t::vst2::AEffect;
using q3t::vst2::HostCallback;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) noexcept {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return q3t::plugin::ProcessAttach(module) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      q3t::plugin::ProcessDetach();
      return TRUE;
    default:
      return TRUE;
  }
}

// Exported as VSTPluginMain and as main. A host older than VST 2 (answering 0 to its version) gets
// no effect.
extern "C" AEffect* Q3T_CDECL VSTPluginMain(HostCallback host) noexcept {
  if (host == nullptr) return nullptr;
  if (host(nullptr, q3t::vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  q3t::plugin::Q3TVST* effect = q3t::plugin::CreateEffectInstance(host);
  return effect != nullptr ? effect->getAeffect() : nullptr;
}
