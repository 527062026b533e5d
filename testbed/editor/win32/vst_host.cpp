/*
 * Loads VST 2 plug-in DLLs, creates stereo effects from them and answers the questions they ask
 * back. An effect goes through Create, Resume, Process, Suspend and Close, and its module must
 * stay loaded until it is closed. The song position set by SetSongFrame is kept in one
 * VstTimeInfo, which effects read through Callback. Callback finds the host through a process-wide
 * pointer set by the constructor, so the host must exist before an entry point is called.
 */
#include "testbed/editor/win32/vst_host.h"

#include <cstring>

#include "testbed/editor/win32/log.h"

namespace q3t::testbed {
namespace {

// The host callback has no context argument before the effect exists (audioMasterVersion is asked
// with a null effect), so the one host of the process is reached through this pointer.
VstHost* g_host = nullptr;

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// size counts the terminator and must be at least 1; a longer text is cut to size - 1 characters
// and still terminated.
void CopyText(void* ptr, const char* text, size_t size) {
  if (ptr == nullptr) return;
  char* out = static_cast<char*>(ptr);
  size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

VstHost::VstHost(int sampleRate, int blockFrames) : rate_(sampleRate), block_(blockFrames) {
  g_host = this;
  time_.sampleRate = sampleRate;
  time_.tempo = 120.0;
  time_.timeSigNumerator = 4;
  time_.timeSigDenominator = 4;
  time_.flags = vst::kTimePpqPosValid | vst::kTimeTempoValid | vst::kTimeSigValid;
}

VstHost::~VstHost() {
  // Modules go first, so that a callback made while a DLL unloads still finds the host.
  UnloadModules();
  if (g_host == this) g_host = nullptr;
}

// Changes the host's own figures and what Callback reports; effects that already exist are not
// told here.
void VstHost::SetFormat(int sampleRate, int blockFrames) {
  rate_ = sampleRate;
  block_ = blockFrames;
  time_.sampleRate = sampleRate;
}

void VstHost::SetSongFrame(double frame, bool playing) {
  time_.samplePos = frame;
  // Seconds times beats per second gives quarter notes: frame 88200 at 44100 Hz and tempo 120 is 2
  // s * 2 = 4.0. The rate must not be zero.
  time_.ppqPos = frame / rate_ * (time_.tempo / 60.0);
  time_.flags = (time_.flags & ~vst::kTimeTransportPlaying) | (playing ? vst::kTimeTransportPlaying : 0);
}

PluginModule* VstHost::Load(const std::string& dll, std::wstring& error) {
  for (PluginModule& m : modules_) {
    // The comparison ignores case, as Windows file names do, so a DLL asked for again under the
    // same name reuses its entry.
    if (lstrcmpiA(m.dll.c_str(), dll.c_str()) == 0) return &m;
  }
  if (folder_.empty()) {
    error = L"no plug-in folder";
    return nullptr;
  }
  std::wstring path = folder_;
  if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += Widen(dll);
  HMODULE h = LoadLibraryW(path.c_str());
  if (h == nullptr) {
    // The error code is saved at once, because later calls may overwrite it.
    DWORD e = GetLastError();
    error = L"LoadLibrary failed with " + std::to_wstring(e);
    Log(L"LoadLibrary %ls failed: %lu", path.c_str(), e);
    return nullptr;
  }
  auto entry = reinterpret_cast<vst::EntryProc>(reinterpret_cast<void*>(GetProcAddress(h, "VSTPluginMain")));
  // Older plug-ins export their entry point as "main".
  if (entry == nullptr)
    entry = reinterpret_cast<vst::EntryProc>(reinterpret_cast<void*>(GetProcAddress(h, "main")));
  if (entry == nullptr) {
    error = L"no VST entry point";
    Log(L"%ls exports neither VSTPluginMain nor main", path.c_str());
    FreeLibrary(h);
    return nullptr;
  }
  // A module is recorded once its entry point is known, so a failed load leaves nothing behind and
  // can be tried again.
  modules_.push_back(PluginModule{dll, h, entry});
  return &modules_.back();
}

std::unique_ptr<HostedEffect> VstHost::Create(const std::string& dll, int target, std::wstring& error) {
  PluginModule* m = Load(dll, error);
  if (m == nullptr) return nullptr;
  // The plug-in may call back during this call, typically to ask for the host version.
  vst::AEffect* e = m->entry(&VstHost::Callback);
  if (e == nullptr) {
    error = L"the entry point made no effect";
    return nullptr;
  }
  // Without the right magic the other fields mean nothing, so no function of the effect is called.
  if (e->magic != vst::kMagic || e->dispatcher == nullptr) {
    error = L"not a VST 2 effect";
    return nullptr;
  }
  if (!(e->flags & vst::kFlagCanReplacing) || e->processReplacing == nullptr || e->numInputs != 2 ||
      e->numOutputs != 2) {
    // The editor inserts stereo effects that process replacing only. Closing what we cannot use is
    // what a host does with it.
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0);
    error = L"not a stereo replacing effect";
    return nullptr;
  }
  auto fx = std::make_unique<HostedEffect>();
  fx->effect = e;
  fx->dll = dll;
  fx->target = target;
  // Opening comes before the format, and both come before Resume, since an effect should learn
  // rate and block size while it is switched off.
  e->dispatcher(e, vst::effOpen, 0, 0, nullptr, 0);
  e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate_));
  e->dispatcher(e, vst::effSetBlockSize, 0, block_, nullptr, 0);
  return fx;
}

// mainsOn keeps the calls paired: a repeated Resume or Suspend sends nothing to the effect.
void VstHost::Resume(HostedEffect& fx) {
  if (fx.mainsOn) return;
  fx.effect->dispatcher(fx.effect, vst::effMainsChanged, 0, 1, nullptr, 0);
  fx.mainsOn = true;
}

void VstHost::Suspend(HostedEffect& fx) {
  if (!fx.mainsOn) return;
  fx.effect->dispatcher(fx.effect, vst::effMainsChanged, 0, 0, nullptr, 0);
  fx.mainsOn = false;
}

// Processing is switched off before closing. effClose makes the plug-in free its AEffect, so the
// pointer is cleared, which also turns a second Close into a no-op.
void VstHost::Close(HostedEffect& fx) {
  if (fx.effect == nullptr) return;
  Suspend(fx);
  fx.effect->dispatcher(fx.effect, vst::effClose, 0, 0, nullptr, 0);
  fx.effect = nullptr;
}

// Nothing is checked here: the effect must be open and resumed, in and out must each hold two
// channels, and frames should not exceed the block size announced to the effect.
void VstHost::Process(HostedEffect& fx, float** in, float** out, int frames) {
  fx.effect->processReplacing(fx.effect, in, out, frames);
}

void VstHost::UnloadModules() {
  // Unloading removes the code behind each effect's function pointers, so all effects must be
  // closed by now.
  for (PluginModule& m : modules_) FreeLibrary(m.module);
  modules_.clear();
}

intptr_t __cdecl VstHost::Callback(vst::AEffect* /*effect*/, int32_t opcode, int32_t /*index*/,
                                   intptr_t /*value*/, void* ptr, float /*opt*/) {
  VstHost* host = g_host;
  switch (opcode) {
    case vst::audioMasterVersion:
      // The version is written as a decimal number: 2400 stands for VST 2.4.
      return 2400;
    case vst::audioMasterCurrentId:
      return 0;
    case vst::audioMasterIdle:
      return 0;
    case vst::audioMasterGetTime:
      // The effect gets the address of the host's own structure, so it sees later SetSongFrame
      // changes and must not use it after the host is gone.
      return host != nullptr ? reinterpret_cast<intptr_t>(&host->time_) : 0;
    case vst::audioMasterGetSampleRate:
      return host != nullptr ? host->rate_ : 0;
    case vst::audioMasterGetBlockSize:
      return host != nullptr ? host->block_ : 0;
    case vst::audioMasterGetCurrentProcessLevel:
      return 0;  // not known
    case vst::audioMasterGetVendorString:
      CopyText(ptr, "Q3Tavo test bed", 64);
      return 1;
    case vst::audioMasterGetProductString:
      CopyText(ptr, "Simulated VOCALOID Editor", 64);
      return 1;
    case vst::audioMasterGetVendorVersion:
      return 1000;
    case vst::audioMasterGetLanguage:
      return 1;  // English
    case vst::audioMasterAutomate:
    case vst::audioMasterBeginEdit:
    case vst::audioMasterEndEdit:
    case vst::audioMasterUpdateDisplay:
      return 1;  // values are read back with getParameter when the project is saved
    case vst::audioMasterCanDo:
      // Zero claims no capability, whatever string the effect asks about.
      return 0;
    default:
      // Opcodes without a case, such as audioMasterSizeWindow, are answered as not supported.
      return 0;
  }
}

}  // namespace q3t::testbed
