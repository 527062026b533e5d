// Small base classes for a VST 2 effect and its editor window: AudioEffect (the AEffect record,
// the dispatcher and the 1.0 operations), AudioEffectX (the 2.x operations) and AEffEditor. A
// plug-in derives from AudioEffectX and overrides what it needs; every other operation keeps the
// default below. Our own classes: the names follow the interface's usual vocabulary.
//
// Threads: the host calls the dispatcher and the parameter functions from its user-interface thread
// (usually) and the process functions from its audio thread; the bases add no locking of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/vst2/aeffect.h"

namespace q3t::vst2 {

class AudioEffect;

// A four-character code with the first character highest: FourCC("w903") == 0x77393033.
constexpr int32_t FourCC(const char (&code)[5]) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(code[3])));
}

// Copies `source` into a host buffer of `size` bytes (the terminating zero included): at most
// size - 1 characters, zero-padded to exactly `size` bytes, never more. A null source copies "".
void CopyVstString(char* dest, const char* source, size_t size) noexcept;

// The editor window of an effect. Virtual slots in this order: destructor, getEffect, getRect,
// open, close, isOpen, idle, onKeyDown, onKeyUp, onWheel, setKnobMode.
class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* effect) noexcept : effect_(effect) {}
  virtual ~AEffEditor() = default;
  AEffEditor(const AEffEditor&) = delete;
  AEffEditor& operator=(const AEffEditor&) = delete;

  virtual AudioEffect* getEffect() { return effect_; }
  // Stores the editor's own rectangle in *rect; the base has none.
  virtual bool getRect(ERect** rect) {
    *rect = nullptr;
    return false;
  }
  // parent: the host's window (an HWND on Windows). The base only remembers it.
  virtual bool open(void* parent) {
    systemWindow_ = parent;
    return false;
  }
  virtual void close() { systemWindow_ = nullptr; }
  virtual bool isOpen() { return systemWindow_ != nullptr; }
  virtual void idle() {}
  virtual bool onKeyDown(VstKeyCode& /*key*/) { return false; }
  virtual bool onKeyUp(VstKeyCode& /*key*/) { return false; }
  virtual bool onWheel(float /*distance*/) { return false; }
  virtual bool setKnobMode(int32_t /*mode*/) { return false; }

 protected:
  AudioEffect* effect_;
  void* systemWindow_ = nullptr;
};

// The 1.0 effect: owns the AEffect record the host holds and turns the host's calls into virtual
// operations. Created by the plug-in's entry with the host callback; the host's Close deletes it
// through the dispatcher.
class AudioEffect {
 public:
  AudioEffect(HostCallback host, int32_t numPrograms, int32_t numParams) noexcept;
  virtual ~AudioEffect();
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  // The record handed to the host; its object field leads back to this effect.
  AEffect* getAeffect() { return &cEffect_; }

  // The host's call, turned into the operations below. Close deletes the effect.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  virtual void open() {}
  virtual void close() {}
  virtual void setProgram(int32_t program) { curProgram_ = program; }
  virtual int32_t getProgram() { return curProgram_; }
  virtual void setProgramName(char* /*name*/) {}
  virtual void getProgramName(char* name) { name[0] = 0; }
  virtual void getParameterLabel(int32_t /*index*/, char* label) { label[0] = 0; }
  virtual void getParameterDisplay(int32_t /*index*/, char* text) { text[0] = 0; }
  virtual void getParameterName(int32_t /*index*/, char* text) { text[0] = 0; }
  virtual int32_t getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
  virtual int32_t setChunk(void* /*data*/, int32_t /*size*/, bool /*isPreset*/) { return 0; }
  virtual void setParameter(int32_t /*index*/, float /*value*/) {}
  virtual float getParameter(int32_t /*index*/) { return 0.0f; }
  virtual void process(float** /*inputs*/, float** /*outputs*/, int32_t /*frames*/) {}
  virtual void processReplacing(float** inputs, float** outputs, int32_t frames) = 0;
  virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/, int32_t /*frames*/) {}
  virtual void setSampleRate(float rate) { sampleRate_ = rate; }
  virtual void setBlockSize(int32_t frames) { blockSize_ = frames; }
  virtual void suspend() {}
  virtual void resume() {}

  // Host queries.
  int32_t getMasterVersion();  // 0: a host older than 2.0 (or none)
  float getSampleRate() const { return sampleRate_; }
  int32_t getBlockSize() const { return blockSize_; }
  AEffEditor* getEditor() const { return editor_; }

  // Record set-up, used by constructors of derived effects.
  void setEditor(AEffEditor* editor);  // takes ownership; sets or clears the has-editor flag
  void setUniqueID(int32_t id) { cEffect_.uniqueID = id; }
  void setNumInputs(int32_t n) { cEffect_.numInputs = n; }
  void setNumOutputs(int32_t n) { cEffect_.numOutputs = n; }
  void setInitialDelay(int32_t frames) { cEffect_.initialDelay = frames; }
  void canProcessReplacing(bool on) { SetFlag(kFlagCanReplacing, on); }
  void canDoubleReplacing(bool on) { SetFlag(kFlagCanDoubleReplacing, on); }
  void isSynth(bool on) { SetFlag(kFlagIsSynth, on); }
  void noTail(bool on) { SetFlag(kFlagNoSoundInStop, on); }

 protected:
  void SetFlag(int32_t flag, bool on) {
    if (on) {
      cEffect_.flags |= flag;
    } else {
      cEffect_.flags &= ~flag;
    }
  }
  intptr_t CallHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  HostCallback audioMaster_;
  AEffEditor* editor_ = nullptr;
  float sampleRate_ = 44100.0f;
  int32_t blockSize_ = 1024;
  int32_t numPrograms_;
  int32_t numParams_;
  int32_t curProgram_ = 0;
  AEffect cEffect_;
};

// The 2.x effect.
class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(HostCallback host, int32_t numPrograms, int32_t numParams) noexcept
      : AudioEffect(host, numPrograms, numParams) {}

  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // Asks canDo("receiveVstMidiEvent") and, on yes, tells the host the effect wants MIDI.
  void resume() override;

  virtual int32_t processEvents(void* /*events*/) { return 0; }
  virtual bool canParameterBeAutomated(int32_t /*index*/) { return true; }
  virtual bool string2parameter(int32_t /*index*/, char* /*text*/) { return false; }
  virtual bool getProgramNameIndexed(int32_t /*category*/, int32_t /*index*/, char* /*text*/) {
    return false;
  }
  virtual bool getInputProperties(int32_t /*index*/, void* /*properties*/) { return false; }
  virtual bool getOutputProperties(int32_t /*index*/, void* /*properties*/) { return false; }
  virtual bool setBypass(bool /*on*/) { return false; }
  virtual bool getParameterProperties(int32_t /*index*/, VstParameterProperties* /*properties*/) {
    return false;
  }
  virtual bool getEffectName(char* /*name*/) { return false; }
  virtual bool getVendorString(char* /*text*/) { return false; }
  virtual bool getProductString(char* /*text*/) { return false; }
  virtual int32_t getVendorVersion() { return 0; }
  virtual intptr_t vendorSpecific(int32_t /*lArg*/, intptr_t /*lArg2*/, void* /*ptrArg*/,
                                  float /*floatArg*/) {
    return 0;
  }
  // 1 yes, -1 no, 0 unknown.
  virtual int32_t canDo(char* /*text*/) { return 0; }
  virtual int32_t getTailSize() { return 0; }
  virtual int32_t getPlugCategory() { return kPlugCategUnknown; }
  virtual int32_t getVstVersion() { return kVstVersion; }
  virtual int32_t startProcess() { return 0; }
  virtual int32_t stopProcess() { return 0; }
  virtual bool setProcessPrecision(int32_t /*precision*/) { return false; }

  // Host requests.
  bool wantEvents();  // audioMasterWantMidi
};

}  // namespace q3t::vst2
