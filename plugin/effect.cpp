#include "plugin/effect.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "plugin/instances.h"
#include "plugin/startup.h"

namespace q3t::plugin {
namespace {

EffectEnv* g_env = nullptr;

// The process-wide tempo-source path last committed (compared by the commit).
uint16_t g_committedPath[kPathUnits];

// Plug-in lock. Another editor process owns the link: this one's effects leave the block alone
// (no bus claims, no render detection, no tempo map) until a later construction takes it over.
bool g_linkRefused = false;
// The user was told once in this process that another editor is linked.
bool g_toldOtherEditor = false;

// The block for this process's writes: none while another editor owns the link.
LINKBLOCK* OwnBlock() noexcept {
  if (g_env == nullptr || g_linkRefused) return nullptr;
  return g_env->Link();
}

bool PathIsSet(const uint16_t (&path)[kPathUnits]) noexcept { return path[0] != 0; }

using Guard = std::lock_guard<std::recursive_mutex>;

void CopyTruncated(char* dest, const char* source, size_t length) {
  size_t n = 0;
  while (n < length && source[n] != 0) {
    dest[n] = source[n];
    ++n;
  }
  dest[n] = 0;
}

}  // namespace

void SetEffectEnv(EffectEnv* env) noexcept { g_env = env; }
EffectEnv* TheEffectEnv() noexcept { return g_env; }

uint16_t ParamToWord(float value) noexcept {
  const double scaled = static_cast<double>(value) * 65536.0 + 0.5;
  if (!std::isfinite(scaled)) return 0;
  // Only the low 16 bits survive: reduce modulo 65536 in floating point, so that no value is ever
  // converted outside the integer's range.
  const double whole = std::trunc(scaled);
  double low = std::fmod(whole, 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<uint16_t>(static_cast<uint32_t>(low) & 0xFFFFu);
}

void RefreshBusClaims() noexcept {
  Guard lock(PluginLock());
  LINKBLOCK* link = OwnBlock();
  if (link == nullptr) return;
  uint32_t bits = 0;
  for (Q3TVST* it = Instances().head; it != nullptr; it = it->next) bits |= 1u << (it->busIndex % 32u);
  // An instance's bus outside 0..16 (a restored value no bus has) claims nothing: bits 17..31 are
  // not bus claims and every update keeps them as they are.
  bits &= ~kBusClaimKeepMask;
  link->dwBusClaims = (link->dwBusClaims | bits) & (bits | kBusClaimKeepMask);
}

Q3TVST::Q3TVST(vst2::HostCallback host) noexcept : AudioEffectX(host, 1, kParamCount) {
  bUnderConstruction = 1;
  EffectEnv& env = *g_env;
  env.LogInstance(L"AEFX::AEFX()=0x%08x", this);

  cEffect_.numPrograms = 1;
  cEffect_.numParams = kParamCount;
  setNumInputs(2);
  setNumOutputs(2);
  canProcessReplacing(true);
  canDoubleReplacing(true);
  setUniqueID(kUniqueId);
  setEditor(env.MakeEditor(*this));
  CopyTruncated(programName, kDefaultProgramName, vst2::kProgramNameLength);

  bool hooked = false, refused = false, tookOver = false;
  {
    Guard lock(PluginLock());
    InstanceList& list = Instances();
    // One editor process owns the link: while another that runs owns it, this one gets no hooks.
    if (ThePluginState().bHostIsEditor && !env.TransportDisplaysHooked()) {
      const bool wasRefused = g_linkRefused;
      g_linkRefused = !env.ClaimLink();
      refused = g_linkRefused;
      tookOver = wasRefused && !g_linkRefused;
      if (!g_linkRefused) {
        env.HookTransportDisplays();
        hooked = env.TransportDisplaysHooked();
      }
    }
    // The last instance to go switched automatic rendering detection off in the block: the first one
    // after it (or the first after a take-over) switches it back on as the settings say.
    if (list.count == 0 || tookOver) {
      if (LINKBLOCK* block = OwnBlock()) {
        __atomic_store_n(&block->wRenderDetect, env.RenderDetectSetting(), __ATOMIC_RELEASE);
      }
    }
    ++list.count;
    if (list.head == nullptr) {
      list.head = this;
    } else {
      bNoAutoReload = list.head->bNoAutoReload;
      std::memcpy(tempoSourcePath, list.head->tempoSourcePath, sizeof tempoSourcePath);
      Q3TVST* last = list.head;
      while (last->next != nullptr) last = last->next;
      last->next = this;
    }
    songPos = kNoSongPos;
    const uint32_t chosen = env.ChooseBus();
    busIndex = chosen < kBusCount ? chosen : 0u;
    RefreshBusClaims();
  }
  // Without the plug-in lock: the displays' parse takes the wave-out lock, and the message waits
  // for the user.
  if (hooked) env.ParseTransportDisplays();
  if (tookOver && PathIsSet(g_committedPath)) env.WatchScore(g_committedPath);
  if (refused && !g_toldOtherEditor) {
    g_toldOtherEditor = true;
    env.TellAnotherEditorLinked();
  }
  bUnderConstruction = 0;
}

Q3TVST::~Q3TVST() {
  EffectEnv& env = *g_env;
  env.LogInstance(L"AEFX::~AEFX()=0x%08x", this);
  bool last = false;
  {
    Guard lock(PluginLock());
    InstanceList& list = Instances();
    for (Q3TVST** link = &list.head; *link != nullptr; link = &(*link)->next) {
      if (*link == this) {
        *link = next;
        break;
      }
    }
    next = nullptr;
    RefreshBusClaims();
    last = list.count == 1;
    if (last) {
      // Only the owner withdraws the plug-in from the block: another editor's last effect leaves
      // the owner's render detection, tempo map and rendering hold alone.
      if (!g_linkRefused && env.OwnsLink()) {
        // Without the link mutex: each of these fields has the owning plug-in as its single writer.
        if (LINKBLOCK* block = env.Link()) block->wRenderDetect = 0;
        env.ResetMeasureTable();
        if (LINKBLOCK* block = env.Link()) {
          block->nTempoCount = 0;
          // The device changes this word without the mutex: an interlocked AND, as every clock update.
          __atomic_fetch_and(&block->sPlugInClock.dwFlags, ~kClockRendering, __ATOMIC_ACQ_REL);
        }
      }
      env.UnhookTransportDisplays();
      // Last: from here another editor may take the link over. The next effect asks afresh.
      env.ReleaseLink();
      g_linkRefused = false;
    }
    if (list.count > 0) --list.count;
  }
  if (last) {
    // The watcher thread may be waiting for the plug-in lock: stop it with the lock released.
    env.StopScoreWatcher();
    std::memset(g_committedPath, 0, sizeof g_committedPath);
  }
}

void Q3TVST::setSampleRate(float rate) {
  const double rounded = std::floor(static_cast<double>(rate) + 0.5);
  uint32_t r = 0;
  if (rounded >= 4294967295.0) {
    r = 0xFFFFFFFFu;
  } else if (rounded > 0) {
    r = static_cast<uint32_t>(rounded);
  }
  g_env->EditorRateChanged(r);
}

void Q3TVST::processReplacing(float** inputs, float** outputs, int32_t frames) {
  EffectEnv& env = *g_env;
  LINKBLOCK* link = env.Link();
  const int32_t pos = songPos.load(std::memory_order_relaxed);
  env.LogProcess(this, pos, static_cast<uint32_t>(frames), link != nullptr ? link->nRingCount : 0);
  if (frames <= 0 || inputs == nullptr || outputs == nullptr) return;
  for (int ch = 0; ch < 2; ++ch) {
    if (inputs[ch] != nullptr && outputs[ch] != nullptr && outputs[ch] != inputs[ch]) {
      std::memmove(outputs[ch], inputs[ch], static_cast<size_t>(frames) * sizeof(float));
    }
  }
  if (pos != kNoSongPos) env.HandOffBlock(*this, inputs, frames);
}

void Q3TVST::setParameter(int32_t index, float value) {
  const uint16_t n = ParamToWord(value);
  EffectEnv& env = *g_env;
  if (index >= kParamPathFirst && index < kParamPathCommit) {
    tempoSourcePath[index - kParamPathFirst] = n;
    tempoSourcePath[kPathUnits - 1] = 0;
  } else if (index == kParamPathCommit) {
    tempoSourcePath[kPathUnits - 1] = 0;
    CommitPath();
  } else if (index == kParamBus) {
    // Only the seventeen buses are buses: another value (a damaged project) leaves the choice alone.
    if (n >= kBusCount) return;
    busIndex = n;
    env.ShowBusInPanel(*this, n);
    RefreshBusClaims();
  } else if (index == kParamNoAutoReload) {
    Guard lock(PluginLock());
    bNoAutoReload = n != 0 ? 1 : 0;
    for (Q3TVST* it = Instances().head; it != nullptr; it = it->next) {
      it->bNoAutoReload = bNoAutoReload;
      env.ShowAutoReloadInPanel(*it, bNoAutoReload == 0);
    }
  } else if (index == kParamDisplayMode) {
    wDisplayMode = n;
    env.PostPanelLocation(*this, songPos, 1);
  }
  // 0, 1, 264, 266..268 and anything outside 0..268: ignored.
}

float Q3TVST::getParameter(int32_t index) {
  if (index >= kParamPathFirst && index <= kParamPathCommit) {
    return WordToParam(tempoSourcePath[index - kParamPathFirst]);
  }
  switch (index) {
    case kParamBus:
      return WordToParam(static_cast<uint16_t>(busIndex.load()));
    case kParamNoAutoReload:
      return WordToParam(bNoAutoReload);
    case kParamDisplayModeRead:
    case kParamDisplayMode:
      return WordToParam(wDisplayMode);
    default:
      return 0.0f;
  }
}

void Q3TVST::CommitPath() {
  EffectEnv& env = *g_env;
  bool changed = false;
  bool refused = false;
  {
    Guard lock(PluginLock());
    refused = g_linkRefused;
    for (Q3TVST* it = Instances().head; it != nullptr; it = it->next) {
      if (it != this) std::memcpy(it->tempoSourcePath, tempoSourcePath, sizeof tempoSourcePath);
      env.ShowPathInPanel(*it, tempoSourcePath);
    }
    if (std::memcmp(g_committedPath, tempoSourcePath, sizeof tempoSourcePath) != 0) {
      std::memcpy(g_committedPath, tempoSourcePath, sizeof tempoSourcePath);
      changed = true;
    }
  }
  // The watcher waits for its answer with the plug-in lock released. While another editor owns the
  // link its tempo map is that editor's: the path is kept for a take-over.
  if (changed && !refused) env.WatchScore(g_committedPath);
}

void Q3TVST::setProgramName(char* name) { CopyTruncated(programName, name, vst2::kProgramNameLength); }

// The host's buffer holds 24 bytes with the zero: a name of 24 characters leaves with 23.
void Q3TVST::getProgramName(char* name) { vst2::CopyVstString(name, programName, vst2::kProgramNameLength); }

// The host's buffer is left as it was.
void Q3TVST::getParameterLabel(int32_t /*index*/, char* /*label*/) {}
void Q3TVST::getParameterDisplay(int32_t /*index*/, char* /*text*/) {}
void Q3TVST::getParameterName(int32_t /*index*/, char* /*text*/) {}

bool Q3TVST::getParameterProperties(int32_t index, vst2::VstParameterProperties* p) {
  if (index == 0) {
    p->stepFloat = 1.0f;
    p->smallStepFloat = 0.1f;
    p->largeStepFloat = 2.0f;
    vst2::CopyVstString(p->label, "ParameterLabel", sizeof p->label);
    p->flags = vst2::kParamUsesFloatStep;
    vst2::CopyVstString(p->shortLabel, "GAIN", sizeof p->shortLabel);
    return true;
  }
  if (index == 1) {
    p->stepFloat = 1.0f;
    p->smallStepFloat = 1.0f;
    p->largeStepFloat = 1.0f;
    vst2::CopyVstString(p->label, "MeterOn", sizeof p->label);
    p->flags = vst2::kParamIsSwitch;
    vst2::CopyVstString(p->shortLabel, "METER", sizeof p->shortLabel);
    return true;
  }
  return false;
}

bool Q3TVST::getEffectName(char* name) {
  vst2::CopyVstString(name, ThePluginState().bSiblingNaming ? kSiblingEffectName : kEffectName,
                      vst2::kEffectNameLength);
  return true;
}

bool Q3TVST::getVendorString(char* text) {
  vst2::CopyVstString(text, kVendorName, vst2::kVendorStringLength);
  return true;
}

bool Q3TVST::getProductString(char* text) {
  vst2::CopyVstString(text, ThePluginState().bSiblingNaming ? kSiblingEffectName : kEffectName,
                      vst2::kProductStringLength);
  return true;
}

int32_t Q3TVST::getVendorVersion() {
  PluginState& state = ThePluginState();
  if (!state.bVendorVersionRead) {
    state.nVendorVersion = g_env->ModuleVendorVersion();
    state.bVendorVersionRead = 1;
  }
  return state.nVendorVersion;
}

int32_t Q3TVST::canDo(char* text) { return std::strcmp(text, "receiveVstTimeInfo") == 0 ? 1 : 0; }

int32_t Q3TVST::getPlugCategory() { return vst2::kPlugCategMastering; }

Q3TVST* CreateEffectInstance(vst2::HostCallback host) noexcept {
  if (g_env == nullptr) return nullptr;
  return new (std::nothrow) Q3TVST(host);
}

}  // namespace q3t::plugin
