/*
 * Connects a host's plain function calls to a C++ effect object. The constructor fills an AEffect
 * record with entry functions and the object's own address; each entry reads that address back and
 * calls the matching virtual operation. For an AudioEffectX, an opcode is tried in its own switch
 * first and then in AudioEffect's, which answers 0 to what it does not know. Requests to the host
 * go the other way through CallHost, which passes the same record. The record lives inside the
 * effect, so neither may be used after effClose.
 */
#include "interfaces/vst2/audioeffect.h"

#include <cstring>

namespace q3t::vst2 {
namespace {

// The cast must name the type the constructor stored, AudioEffect*. A null record or a null object
// field gives null, which the entries turn into 0 or no action.
AudioEffect* EffectOf(AEffect* e) { return e != nullptr ? static_cast<AudioEffect*>(e->object) : nullptr; }

// The host's entries into the effect. They reach the virtual operations through the object field
// and never let anything escape into the host.
intptr_t Q3T_CDECL DispatchEntry(AEffect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt) noexcept {
  // An exception leaving an override would end the process through std::terminate, because the
  // entry is noexcept, so overrides have to handle their own failures. After effClose this pointer
  // is dead; only the integer result is used.
  AudioEffect* effect = EffectOf(e);
  return effect != nullptr ? effect->dispatcher(opcode, index, value, ptr, opt) : 0;
}

void Q3T_CDECL ProcessEntry(AEffect* e, float** inputs, float** outputs, int32_t frames) noexcept {
  if (AudioEffect* effect = EffectOf(e)) effect->process(inputs, outputs, frames);
}

void Q3T_CDECL ProcessReplacingEntry(AEffect* e, float** inputs, float** outputs, int32_t frames) noexcept {
  // With no effect behind the record, the output buffers keep whatever they held.
  if (AudioEffect* effect = EffectOf(e)) effect->processReplacing(inputs, outputs, frames);
}

void Q3T_CDECL ProcessDoubleEntry(AEffect* e, double** inputs, double** outputs, int32_t frames) noexcept {
  if (AudioEffect* effect = EffectOf(e)) effect->processDoubleReplacing(inputs, outputs, frames);
}

void Q3T_CDECL SetParameterEntry(AEffect* e, int32_t index, float value) noexcept {
  // The index is passed on without a range check, so an override has to test it.
  if (AudioEffect* effect = EffectOf(e)) effect->setParameter(index, value);
}

float Q3T_CDECL GetParameterEntry(AEffect* e, int32_t index) noexcept {
  AudioEffect* effect = EffectOf(e);
  return effect != nullptr ? effect->getParameter(index) : 0.0f;
}

}  // namespace

void CopyVstString(char* dest, const char* source, size_t size) noexcept {
  // With no room even for the terminator, dest stays untouched.
  if (size == 0) return;
  size_t n = 0;
  if (source != nullptr) {
    while (n + 1 < size && source[n] != 0) {
      dest[n] = source[n];
      ++n;
    }
  }
  // The loop stops at size - 1 at the latest, so at least one zero is written. "Hz" into 8 bytes
  // stops at n = 2 and clears the other 6.
  std::memset(dest + n, 0, size - n);
}

AudioEffect::AudioEffect(HostCallback host, int32_t numPrograms, int32_t numParams) noexcept
    : audioMaster_(host), numPrograms_(numPrograms), numParams_(numParams) {
  // Must come before the assignments below, which it would wipe. It leaves flags, initialDelay and
  // the reserved fields at zero, so a derived constructor has to switch on each capability itself.
  std::memset(&cEffect_, 0, sizeof cEffect_);
  cEffect_.magic = kEffectMagic;
  cEffect_.dispatcher = DispatchEntry;
  cEffect_.process = ProcessEntry;
  cEffect_.setParameter = SetParameterEntry;
  cEffect_.getParameter = GetParameterEntry;
  cEffect_.numPrograms = numPrograms;
  cEffect_.numParams = numParams;
  cEffect_.numInputs = 1;
  cEffect_.numOutputs = 2;
  cEffect_.ioRatio = 1.0f;
  cEffect_.object = this;
  // A default until setUniqueID replaces it; it packs to 0x4E6F4566.
  cEffect_.uniqueID = FourCC("NoEf");
  cEffect_.version = 1;
  cEffect_.processReplacing = ProcessReplacingEntry;
  // Set even for effects without double support, where the call ends in the empty base operation;
  // kFlagCanDoubleReplacing is what announces support.
  cEffect_.processDoubleReplacing = ProcessDoubleEntry;
}

AudioEffect::~AudioEffect() {
  // The derived part of the effect is already destroyed here, so an editor's destructor must not
  // rely on the derived effect's operations or members.
  delete editor_;
  editor_ = nullptr;
}

void AudioEffect::setEditor(AEffEditor* editor) {
  // Expects null or an editor other than the one held, since the old one is deleted before the new
  // one is stored.
  delete editor_;
  editor_ = editor;
  SetFlag(kFlagHasEditor, editor != nullptr);
}

intptr_t AudioEffect::CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  // Without a callback every request answers 0, which getMasterVersion and wantEvents then report
  // as version 0 and false.
  return audioMaster_ != nullptr ? audioMaster_(&cEffect_, opcode, index, value, ptr, opt) : 0;
}

int32_t AudioEffect::getMasterVersion() {
  return static_cast<int32_t>(CallHost(audioMasterVersion, 0, 0, nullptr, 0.0f));
}

// Operations that write into a host buffer or read a host record are skipped when the host passes
// no pointer.
intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    case effClose:
      close();
      // Requires an effect created with new. close() runs first, while the object is still whole,
      // and no member may be touched after this line.
      delete this;
      return 1;
    case effSetProgram:
      // The test is made on the full intptr_t before narrowing: in a 64-bit build 0x100000001
      // would otherwise become program 1. With 4 programs, 0 to 3 pass.
      if (value >= 0 && value < numPrograms_) setProgram(static_cast<int32_t>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (text != nullptr) setProgramName(text);
      return 0;
    case effGetProgramName:
      if (text != nullptr) getProgramName(text);
      return 0;
    case effGetParamLabel:
      if (text != nullptr) getParameterLabel(index, text);
      return 0;
    case effGetParamDisplay:
      if (text != nullptr) getParameterDisplay(index, text);
      return 0;
    case effGetParamName:
      if (text != nullptr) getParameterName(index, text);
      return 0;
    case effSetSampleRate:
      setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      setBlockSize(static_cast<int32_t>(value));
      return 0;
    case effMainsChanged:
      if (value != 0) {
        resume();
      } else {
        suspend();
      }
      return 0;
    case effEditGetRect:
      if (editor_ == nullptr || ptr == nullptr) return 0;
      return editor_->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
      return editor_ != nullptr && editor_->open(ptr) ? 1 : 0;
    case effEditClose:
      if (editor_ != nullptr) editor_->close();
      return 0;
    case effEditIdle:
      if (editor_ != nullptr) editor_->idle();
      return 0;
    case effIdentify:
      return kIdentifyAnswer;
    case effGetChunk:
      return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
      return ptr != nullptr ? setChunk(ptr, static_cast<int32_t>(value), index != 0) : 0;
    default:
      return 0;
  }
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effProcessEvents:
      return ptr != nullptr ? processEvents(ptr) : 0;
    case effCanBeAutomated:
      return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
      // Unlike the name operations, this passes a null text on, so an override must check it
      // before reading.
      return string2parameter(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
      // The arguments change places: value carries the category and index the program.
      return text != nullptr && getProgramNameIndexed(static_cast<int32_t>(value), index, text) ? 1 : 0;
    case effGetInputProperties:
      return ptr != nullptr && getInputProperties(index, ptr) ? 1 : 0;
    case effGetOutputProperties:
      return ptr != nullptr && getOutputProperties(index, ptr) ? 1 : 0;
    case effGetPlugCategory:
      return getPlugCategory();
    case effSetBypass:
      return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
      return text != nullptr && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
      return text != nullptr && getVendorString(text) ? 1 : 0;
    case effGetProductString:
      return text != nullptr && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
      return getVendorVersion();
    case effVendorSpecific:
      return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
      return text != nullptr ? canDo(text) : 0;
    case effGetTailSize:
      return getTailSize();
    case effGetParameterProperties:
      return ptr != nullptr && getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1
                                                                                                        : 0;
    case effGetVstVersion:
      return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
      if (editor_ == nullptr) return 0;
      // A local copy, so a handler's changes do not reach the host. The modifiers arrive as a
      // float, and 2.0f becomes 2.
      VstKeyCode key{index, static_cast<uint8_t>(value), static_cast<uint8_t>(opt)};
      return (opcode == effEditKeyDown ? editor_->onKeyDown(key) : editor_->onKeyUp(key)) ? 1 : 0;
    }
    case effSetEditKnobMode:
      return editor_ != nullptr && editor_->setKnobMode(static_cast<int32_t>(value)) ? 1 : 0;
    case effStartProcess:
      return startProcess();
    case effStopProcess:
      return stopProcess();
    case effSetProcessPrecision:
      return setProcessPrecision(static_cast<int32_t>(value)) ? 1 : 0;
    default:
      // The qualified name calls the base version directly; an unqualified call would come back
      // here without end.
      return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

void AudioEffectX::resume() {
  // A writable array, because canDo takes a char* and a string literal does not convert to one.
  char midi[] = "receiveVstMidiEvent";
  // Only 1 counts as yes. The default canDo answers 0, so a plug-in that wants MIDI has to
  // override it, and it is asked again on each resume.
  if (canDo(midi) == 1) wantEvents();
  AudioEffect::resume();
}

bool AudioEffectX::wantEvents() { return CallHost(audioMasterWantMidi, 0, 1, nullptr, 0.0f) == 1; }

}  // namespace q3t::vst2
