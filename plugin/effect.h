// The VST 2 effect the user inserts on editor tracks and the master (`Q3TVST`). Each instance
// passes its audio through unchanged and, while the editor's wave-out stream runs, hands every
// block to the link block on its bus. Its 269 parameters are not sound controls: they carry the
// instance's persistent state (tempo-source path, bus, two panel options) through the editor's
// project, as 16-bit numbers n carried as n / 65536.
//
// Portable: everything outside the effect (the link block, the bus choice, the display hooks, the
// score watcher, the panel, the hand-off, the log) is reached through EffectEnv.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/linkblock.h"
#include "interfaces/vst2/audioeffect.h"

namespace q3t::plugin {

class Q3TVST;

inline constexpr int32_t kParamCount = 269;
inline constexpr int32_t kParamPathFirst = 2;     // 2..260: path code units 0..258
inline constexpr int32_t kParamPathCommit = 261;  // code unit 259; setting it commits the path
inline constexpr int32_t kParamBus = 262;
inline constexpr int32_t kParamNoAutoReload = 263;
inline constexpr int32_t kParamDisplayModeRead = 264;  // read-only mirror of 265
inline constexpr int32_t kParamDisplayMode = 265;
inline constexpr size_t kPathUnits = 260;
inline constexpr int32_t kUniqueId = vst2::FourCC("w903");
inline constexpr int32_t kNoSongPos = -1;
inline constexpr uint32_t kBusClaimKeepMask = 0xFFFE0000u;  // bits 17..31 are not bus claims

inline constexpr uint32_t kMsgOtherEditorLinked = 119;          // another editor owns the link
inline constexpr uint32_t kMsgOtherEditorLinkedFlags = 0x2040;  // task-modal, information icon

inline constexpr char kEffectName[] = "Q3Tavo ReWire Synchronizer";
inline constexpr char kSiblingEffectName[] = "Q3Tavo (Vocaloid3 Synchronizer)";
inline constexpr char kVendorName[] = "KESTRIN";
inline constexpr char kDefaultProgramName[] = "Default";

// A parameter float as its 16-bit number: the low 16 bits of the integer part of v x 65536 + 0.5.
// Huge values give their low 16 bits as well (no out-of-range conversion); NaN and infinities give 0.
uint16_t ParamToWord(float value) noexcept;
inline float WordToParam(uint16_t n) noexcept { return static_cast<float>(n) * (1.0f / 65536.0f); }

// What the effect reaches outside itself. The production environment is plugin/effect_env_win32.cpp.
class EffectEnv {
 public:
  virtual ~EffectEnv() = default;
  // The attached link block, or null.
  virtual LINKBLOCK* Link() noexcept = 0;
  // Under the plug-in lock.
  virtual uint32_t ChooseBus() noexcept = 0;
  // The wRenderDetect word the settings give (plug-in lock held).
  virtual uint16_t RenderDetectSetting() noexcept = 0;
  // The editor process that owns the link (GUI thread, plug-in lock held). ClaimLink: false when
  // another editor process that still runs owns it (nothing changed); true when this process owns
  // it now, or there is no link. OwnsLink: this process owns it, or no process does (a host that
  // is not the editor never claims it). ReleaseLink gives it up only when this process owns it.
  virtual bool ClaimLink() noexcept = 0;
  virtual bool OwnsLink() noexcept = 0;
  virtual void ReleaseLink() noexcept = 0;
  // The one message that another editor is linked (GUI thread, without the plug-in lock).
  virtual void TellAnotherEditorLinked() noexcept = 0;
  // The editor's transport displays (GUI thread, plug-in lock held). Hooking does not parse what
  // they show: ParseTransportDisplays does, without the plug-in lock (a parse takes the wave-out
  // lock, which ranks above the plug-in lock).
  virtual bool TransportDisplaysHooked() noexcept = 0;
  virtual void HookTransportDisplays() noexcept = 0;
  virtual void UnhookTransportDisplays() noexcept = 0;
  virtual void ParseTransportDisplays() noexcept = 0;
  virtual void ResetMeasureTable() noexcept = 0;
  // The score watcher; WatchScore is called without the plug-in lock, StopScoreWatcher too.
  virtual void WatchScore(const uint16_t (&path)[kPathUnits]) noexcept = 0;
  virtual void StopScoreWatcher() noexcept = 0;
  // Audio thread, only while the instance's songPos is not -1.
  virtual void HandOffBlock(Q3TVST& instance, float** inputs, int32_t frames) noexcept = 0;
  // The instance's panel object, or null when none can be made.
  virtual vst2::AEffEditor* MakeEditor(Q3TVST& instance) noexcept = 0;
  // Panel updates for an instance whose panel is open (each a no-op when it is closed).
  virtual void ShowBusInPanel(Q3TVST& instance, uint32_t bus) noexcept = 0;
  virtual void ShowAutoReloadInPanel(Q3TVST& instance, bool reload) noexcept = 0;
  virtual void ShowPathInPanel(Q3TVST& instance, const uint16_t (&path)[kPathUnits]) noexcept = 0;
  virtual void PostPanelLocation(Q3TVST& instance, int32_t songPos, uint32_t flags) noexcept = 0;
  // The host's sample rate became the editor rate (held once, in the musical-time state).
  virtual void EditorRateChanged(uint32_t rate) noexcept = 0;
  // The plug-in module's product version as a x 1000 + b x 100 + c x 10 + d; 0 without a version.
  virtual int32_t ModuleVendorVersion() noexcept = 0;
  // Debug log entries: the instance's address, and processReplacing's line.
  virtual void LogInstance(const wchar_t* format, const void* instance) noexcept = 0;
  virtual void LogProcess(const void* instance, int32_t songPos, uint32_t frames,
                          int32_t ringCount) noexcept = 0;
};

// The process's environment (set by start-up before the first instance, by tests for theirs).
void SetEffectEnv(EffectEnv* env) noexcept;
EffectEnv* TheEffectEnv() noexcept;

class Q3TVST : public vst2::AudioEffectX {
 public:
  explicit Q3TVST(vst2::HostCallback host) noexcept;
  ~Q3TVST() override;

  void setSampleRate(float rate) override;
  void processReplacing(float** inputs, float** outputs, int32_t frames) override;
  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;
  void setProgramName(char* name) override;
  void getProgramName(char* name) override;
  void getParameterLabel(int32_t index, char* label) override;
  void getParameterDisplay(int32_t index, char* text) override;
  void getParameterName(int32_t index, char* text) override;
  bool getParameterProperties(int32_t index, vst2::VstParameterProperties* properties) override;
  bool getEffectName(char* name) override;
  bool getVendorString(char* text) override;
  bool getProductString(char* text) override;
  int32_t getVendorVersion() override;
  int32_t canDo(char* text) override;
  int32_t getPlugCategory() override;

  // ---- EffectInstance fields, in this order.
  Q3TVST* next = nullptr;
  char programName[vst2::kProgramNameLength + 1] = {};
  uint8_t bUnderConstruction = 0;
  uint16_t tempoSourcePath[kPathUnits] = {};  // unit 259 is always 0
  uint8_t bNoAutoReload = 0;
  std::atomic<uint32_t> busIndex{0};  // read without a lock by the hand-off
  uint16_t wDisplayMode = 1;
  // Single words written by the wave-out device under the plug-in lock and read without it on the
  // audio thread.
  std::atomic<int32_t> songPos{kNoSongPos};
  std::atomic<uint32_t> runBase{0};
  std::atomic<uint32_t> leadInOffset{0};

 private:
  void CommitPath();
};

// Under the plug-in lock: bits 0..16 of dwBusClaims := exactly the buses of the live instances;
// bits 17..31 kept.
void RefreshBusClaims() noexcept;

// Creates an instance for the entry point; null when it cannot be made.
Q3TVST* CreateEffectInstance(vst2::HostCallback host) noexcept;

}  // namespace q3t::plugin
