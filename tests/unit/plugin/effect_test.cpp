#include "plugin/effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fake_env.h"
#include "plugin/instances.h"
#include "plugin/startup.h"

namespace q3t::plugin {
namespace {

using test::FakeEnv;
using vst2::AEffect;

// The host callback is a plain function with no context of its own, so its count has to live in a
// global; a test that reads it sets it to zero first.
int g_wantMidiCalls = 0;

// Answers the version question with 2400, that is VST 2.4, and everything else with 0.
intptr_t Q3T_CDECL Host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  if (opcode == vst2::audioMasterWantMidi) ++g_wantMidiCalls;
  return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

class EffectTest : public ::testing::Test {
 protected:
  // The plug-in state outlives a test, so it is cleared before any instance exists. The editor
  // flag is set because construction hooks the displays only under it.
  void SetUp() override {
    ClearPluginState();
    ThePluginState().bHostIsEditor = 1;
  }
  // Close removes the instance from live_, which is what ends this loop. It runs while env_ still
  // exists, as closing writes to the block and to the logs.
  void TearDown() override {
    while (!live_.empty()) Close(live_.back());
    EXPECT_EQ(Instances().head, nullptr);
    EXPECT_EQ(Instances().count, 0u);
  }

  // Created and closed the way a host does: the entry, then the dispatcher's Close.
  Q3TVST* Open(uint32_t bus = 0) {
    // Construction takes its bus from the environment, so the choice must be in place before the
    // instance is created.
    env_.nextBus = bus;
    Q3TVST* fx = CreateEffectInstance(Host);
    live_.push_back(fx);
    return fx;
  }
  void Close(Q3TVST* fx) {
    // Taken off the list first, so that TearDown cannot close the same instance a second time;
    // after effClose the pointer must not be used.
    std::erase(live_, fx);
    AEffect* e = fx->getAeffect();
    EXPECT_EQ(e->dispatcher(e, vst2::effClose, 0, 0, nullptr, 0.0f), 1);
  }
  // Walks the links from the head, so the result shows the order of the list and not only its
  // members.
  std::vector<Q3TVST*> List() {
    std::vector<Q3TVST*> out;
    for (Q3TVST* it = Instances().head; it != nullptr; it = it->next) out.push_back(it);
    return out;
  }
  static void SetPath(Q3TVST* fx, const std::u16string& path) {
    AEffect* e = fx->getAeffect();
    // All 260 units are sent, with zeros after the end of the path, so a shorter path also wipes
    // what a longer one left. Each unit travels as one parameter value, unit / 65536.
    for (int32_t i = 0; i < 260; ++i) {
      const uint16_t unit = i < static_cast<int32_t>(path.size()) ? path[i] : 0;
      e->setParameter(e, kParamPathFirst + i, WordToParam(unit));
    }
  }

  FakeEnv env_;
  std::vector<Q3TVST*> live_;
};

TEST_F(EffectTest, RecordAnnouncesTwoChannelsTheUniqueIdAndTheEditorWhenOneIsMade) {
  AEffect* e = Open()->getAeffect();
  EXPECT_EQ(e->magic, vst2::kEffectMagic);
  EXPECT_EQ(e->numPrograms, 1);
  // Valid indices are therefore 0 to 268, and 269 is the first one out of range.
  EXPECT_EQ(e->numParams, 269);
  EXPECT_EQ(e->numInputs, 2);
  EXPECT_EQ(e->numOutputs, 2);
  EXPECT_EQ(e->flags, vst2::kFlagCanReplacing | vst2::kFlagCanDoubleReplacing | vst2::kFlagHasEditor);
  EXPECT_EQ(e->uniqueID, 0x77393033);
  EXPECT_EQ(e->version, 1);

  env_.makeEditors = false;
  AEffect* plain = Open()->getAeffect();
  EXPECT_EQ(plain->flags & vst2::kFlagHasEditor, 0);
  EXPECT_EQ(plain->dispatcher(plain, vst2::effEditOpen, 0, 0, nullptr, 0.0f), 0);
}

// The value is scaled by 65536, one half is added, the fraction is cut toward zero and the low 16
// bits are kept. So 1.0 becomes 65536, whose low bits are 0; -1 / 65536 becomes -0.5 and is cut to
// 0; -2 / 65536 becomes -1.5, is cut to -1 and reads 0xFFFF. NaN and the infinities give 0.
TEST(ParamWord, ConvertsLikeTheHostStoresIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    uint16_t word;
  } cases[] = {
      {0.0f, 0},
      {5.0f / 65536, 5},
      {65535.0f / 65536, 65535},
      {1.0f, 0},
      {0.4f / 65536, 0},
      {0.5f / 65536, 1},
      {-1.0f / 65536, 0},
      {-2.0f / 65536, 0xFFFF},
      {2.0f, 0},
      {1e30f, static_cast<uint16_t>(std::fmod(std::trunc(1e30 * 65536.0 + 0.5), 65536.0))},
      {nan, 0},
      {inf, 0},
      {-inf, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamToWord(c.value), c.word) << c.value;
}

TEST_F(EffectTest, BusParameterRoundTripsAndCutsToSixteenBits) {
  Q3TVST* fx = Open(3);
  AEffect* e = fx->getAeffect();
  EXPECT_EQ(e->getParameter(e, kParamBus), 3.0f / 65536);
  e->setParameter(e, kParamBus, 5.0f / 65536);
  EXPECT_EQ(fx->busIndex, 5u);
  // The whole word is compared, so the claim on bus 3 must have gone when the one on bus 5 was
  // made.
  EXPECT_EQ(env_.block->dwBusClaims, 1u << 5);
  ASSERT_FALSE(env_.panel.empty());
  EXPECT_EQ(env_.panel.back().what, "bus");
  EXPECT_EQ(env_.panel.back().value, 5u);
  // 1.0 is the word 65536 cut to sixteen bits, which is bus 0.
  e->setParameter(e, kParamBus, 1.0f);
  EXPECT_EQ(fx->busIndex, 0u);
  EXPECT_EQ(e->getParameter(e, kParamBus), 0.0f);
}

TEST_F(EffectTest, IgnoredAndOutOfRangeIndicesChangeNothingAndReadZero) {
  Q3TVST* fx = Open(2);
  AEffect* e = fx->getAeffect();
  // Values other than zero, so that a stray write that clears a field shows as well as one that
  // stores the 7.
  e->setParameter(e, kParamNoAutoReload, 1.0f / 65536);
  e->setParameter(e, kParamPathFirst, 65.0f / 65536);
  // The instance's own fields, from `next` to the end of the object.
  const uint8_t* fieldsBegin = reinterpret_cast<uint8_t*>(&fx->next);
  const uint8_t* fieldsEnd = reinterpret_cast<uint8_t*>(fx) + sizeof(Q3TVST);
  const std::vector<uint8_t> before(fieldsBegin, fieldsEnd);
  const size_t panelCalls = env_.panel.size();
  // The first six lie inside the parameter range but accept no write; the others are outside it,
  // and the int32 limits would expose index arithmetic that wraps.
  for (int32_t index : {0, 1, 264, 266, 267, 268, -1, 269, 100000, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max()}) {
    e->setParameter(e, index, 7.0f / 65536);
    if (index != 264) {
      EXPECT_EQ(e->getParameter(e, index), 0.0f) << index;
    }
  }
  const std::vector<uint8_t> after(fieldsBegin, fieldsEnd);
  EXPECT_EQ(before, after);
  EXPECT_EQ(env_.panel.size(), panelCalls);
  EXPECT_EQ(e->getParameter(e, 264), 1.0f / 65536);  // mirrors the display mode
}

TEST_F(EffectTest, DisplayModeIsStoredMirroredAndShownAtTheSongPosition) {
  Q3TVST* fx = Open();
  AEffect* e = fx->getAeffect();
  EXPECT_EQ(e->getParameter(e, kParamDisplayMode), 1.0f / 65536);
  fx->songPos = 1234;
  e->setParameter(e, kParamDisplayMode, 0.0f);
  EXPECT_EQ(fx->wDisplayMode, 0);
  EXPECT_EQ(e->getParameter(e, kParamDisplayModeRead), 0.0f);
  ASSERT_FALSE(env_.panel.empty());
  EXPECT_EQ(env_.panel.back().what, "location");
  // 1234 has bit 31 clear, so the exclusive or simply sets it.
  EXPECT_EQ(env_.panel.back().value, 1234u ^ (1u << 31));
}

TEST_F(EffectTest, LongPathKeepsTwoHundredFiftyNineUnitsAndCommitsToEveryInstanceOnce) {
  Q3TVST* a = Open();
  Q3TVST* b = Open();
  std::u16string path;
  // 300 units are more than the 260 that SetPath sends, so the field is filled to its last unit.
  for (int i = 0; i < 300; ++i) path.push_back(static_cast<char16_t>(u'A' + i % 26));
  SetPath(a, path);  // sets 2..261, the last one commits

  AEffect* e = a->getAeffect();
  for (int32_t i = 0; i < 259; ++i)
    ASSERT_EQ(e->getParameter(e, kParamPathFirst + i), path[i] / 65536.0f) << i;
  // The unit sent here was a Z (259 % 26 is 25), yet zero is stored: the last place is kept for
  // the terminator.
  EXPECT_EQ(e->getParameter(e, kParamPathCommit), 0.0f);
  EXPECT_EQ(a->tempoSourcePath[259], 0);
  EXPECT_EQ(std::memcmp(a->tempoSourcePath, b->tempoSourcePath, sizeof a->tempoSourcePath), 0);
  // One commit makes one request, although two instances took the path and two panels were told.
  ASSERT_EQ(env_.watched.size(), 1u);
  EXPECT_EQ(std::memcmp(env_.watched[0].data(), a->tempoSourcePath, sizeof a->tempoSourcePath), 0);
  int paths = 0;
  for (const auto& call : env_.panel) paths += call.what == "path";
  EXPECT_EQ(paths, 2);

  // The same path again: no second watcher request.
  SetPath(b, path);
  // This time b sends the path, so the test for an unchanged path does not depend on which
  // instance commits it.
  EXPECT_EQ(env_.watched.size(), 1u);

  // A later instance starts from the head's path and reload choice.
  e->setParameter(e, kParamNoAutoReload, 1.0f / 65536);
  Q3TVST* c = Open();
  EXPECT_EQ(std::memcmp(a->tempoSourcePath, c->tempoSourcePath, sizeof a->tempoSourcePath), 0);
  EXPECT_EQ(c->bNoAutoReload, 1);
}

TEST_F(EffectTest, NoAutoReloadGoesToEveryInstanceAndPanel) {
  Q3TVST* a = Open();
  Q3TVST* b = Open();
  AEffect* eb = b->getAeffect();
  // Any word other than zero means on: 300 is stored as 1 and reads back as 1 / 65536.
  eb->setParameter(eb, kParamNoAutoReload, 300.0f / 65536);
  EXPECT_EQ(a->bNoAutoReload, 1);
  EXPECT_EQ(b->bNoAutoReload, 1);
  EXPECT_EQ(eb->getParameter(eb, kParamNoAutoReload), 1.0f / 65536);
  // With fewer than two entries the unsigned index below would wrap round.
  ASSERT_GE(env_.panel.size(), 2u);
  // Panels are told in list order, a before b, even though b received the parameter.
  EXPECT_EQ(env_.panel[env_.panel.size() - 2].instance, a);
  EXPECT_EQ(env_.panel.back().instance, b);
  EXPECT_EQ(env_.panel.back().value, 0u);  // "Reload automatically" unchecked
}

TEST_F(EffectTest, ABusOutsideTheSeventeenIsNeverChosenAndClaimsNothing) {
  env_.block->dwBusClaims = 1u << 20;
  Q3TVST* a = Open(5);
  Q3TVST* b = Open(6);
  AEffect* eb = b->getAeffect();
  // Opening the instances may have logged calls; from here on only the refused choices could add
  // one.
  env_.panel.clear();
  // 17 is the first number past the last bus and 65535 the largest a parameter can carry.
  for (float bus : {17.0f, 20.0f, 33.0f, 65535.0f}) {
    eb->setParameter(eb, kParamBus, bus / 65536);
    EXPECT_EQ(b->busIndex, 6u) << bus;
  }
  EXPECT_TRUE(env_.panel.empty());
  EXPECT_EQ(eb->getParameter(eb, kParamBus), 6.0f / 65536);
  // Bit 20 belongs to no bus, so it survives while the claims of buses 5 and 6 are kept beside it.
  EXPECT_EQ(env_.block->dwBusClaims, (1u << 20) | (1u << 5) | (1u << 6));
  eb->setParameter(eb, kParamBus, 16.0f / 65536);
  EXPECT_EQ(b->busIndex, 16u);
  EXPECT_EQ(a->busIndex, 5u);
  EXPECT_EQ(Open(20)->busIndex, 0u);  // a bus choice out of range falls back to the master bus
}

TEST_F(EffectTest, DestroyingTheMiddleInstanceKeepsOrderAndDropsOnlyItsBusClaim) {
  env_.block->dwBusClaims = 0x80000000u | (1u << 9);  // a stale claim and a bit that is not a bus
  const struct {
    uint32_t buses[3];
    uint32_t claimsAfter;
  } cases[] = {
      {{0, 3, 5}, 0x80000000u | 1u | (1u << 5)},
      {{0, 3, 3}, 0x80000000u | 1u | (1u << 3)},
  };
  // The stale bit 9 goes in the first case because bus claims follow the instances that are alive,
  // while bit 31 is no bus and stays. In the second case bit 3 stays too: the third instance still
  // uses the bus that the middle one gave up.
  for (const auto& c : cases) {
    Q3TVST* first = Open(c.buses[0]);
    Q3TVST* middle = Open(c.buses[1]);
    Q3TVST* third = Open(c.buses[2]);
    Close(middle);
    EXPECT_EQ(List(), (std::vector<Q3TVST*>{first, third}));
    EXPECT_EQ(Instances().count, 2u);
    EXPECT_EQ(env_.block->dwBusClaims, c.claimsAfter);
    Close(first);
    EXPECT_EQ(List(), std::vector<Q3TVST*>{third});
    Close(third);
    env_.block->dwBusClaims = 0x80000000u;
  }
}

TEST_F(EffectTest, LastInstanceClearsThePlugInsPresenceAndStopsTheWatcherWithoutTheLock) {
  Q3TVST* a = Open();
  Q3TVST* b = Open();
  EXPECT_EQ(env_.hookCalls, 1);  // the second construction finds the displays hooked
  // Leftovers for the closing to deal with: they must outlast the first Close and go with the
  // second.
  env_.block->wRenderDetect = 0x0A05;
  env_.block->nTempoCount = 12;
  env_.block->sPlugInClock.dwFlags = kClockRendering | kClockPlaying;
  Close(a);
  EXPECT_EQ(env_.block->dwPlugInPid, 4242u);
  EXPECT_EQ(env_.unhookCalls, 0);
  EXPECT_EQ(env_.watcherStops, 0);

  Close(b);
  EXPECT_EQ(env_.block->dwPlugInPid, 0u);
  EXPECT_EQ(env_.block->wRenderDetect, 0);
  EXPECT_EQ(env_.block->nTempoCount, 0u);
  // Only the rendering flag is taken out of the clock; the playing flag beside it stays.
  EXPECT_EQ(env_.block->sPlugInClock.dwFlags, kClockPlaying);
  EXPECT_EQ(env_.unhookCalls, 1);
  EXPECT_EQ(env_.measureResets, 1);
  EXPECT_EQ(env_.watcherStops, 1);
  EXPECT_FALSE(env_.stopHeldLock);
}

// One editor process owns a link. While another that runs owns it, this editor's effects hook
// nothing, write nothing into the block and tell the user once; its last effect leaves the owner's
// state alone; once the owner has ended, the next effect takes the link over.
TEST_F(EffectTest, AnotherRunningEditorKeepsTheLinkUntilItHasEnded) {
  LINKBLOCK& block = *env_.block;
  block.dwPlugInPid = 777;
  env_.running = {777};
  block.wRenderDetect = 0x0305;
  block.nTempoCount = 9;
  block.dwBusClaims = 0x1;
  block.sPlugInClock.dwFlags = kClockRendering;
  Q3TVST* a = Open(3);
  Q3TVST* b = Open(5);
  SetPath(a, u"C:\\song.vsqx");
  EXPECT_EQ(env_.hookCalls, 0);
  EXPECT_EQ(env_.parseCalls, 0);
  EXPECT_EQ(env_.otherEditorMessages, 1);
  EXPECT_FALSE(env_.messageHeldLock);
  EXPECT_TRUE(env_.watched.empty());
  EXPECT_EQ(block.dwPlugInPid, 777u);
  EXPECT_EQ(block.wRenderDetect, 0x0305);
  EXPECT_EQ(block.dwBusClaims, 0x1u);

  Close(a);
  env_.running.clear();  // the owner has ended
  Q3TVST* c = Open(6);
  EXPECT_EQ(block.dwPlugInPid, 4242u);
  EXPECT_EQ(env_.hookCalls, 1);
  EXPECT_EQ(env_.parseCalls, 1);
  EXPECT_FALSE(env_.parseHeldLock);
  EXPECT_EQ(block.wRenderDetect, env_.renderDetect);
  EXPECT_EQ(block.dwBusClaims, (1u << 5) | (1u << 6));
  ASSERT_EQ(env_.watched.size(), 1u) << "the path committed meanwhile is watched at the take-over";
  EXPECT_EQ(env_.watched[0][0], u'C');
  EXPECT_EQ(env_.otherEditorMessages, 1);

  Close(b);
  Close(c);
  EXPECT_EQ(block.dwPlugInPid, 0u);
  EXPECT_EQ(block.nTempoCount, 0u);
  EXPECT_EQ(block.sPlugInClock.dwFlags, 0u);
}

TEST_F(EffectTest, TheLastEffectOfAnEditorThatDoesNotOwnTheLinkLeavesTheOwnersStateAlone) {
  LINKBLOCK& block = *env_.block;
  block.dwPlugInPid = 777;
  env_.running = {777};
  Q3TVST* a = Open();
  block.wRenderDetect = 0x0305;
  block.nTempoCount = 9;
  block.sPlugInClock.dwFlags = kClockRendering | kClockPlaying;
  Close(a);
  EXPECT_EQ(block.dwPlugInPid, 777u);
  EXPECT_EQ(block.wRenderDetect, 0x0305);
  EXPECT_EQ(block.nTempoCount, 9u);
  EXPECT_EQ(block.sPlugInClock.dwFlags, kClockRendering | kClockPlaying);
  EXPECT_EQ(env_.measureResets, 0);

  // A host that is not the editor claims nothing; while no editor owns the link, its last effect
  // withdraws the plug-in as ever.
  ThePluginState().bHostIsEditor = 0;
  block.dwPlugInPid = 0;
  Close(Open());
  EXPECT_EQ(block.wRenderDetect, 0);
  EXPECT_EQ(block.nTempoCount, 0u);
  EXPECT_EQ(block.sPlugInClock.dwFlags, kClockPlaying);
  EXPECT_EQ(env_.measureResets, 1);
}

TEST_F(EffectTest, FirstInstanceAfterTheLastWentSwitchesRenderDetectionBackOn) {
  // Takes the count from zero to one and back, which leaves render detection at 0, the state the
  // next first instance has to repair.
  Close(Open());
  EXPECT_EQ(env_.block->wRenderDetect, 0);
  env_.renderDetect = 0xFFFF;
  Q3TVST* a = Open();
  EXPECT_EQ(env_.block->wRenderDetect, 0xFFFF);
  env_.block->wRenderDetect = 0x1234;  // the settings dialog wrote it meanwhile
  Open();
  EXPECT_EQ(env_.block->wRenderDetect, 0x1234) << "only the first instance writes it";
  Close(a);
}

TEST_F(EffectTest, OutsideTheEditorNoDisplaysAreHooked) {
  // Undoes what SetUp set; it must come before Open, since hooking happens during construction.
  ThePluginState().bHostIsEditor = 0;
  Open();
  EXPECT_EQ(env_.hookCalls, 0);
}

TEST_F(EffectTest, AThousandInstancesComeAndGoWithoutTrace) {
  // Each round is both a first and a last instance, so the start and the final clean-up run a
  // thousand times, over buses 0 to 16 in turn. A claim or link left behind by any round would
  // show below.
  for (int i = 0; i < 1000; ++i) Close(Open(static_cast<uint32_t>(i % 17)));
  EXPECT_EQ(Instances().head, nullptr);
  EXPECT_EQ(Instances().count, 0u);
  EXPECT_EQ(env_.block->dwBusClaims, 0u);
}

// Each host buffer is filled with a pattern; the effect writes exactly its convention and no more.
TEST_F(EffectTest, StringsFollowTheInterfaceConventionAndStayInsideTheirBuffers) {
  AEffect* e = Open()->getAeffect();
  const struct {
    int32_t opcode;
    const char* text;
    size_t size;  // the host buffer the interface gives, zero included
    bool sibling;
  } cases[] = {
      {vst2::effGetProgramName, "Default", 24, false},
      {vst2::effGetEffectName, "Q3Tavo ReWire Synchronizer", 32, false},
      {vst2::effGetEffectName, "Q3Tavo (Vocaloid3 Synchronizer)", 32, true},
      {vst2::effGetVendorString, "KESTRIN", 64, false},
      {vst2::effGetProductString, "Q3Tavo ReWire Synchronizer", 64, false},
      {vst2::effGetProductString, "Q3Tavo (Vocaloid3 Synchronizer)", 64, true},
  };
  for (const auto& c : cases) {
    // Changed while the instance is open: the names are chosen at each query, not fixed at
    // creation.
    ThePluginState().bSiblingNaming = c.sibling ? 1 : 0;
    // Twice the largest size in the table, so that a write past the host's buffer hits the pattern
    // instead of foreign memory.
    char buffer[128];
    std::memset(buffer, 0x5A, sizeof buffer);
    e->dispatcher(e, c.opcode, 0, 0, buffer, 0.0f);
    EXPECT_STREQ(buffer, c.text) << c.opcode;
    // Starts at the terminator: the rest of the host's buffer must be zero too, not just the byte
    // that ends the text.
    for (size_t i = std::strlen(c.text); i < c.size; ++i) ASSERT_EQ(buffer[i], 0) << c.opcode << " at " << i;
    for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A) << c.opcode << " at " << i;
  }
  // Parameter texts leave the host's buffer as it was; no buffer at all is not touched.
  for (int32_t opcode : {vst2::effGetParamLabel, vst2::effGetParamDisplay, vst2::effGetParamName}) {
    char buffer[16];
    std::memset(buffer, 0x5A, sizeof buffer);
    e->dispatcher(e, opcode, 262, 0, buffer, 0.0f);
    for (char ch : buffer) ASSERT_EQ(ch, 0x5A);
    e->dispatcher(e, opcode, 262, 0, nullptr, 0.0f);
  }
  for (int32_t opcode :
       {vst2::effGetProgramName, vst2::effGetEffectName, vst2::effGetVendorString, vst2::effGetProductString,
        vst2::effSetProgramName, vst2::effCanDo, vst2::effGetParameterProperties}) {
    EXPECT_EQ(e->dispatcher(e, opcode, 0, 0, nullptr, 0.0f), 0) << opcode;
  }
}

TEST_F(EffectTest, ProgramNameKeepsAtMostTwentyFourCharactersAndFitsTheHostsBuffer) {
  Q3TVST* fx = Open();
  AEffect* e = fx->getAeffect();
  char name[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  e->dispatcher(e, vst2::effSetProgramName, 0, 0, name, 0.0f);
  // The instance keeps 24 characters, A to X, without the terminator counted in.
  EXPECT_STREQ(fx->programName, "ABCDEFGHIJKLMNOPQRSTUVWX");
  char host[32];
  std::memset(host, 0x5A, sizeof host);
  e->dispatcher(e, vst2::effGetProgramName, 0, 0, host, 0.0f);
  // The host's buffer has 24 bytes with the zero included, so one character fewer comes out than
  // is kept, and byte 24 stays untouched.
  EXPECT_STREQ(host, "ABCDEFGHIJKLMNOPQRSTUVW");
  EXPECT_EQ(host[24], 0x5A);
  char shortName[] = "Mix";
  e->dispatcher(e, vst2::effSetProgramName, 0, 0, shortName, 0.0f);
  char out[25];
  e->dispatcher(e, vst2::effGetProgramName, 0, 0, out, 0.0f);
  // Nothing of the longer name set before may show behind the shorter one.
  EXPECT_STREQ(out, "Mix");
}

TEST_F(EffectTest, ParameterPropertiesDescribeTheFirstTwoOnly) {
  AEffect* e = Open()->getAeffect();
  vst2::VstParameterProperties p;
  std::memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(e->dispatcher(e, vst2::effGetParameterProperties, 0, 0, &p, 0.0f), 1);
  EXPECT_EQ(p.stepFloat, 1.0f);
  EXPECT_EQ(p.smallStepFloat, 0.1f);
  EXPECT_EQ(p.largeStepFloat, 2.0f);
  EXPECT_STREQ(p.label, "ParameterLabel");
  EXPECT_EQ(p.flags, vst2::kParamUsesFloatStep);
  EXPECT_STREQ(p.shortLabel, "GAIN");
  // Only the fields checked above are promised; a host finds the others as it left them.
  EXPECT_EQ(p.minInteger, 0x5A5A5A5A);  // untouched
  EXPECT_EQ(p.categoryLabel[0], 0x5A);

  // The record is not refilled with the pattern, so these values must replace those of parameter
  // 0.
  ASSERT_EQ(e->dispatcher(e, vst2::effGetParameterProperties, 1, 0, &p, 0.0f), 1);
  EXPECT_EQ(p.smallStepFloat, 1.0f);
  EXPECT_STREQ(p.label, "MeterOn");
  EXPECT_EQ(p.flags, vst2::kParamIsSwitch);
  EXPECT_STREQ(p.shortLabel, "METER");

  // 2, 262 and 268 are real parameters but have no description, so they are answered like indices
  // out of range: 0, with the record left alone.
  for (int32_t index : {2, 262, 268, -1, 269}) {
    vst2::VstParameterProperties q;
    std::memset(&q, 0x5A, sizeof q);
    EXPECT_EQ(e->dispatcher(e, vst2::effGetParameterProperties, index, 0, &q, 0.0f), 0);
    EXPECT_EQ(q.flags, 0x5A5A5A5A);
  }
}

TEST_F(EffectTest, AnswersTheHostsQueries) {
  AEffect* e = Open()->getAeffect();
  const struct {
    // The whole text has to match: an added X turns the one known ability into an unknown one.
    const char* text;
    intptr_t answer;
  } canDo[] = {{"receiveVstTimeInfo", 1},
               {"sendVstTimeInfo", 0},
               {"receiveVstTimeInfoX", 0},
               {"receiveVstMidiEvent", 0},
               {"", 0}};
  for (const auto& c : canDo) {
    // The dispatcher takes a pointer to writable memory, so the literal is copied first.
    char text[64];
    std::strcpy(text, c.text);
    EXPECT_EQ(e->dispatcher(e, vst2::effCanDo, 0, 0, text, 0.0f), c.answer) << c.text;
  }
  EXPECT_EQ(e->dispatcher(e, vst2::effGetPlugCategory, 0, 0, nullptr, 0.0f), 4);
  EXPECT_EQ(e->dispatcher(e, vst2::effGetVstVersion, 0, 0, nullptr, 0.0f), 2400);
  EXPECT_EQ(e->dispatcher(e, vst2::effGetVendorVersion, 0, 0, nullptr, 0.0f), 2506);
  EXPECT_EQ(e->dispatcher(e, vst2::effGetVendorVersion, 0, 0, nullptr, 0.0f), 2506);
  // The second query is answered from the value kept by the first.
  EXPECT_EQ(env_.versionReads, 1);

  g_wantMidiCalls = 0;
  e->dispatcher(e, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);
  EXPECT_EQ(g_wantMidiCalls, 0);
}

TEST_F(EffectTest, SampleRateRoundsIntoTheEditorRateOnly) {
  Q3TVST* fx = Open();
  AEffect* e = fx->getAeffect();
  const struct {
    float rate;
    uint32_t stored;
  } cases[] = {{48000.4f, 48000}, {44099.5f, 44100}, {0.0f, 0}, {-5.0f, 0}, {1e20f, 0xFFFFFFFFu}};
  // Rates round to the nearest whole number, so 44099.5 gives 44100. Negative ones become 0, and
  // one too large for 32 bits stops at the highest value instead of wrapping.
  for (const auto& c : cases) {
    e->dispatcher(e, vst2::effSetSampleRate, 0, 0, nullptr, c.rate);
    EXPECT_EQ(env_.lastRate, c.stored) << c.rate;
  }
  // The rate held by the effect's base is still the one from before, although the last rate sent
  // was 1e20.
  EXPECT_EQ(fx->getSampleRate(), 44100.0f);
}

TEST_F(EffectTest, AudioPassesThroughAndIsHandedOffOnlyWhileAStreamRuns) {
  Q3TVST* fx = Open();
  AEffect* e = fx->getAeffect();
  float inL[64], inR[64], outL[64], outR[64];
  for (int i = 0; i < 64; ++i) {
    inL[i] = static_cast<float>(i);
    inR[i] = -static_cast<float>(i);
    outL[i] = outR[i] = 99.0f;
  }
  float* in[2] = {inL, inR};
  float* out[2] = {outL, outR};
  // No position has been set yet, so the samples are copied but nobody is handed them.
  e->processReplacing(e, in, out, 64);
  EXPECT_EQ(std::memcmp(inL, outL, sizeof inL), 0);
  EXPECT_EQ(std::memcmp(inR, outR, sizeof inR), 0);
  EXPECT_TRUE(env_.handOffs.empty());

  // Position 0 already counts as a running stream, so the idle state must be told by another value
  // and never by a test for zero.
  fx->songPos = 0;
  e->processReplacing(e, in, in, 32);  // in place
  ASSERT_EQ(env_.handOffs.size(), 1u);
  EXPECT_EQ(env_.handOffs[0].instance, fx);
  // The length of this call, not that of the 64-frame one before it.
  EXPECT_EQ(env_.handOffs[0].frames, 32);
  EXPECT_EQ(inL[5], 5.0f);
}

}  // namespace
}  // namespace q3t::plugin
