// The simulated editor's own view of the VST 2 binary interface, written from the interface's binary
// facts independently of the plug-in's declarations, so that a layout mistake on either side shows up
// as a failing test instead of cancelling out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q3t::testbed::vst {

// Declares the structures, function types and numbers through which a VST 2 host and a plug-in
// talk across a DLL boundary. The host passes its callback to the entry function and gets an
// AEffect back, then drives it through the dispatcher and the process pointers, while the plug-in
// asks the host through the callback. Both sides must agree on each byte, so field order and
// widths are fixed, and the static_asserts stop the build if the layout shifts.
struct AEffect;

using HostCallback = intptr_t(__cdecl*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                        void* ptr, float opt);
using DispatcherProc = intptr_t(__cdecl*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                          void* ptr, float opt);
using ProcessProc = void(__cdecl*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void(__cdecl*)(AEffect* effect, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void(__cdecl*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float(__cdecl*)(AEffect* effect, int32_t index);
using EntryProc = AEffect*(__cdecl*)(HostCallback host);

struct AEffect {
  int32_t magic;
  DispatcherProc dispatcher;
  // The accumulating form, which adds to the outputs; VstHost calls processReplacing, which
  // overwrites them.
  ProcessProc process;
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t reserved1;
  intptr_t reserved2;
  int32_t initialDelay;
  int32_t reservedInt[2];
  float ioRatio;
  void* object;
  void* user;
  int32_t uniqueID;
  int32_t version;
  ProcessProc processReplacing;
  ProcessDoubleProc processDoubleReplacing;
  char future[56];
};

#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(AEffect) == 144);
static_assert(offsetof(AEffect, dispatcher) == 4);
static_assert(offsetof(AEffect, numPrograms) == 20);
static_assert(offsetof(AEffect, flags) == 36);
static_assert(offsetof(AEffect, initialDelay) == 48);
static_assert(offsetof(AEffect, ioRatio) == 60);
static_assert(offsetof(AEffect, object) == 64);
static_assert(offsetof(AEffect, uniqueID) == 72);
static_assert(offsetof(AEffect, processReplacing) == 80);
static_assert(offsetof(AEffect, processDoubleReplacing) == 84);
#else
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, processReplacing) == 120);
#endif

// Compared as an integer; in little-endian memory the bytes read 'P', 't', 's', 'V'.
inline constexpr int32_t kMagic = 0x56737450;  // 'VstP'

inline constexpr int32_t kFlagHasEditor = 1 << 0;
// VstHost::Create refuses an effect without this bit.
inline constexpr int32_t kFlagCanReplacing = 1 << 4;
inline constexpr int32_t kFlagIsSynth = 1 << 8;

// Dispatcher opcodes the editor sends.
enum EffOpcode : int32_t {
  effOpen = 0,
  effClose = 1,
  effGetProgramName = 5,
  // The argument used depends on the opcode: the sample rate travels in opt as a float, the block
  // size and the mains state (1 on, 0 off) in value.
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  effMainsChanged = 12,
  effGetEffectName = 45,
  effGetVendorString = 47,
  effGetProductString = 48,
  effGetVendorVersion = 49,
  effCanDo = 51,
  effGetVstVersion = 58,
};

// Host callback opcodes the editor answers.
enum MasterOpcode : int32_t {
  audioMasterAutomate = 0,
  audioMasterVersion = 1,
  audioMasterCurrentId = 2,
  audioMasterIdle = 3,
  // The answer is the address of a VstTimeInfo cast to intptr_t, with 0 meaning no time is
  // available.
  audioMasterGetTime = 7,
  audioMasterIOChanged = 13,
  audioMasterSizeWindow = 15,
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetCurrentProcessLevel = 23,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,
  audioMasterGetVendorVersion = 34,
  audioMasterCanDo = 37,
  audioMasterGetLanguage = 38,
  audioMasterUpdateDisplay = 42,
  audioMasterBeginEdit = 43,
  audioMasterEndEdit = 44,
};

// Eight doubles take 64 bytes and six int32 fields 24 more, which gives the 88 bytes a plug-in may
// read; the padding brings the size to 96. The flags say which of the optional fields hold valid
// data.
struct VstTimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
  int32_t padding[2];  // room for hosts' longer variant; the plug-in reads at most 88 bytes
};
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstTimeInfo) == 96);

// These bits combine in VstTimeInfo::flags: the three validity bits give 512 + 1024 + 8192 = 9728,
// and a running transport adds 2.
inline constexpr int32_t kTimeTransportPlaying = 1 << 1;
inline constexpr int32_t kTimePpqPosValid = 1 << 9;
inline constexpr int32_t kTimeTempoValid = 1 << 10;
inline constexpr int32_t kTimeSigValid = 1 << 13;

}  // namespace q3t::testbed::vst
