// The VST 2 effect interface as a host sees it: the AEffect record, its flags, the dispatcher and
// host-callback opcodes, and the records passed through them. Our own declarations, written from
// the binary facts of the interface; the layout is checked below in every build (32-bit and 64-bit
// differ where the record holds pointers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/platform.h"

namespace q3t::vst2 {

// The function pointer types below take an AEffect pointer, and the record itself holds members of
// those types, so the name has to be declared before either can be.
struct AEffect;

// Host callback and dispatcher share one shape; everything is cdecl on 32-bit Windows.
using HostCallback = intptr_t(Q3T_CDECL*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                          void* ptr, float opt);
using DispatcherProc = HostCallback;
using ProcessProc = void(Q3T_CDECL*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void(Q3T_CDECL*)(AEffect* effect, double** inputs, double** outputs,
                                           int32_t frames);
using SetParameterProc = void(Q3T_CDECL*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float(Q3T_CDECL*)(AEffect* effect, int32_t index);
using EntryProc = AEffect*(Q3T_CDECL*)(HostCallback host);

// 'V','s','t','P' with the first letter highest.
inline constexpr int32_t kEffectMagic = 0x56737450;
// The answer to the Identify opcode: "NvEf".
inline constexpr int32_t kIdentifyAnswer = 0x4E764566;
// The interface version a 2.4 plug-in reports (GetVstVersion) and a 2.4 host answers (Version).
inline constexpr int32_t kVstVersion = 2400;

// Host and plug-in are built separately and share this record by offset alone, so inserting,
// reordering or resizing a field breaks the contract; the checks at the end of the header then
// stop the build.
struct AEffect {
  int32_t magic;
  // The caller passes the record's own address as the first argument; the entry functions need it
  // to find the effect through the object field.
  DispatcherProc dispatcher;
  ProcessProc process;  // old accumulating form
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  // Pointer-sized, so the 64-bit build aligns it to 8: flags ends at 56 + 4 = 60 and 4 bytes of
  // padding bring it to 64. In the 32-bit build it follows flags directly at 40.
  intptr_t reserved1;
  intptr_t reserved2;
  int32_t initialDelay;  // latency in samples
  // Plain 32-bit slots, unlike the two pointer-sized ones above, so they take 8 bytes in both
  // builds and put ioRatio at 52 + 8 = 60 or 84 + 8 = 92.
  int32_t reserved3[2];
  float ioRatio;
  void* object;  // the plug-in's
  void* user;    // the host's
  int32_t uniqueID;
  int32_t version;
  ProcessProc processReplacing;
  ProcessDoubleProc processDoubleReplacing;
  // Brings the record to its full size: 88 + 56 = 144 bytes in 32-bit, 136 + 56 = 192 in 64-bit.
  char future[56];  // zero
};

// ---------------------------------------------------------------- AEffect.flags
inline constexpr int32_t kFlagHasEditor = 1 << 0;
// Bits 1 to 3 have no name here. The positions are fixed by the interface and are not a running
// count, so a gap is not a free bit.
inline constexpr int32_t kFlagCanReplacing = 1 << 4;
inline constexpr int32_t kFlagProgramChunks = 1 << 5;
inline constexpr int32_t kFlagIsSynth = 1 << 8;
inline constexpr int32_t kFlagNoSoundInStop = 1 << 9;
inline constexpr int32_t kFlagCanDoubleReplacing = 1 << 12;

// ---------------------------------------------------------------- dispatcher opcodes
enum EffectOpcode : int32_t {
  // The numbers are part of the binary interface, and gaps such as 9 or 16 to 18 must stay gaps.
  // The dispatchers in audioeffect.cpp answer 0 to an opcode they have no case for.
  effOpen = 0,
  // The last call for an effect: AudioEffect deletes itself on it, and the record goes with it.
  effClose = 1,
  effSetProgram = 2,
  effGetProgram = 3,
  effSetProgramName = 4,
  effGetProgramName = 5,
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  // The rate travels in the float argument opt, whereas the block size of the next opcode travels
  // in value.
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  effMainsChanged = 12,
  effEditGetRect = 13,
  effEditOpen = 14,
  effEditClose = 15,
  effEditIdle = 19,
  effEditTop = 20,
  effEditSleep = 21,
  effIdentify = 22,
  // Here ptr is a void** that receives the data address; for effSetChunk it is the data itself,
  // with the size in value. In both, a nonzero index selects the preset form.
  effGetChunk = 23,
  effSetChunk = 24,
  effProcessEvents = 25,
  effCanBeAutomated = 26,
  effString2Parameter = 27,
  effGetProgramNameIndexed = 29,
  effGetInputProperties = 33,
  effGetOutputProperties = 34,
  effGetPlugCategory = 35,
  effSetSpeakerArrangement = 42,
  effSetBypass = 44,
  effGetEffectName = 45,
  effGetVendorString = 47,
  effGetProductString = 48,
  effGetVendorVersion = 49,
  effVendorSpecific = 50,
  effCanDo = 51,
  effGetTailSize = 52,
  effIdle = 53,
  effGetParameterProperties = 56,
  effGetVstVersion = 58,
  effEditKeyDown = 59,
  effEditKeyUp = 60,
  effSetEditKnobMode = 61,
  effBeginSetProgram = 67,
  effEndSetProgram = 68,
  effGetSpeakerArrangement = 69,
  effShellGetNextPlugin = 70,
  effStartProcess = 71,
  effStopProcess = 72,
  effSetTotalSampleToProcess = 73,
  effSetProcessPrecision = 77,
};

// ---------------------------------------------------------------- host callback opcodes
enum HostOpcode : int32_t {
  // A separate number space from EffectOpcode: 1 is audioMasterVersion here but effClose there.
  // Both convert silently to int32_t, so the compiler does not catch a mix-up.
  audioMasterAutomate = 0,
  audioMasterVersion = 1,
  audioMasterCurrentId = 2,
  audioMasterIdle = 3,
  // Sent by AudioEffectX::wantEvents with value 1, from resume.
  audioMasterWantMidi = 6,
  audioMasterGetTime = 7,
  audioMasterProcessEvents = 8,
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

// ---------------------------------------------------------------- host buffer sizes (zero included)
inline constexpr size_t kProgramNameLength = 24;
// Leaves room for seven characters: CopyVstString with this size turns "Feedback" into "Feedbac".
inline constexpr size_t kParamStringLength = 8;  // label, display, name
inline constexpr size_t kEffectNameLength = 32;
inline constexpr size_t kVendorStringLength = 64;
inline constexpr size_t kProductStringLength = 64;

// ---------------------------------------------------------------- plug-in categories
enum PlugCategory : int32_t {
  kPlugCategUnknown = 0,
  kPlugCategEffect = 1,
  kPlugCategSynth = 2,
  kPlugCategAnalysis = 3,
  kPlugCategMastering = 4,
  kPlugCategSpacializer = 5,
  kPlugCategRoomFx = 6,
  kPlugSurroundFx = 7,
  kPlugCategRestoration = 8,
  kPlugCategOfflineProcess = 9,
  kPlugCategShell = 10,
  kPlugCategGenerator = 11,
};

// ---------------------------------------------------------------- records
struct VstParameterProperties {
  // No field is a pointer, so the layout is the same in both builds. The floats and label reach 12
  // + 64 = 76, five integers 96, the short label 104, four 16-bit fields 112, and the last two
  // arrays 136 and 152.
  float stepFloat;
  float smallStepFloat;
  float largeStepFloat;
  char label[64];
  int32_t flags;
  int32_t minInteger;
  int32_t maxInteger;
  int32_t stepInteger;
  int32_t largeStepInteger;
  char shortLabel[8];
  int16_t displayIndex;
  int16_t category;
  int16_t numParametersInCategory;
  int16_t reserved;
  char categoryLabel[24];
  char future[16];
};

// These bits belong to VstParameterProperties::flags, not AEffect.flags, where bit 0 means
// kFlagHasEditor.
inline constexpr int32_t kParamIsSwitch = 1 << 0;
inline constexpr int32_t kParamUsesIntegerMinMax = 1 << 1;
inline constexpr int32_t kParamUsesFloatStep = 1 << 2;
inline constexpr int32_t kParamUsesIntStep = 1 << 3;
inline constexpr int32_t kParamSupportsDisplayIndex = 1 << 4;
inline constexpr int32_t kParamSupportsDisplayCategory = 1 << 5;
inline constexpr int32_t kParamCanRamp = 1 << 6;

// The editor rectangle the plug-in owns and hands out through EditGetRect.
struct ERect {
  // Vertical comes before horizontal: a window 400 wide and 300 high at the origin is {0, 0, 300,
  // 400}. Swapping the pairs still compiles.
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// A key passed with EditKeyDown / EditKeyUp: index = character, value = virtual key, opt = modifiers.
struct VstKeyCode {
  // AudioEffectX::dispatcher builds this record by position from the call's arguments, so the
  // field order matters even though no layout check covers it.
  int32_t character;
  uint8_t virt;
  uint8_t modifier;
};

// ---------------------------------------------------------------- layout checks
static_assert(sizeof(VstParameterProperties) == 152);
// The size alone would not reveal two fields of equal width changing places, so each field's
// offset is checked as well.
static_assert(offsetof(VstParameterProperties, stepFloat) == 0);
static_assert(offsetof(VstParameterProperties, smallStepFloat) == 4);
static_assert(offsetof(VstParameterProperties, largeStepFloat) == 8);
static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, minInteger) == 80);
static_assert(offsetof(VstParameterProperties, maxInteger) == 84);
static_assert(offsetof(VstParameterProperties, stepInteger) == 88);
static_assert(offsetof(VstParameterProperties, largeStepInteger) == 92);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, category) == 106);
static_assert(offsetof(VstParameterProperties, numParametersInCategory) == 108);
static_assert(offsetof(VstParameterProperties, reserved) == 110);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstParameterProperties, future) == 136);

static_assert(sizeof(ERect) == 8);
static_assert(offsetof(ERect, top) == 0 && offsetof(ERect, left) == 2);
static_assert(offsetof(ERect, bottom) == 4 && offsetof(ERect, right) == 6);

// Offsets of the AEffect record: {32-bit, 64-bit}.
namespace layout {
// Decided by the pointer size of the build, so one list of checks serves both layouts.
inline constexpr bool k64 = sizeof(void*) == 8;
// Being constexpr, it can be used inside static_assert: At(4, 8) is 4 in a 32-bit build and 8 in a
// 64-bit one.
inline constexpr size_t At(size_t off32, size_t off64) { return k64 ? off64 : off32; }
}  // namespace layout
// k64 treats every size other than 8 as 32-bit, so this rules out other pointer sizes before the
// offsets are compared.
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);
static_assert(sizeof(AEffect) == layout::At(144, 192));
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == layout::At(4, 8));
static_assert(offsetof(AEffect, process) == layout::At(8, 16));
static_assert(offsetof(AEffect, setParameter) == layout::At(12, 24));
static_assert(offsetof(AEffect, getParameter) == layout::At(16, 32));
static_assert(offsetof(AEffect, numPrograms) == layout::At(20, 40));
static_assert(offsetof(AEffect, numParams) == layout::At(24, 44));
static_assert(offsetof(AEffect, numInputs) == layout::At(28, 48));
static_assert(offsetof(AEffect, numOutputs) == layout::At(32, 52));
static_assert(offsetof(AEffect, flags) == layout::At(36, 56));
static_assert(offsetof(AEffect, reserved1) == layout::At(40, 64));
static_assert(offsetof(AEffect, reserved2) == layout::At(44, 72));
static_assert(offsetof(AEffect, initialDelay) == layout::At(48, 80));
static_assert(offsetof(AEffect, reserved3) == layout::At(52, 84));
static_assert(offsetof(AEffect, ioRatio) == layout::At(60, 92));
static_assert(offsetof(AEffect, object) == layout::At(64, 96));
static_assert(offsetof(AEffect, user) == layout::At(68, 104));
static_assert(offsetof(AEffect, uniqueID) == layout::At(72, 112));
static_assert(offsetof(AEffect, version) == layout::At(76, 116));
static_assert(offsetof(AEffect, processReplacing) == layout::At(80, 120));
static_assert(offsetof(AEffect, processDoubleReplacing) == layout::At(84, 128));
static_assert(offsetof(AEffect, future) == layout::At(88, 136));

}  // namespace q3t::vst2
