/*
 * Drives the effect base class as a host would, through the function pointers in its AEffect
 * record, and checks what comes back. A recording callback plays the host and a small subclass
 * notes the questions put to it. Effects are created with new because the close opcode deletes
 * them, so each test ends with effClose and touches the object no more. The last test covers the
 * string copy alone and needs no effect.
 */
#include "interfaces/vst2/audioeffect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace q3t::vst2 {
namespace {

// Global because the host callback is a plain function without a context pointer. It is shared by
// the tests, so one that examines opcodes clears them first.
struct HostLog {
  std::vector<int32_t> opcodes;
  intptr_t versionAnswer = 2400;
};
HostLog g_host;

intptr_t Q3T_CDECL RecordingHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  g_host.opcodes.push_back(opcode);
  return opcode == audioMasterVersion ? g_host.versionAnswer : 0;
}

// The destroyed flag lives in the test, so it can still be read once the object is gone.
class Probe : public AudioEffectX {
 public:
  Probe(bool* destroyed, int32_t midiAnswer)
      : AudioEffectX(RecordingHost, 1, 3), destroyed_(destroyed), midi_(midiAnswer) {}
  ~Probe() override { *destroyed_ = true; }
  void processReplacing(float**, float**, int32_t) override {}
  int32_t canDo(char* text) override {
    asked.push_back(text);
    return midi_;
  }
  std::vector<std::string> asked;

 private:
  bool* destroyed_;
  int32_t midi_;
};

TEST(AudioEffectBase, RecordDefaultsAndTheObjectLink) {
  bool destroyed = false;
  Probe* fx = new Probe(&destroyed, 0);
  AEffect* e = fx->getAeffect();
  EXPECT_EQ(e->magic, 0x56737450);
  EXPECT_EQ(e->object, fx);
  EXPECT_EQ(e->numParams, 3);
  EXPECT_EQ(e->ioRatio, 1.0f);
  EXPECT_EQ(e->flags, 0);
  EXPECT_NE(e->processReplacing, nullptr);
  EXPECT_NE(e->processDoubleReplacing, nullptr);
  for (char byte : e->future) ASSERT_EQ(byte, 0);
  EXPECT_EQ(e->dispatcher(e, effIdentify, 0, 0, nullptr, 0.0f), 0x4E764566);
  EXPECT_EQ(e->dispatcher(e, effGetVstVersion, 0, 0, nullptr, 0.0f), 2400);
  EXPECT_EQ(e->dispatcher(e, 9999, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(fx->getMasterVersion(), 2400);
  EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f), 1);
  EXPECT_TRUE(destroyed);
}

TEST(AudioEffectBase, ResumeAsksForMidiAndRequestsItOnlyOnYes) {
  // 1 is the single answer that counts as yes; both 0 and -1 must leave the host unasked.
  for (int32_t answer : {0, 1, -1}) {
    bool destroyed = false;
    Probe* fx = new Probe(&destroyed, answer);
    AEffect* e = fx->getAeffect();
    // Drops calls made while the effect was being built, so index 0 below is the first one caused
    // by resuming.
    g_host.opcodes.clear();
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    EXPECT_EQ(fx->asked, std::vector<std::string>{"receiveVstMidiEvent"});
    const bool wanted = !g_host.opcodes.empty() && g_host.opcodes[0] == audioMasterWantMidi;
    EXPECT_EQ(wanted, answer == 1);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
  }
}

TEST(AudioEffectBase, EditorOpcodesReachTheEditorAndItsFlag) {
  bool destroyed = false;
  Probe* fx = new Probe(&destroyed, 0);
  AEffect* e = fx->getAeffect();
  // A deliberately odd pointer value: finding null afterwards proves that the editor call wrote to
  // it, which the return value of 0 cannot show.
  ERect* rect = reinterpret_cast<ERect*>(1);
  EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, &rect, 0.0f), 0);  // no editor
  fx->setEditor(new AEffEditor(fx));
  EXPECT_EQ(e->flags & kFlagHasEditor, kFlagHasEditor);
  EXPECT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, &rect, 0.0f), 0);
  EXPECT_EQ(rect, nullptr);
  int parent = 0;
  e->dispatcher(e, effEditOpen, 0, 0, &parent, 0.0f);
  EXPECT_TRUE(fx->getEditor()->isOpen());
  e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
  EXPECT_FALSE(fx->getEditor()->isOpen());
  fx->setEditor(nullptr);
  EXPECT_EQ(e->flags & kFlagHasEditor, 0);
  e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}

TEST(AudioEffectBase, StringCopyFillsExactlyTheHostsBuffer) {
  // Eight characters into eight bytes keep seven, since the last byte is reserved for the
  // terminator. A null source acts as an empty string.
  const struct {
    const char* source;
    size_t size;
    const char* expected;
  } cases[] = {{"abc", 8, "abc"},
               {"abcdefg", 8, "abcdefg"},
               {"abcdefgh", 8, "abcdefg"},
               {nullptr, 8, ""},
               {"abc", 1, ""}};
  for (const auto& c : cases) {
    char buffer[16];
    // A non-zero fill tells bytes set to 0 from bytes never written, both inside the given size
    // and past it.
    std::memset(buffer, 0x5A, sizeof buffer);
    CopyVstString(buffer, c.source, c.size);
    EXPECT_STREQ(buffer, c.expected);
    for (size_t i = std::strlen(c.expected); i < c.size; ++i) ASSERT_EQ(buffer[i], 0);
    for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A);
  }
  // Size 0 leaves no room even for a terminator, so nothing may be written.
  char untouched = 0x5A;
  CopyVstString(&untouched, "abc", 0);
  EXPECT_EQ(untouched, 0x5A);
}

}  // namespace
}  // namespace q3t::vst2
