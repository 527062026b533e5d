#include <gtest/gtest.h>

#include <cstring>

#include "testbed/editor/core/options.h"
#include "testbed/editor/core/project.h"
#include "testbed/editor/core/signal.h"

namespace q3t::testbed {
namespace {

TEST(EditorProject, SavedValuesComeBackBitForBit) {
  Project p;
  p.tracks = 3;
  EffectSlot a{2, "q3tVst.dll", {}};
  for (int i = 0; i < 269; ++i) a.params.push_back(static_cast<float>(i * 37 % 65536) / 65536.0f);
  a.params[5] = 1.0f;
  a.params[6] = 1e-30f;
  a.params[7] = -0.3f;
  EffectSlot m{kMasterTarget, "other.dll", {0.5f}};
  p.effects = {a, m};
  Project back;
  std::string error;
  ASSERT_TRUE(ParseProject(SerializeProject(p), back, error)) << error;
  EXPECT_EQ(back.tracks, 3);
  ASSERT_EQ(back.effects.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(back.effects[k].target, p.effects[k].target);
    EXPECT_EQ(back.effects[k].dll, p.effects[k].dll);
    ASSERT_EQ(back.effects[k].params.size(), p.effects[k].params.size());
    EXPECT_EQ(std::memcmp(back.effects[k].params.data(), p.effects[k].params.data(),
                          p.effects[k].params.size() * sizeof(float)),
              0);
  }
}

TEST(EditorProject, BadFilesAreRefusedWithTheLine) {
  const std::string head = "VOCALOID-SIM-PROJECT 1\n";
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "empty file"},
      {"VOCALOID-SIM-PROJECT 2\n", "line 1: not a project file of version 1"},
      {head + "tracks 0\n", "line 2: bad track count"},
      {head + "tracks 65\n", "line 2: bad track count"},
      {head + "tracks 2\neffect 3 a.dll 0\n", "line 3: bad effect target"},
      {head + "effect 1 ..\\a.dll 0\n", "line 2: bad plug-in file name"},
      {head + "effect 1 a.dll 2 0.5\n", "line 2: bad parameter count"},
      {head + "effect 1 a.dll 1 nan\n", "line 2: bad parameter value"},
      {head + "effect 1 a.dll 1 0.5x\n", "line 2: bad parameter value"},
      {head + "effect master a.dll 4097\n", "line 2: bad parameter count"},
      {head + "effect 1 a.dll 0\ntracks 2\n", "line 3: bad track count"},
      {head + "volume 3\n", "line 2: unknown line"},
  };
  for (const Case& c : cases) {
    Project p;
    std::string error;
    EXPECT_FALSE(ParseProject(c.text, p, error)) << c.text;
    EXPECT_EQ(error, c.why) << c.text;
  }
}

TEST(EditorOptions, ScriptOptionsParse) {
  Options o;
  std::wstring error;
  ASSERT_TRUE(ParseOptions({L"--tracks", L"2", L"--insert", L"q3tVst.dll", L"--insert", L"master,q3tVst.dll",
                            L"--set-param", L"2,262,#5", L"--set-param", L"1,3,0.25", L"--save", L"p.txt",
                            L"--play-seconds", L"0.5", L"--exit-after", L"--report", L"r.txt"},
                           o, error))
      << error;
  EXPECT_EQ(o.tracks, 2);
  ASSERT_EQ(o.inserts.size(), 2u);
  EXPECT_EQ(o.inserts[0].target, L"1");
  EXPECT_EQ(o.inserts[1].target, L"master");
  EXPECT_EQ(o.inserts[1].dll, "q3tVst.dll");
  ASSERT_EQ(o.params.size(), 2u);
  EXPECT_EQ(o.params[0].instance, 2);
  EXPECT_EQ(o.params[0].index, 262);
  EXPECT_EQ(o.params[0].value, 5.0f / 65536.0f);
  EXPECT_EQ(o.params[1].value, 0.25f);
  EXPECT_EQ(o.save, L"p.txt");
  EXPECT_DOUBLE_EQ(o.playSeconds, 0.5);
  EXPECT_TRUE(o.exitAfter);
  EXPECT_EQ(o.report, L"r.txt");
}

TEST(EditorOptions, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"--tracks"},
      {L"--tracks", L"0"},
      {L"--insert", L"1,dir\\x.dll"},
      {L"--set-param", L"1,262"},
      {L"--set-param", L"0,1,0"},
      {L"--set-param", L"1,1,#65536"},
      {L"--play-seconds", L"-1"},
      {L"--project", L"a", L"--tracks", L"2"},
      {L"--bogus"},
  };
  for (const auto& args : cases) {
    Options o;
    std::wstring error;
    EXPECT_FALSE(ParseOptions(args, o, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(EditorSignal, ImpulsesSitOnBeatStartsAcrossBlocks) {
  const uint32_t rate = 44100, beat = FramesPerBeat(rate);
  std::vector<float> l(30000, 0.0f), r(30000, 0.0f);
  // A block from just before the second beat: impulses at the second and third beat starts.
  RenderTrack(3, beat - 100, 30000, rate, l.data(), r.data());
  for (uint32_t i = 0; i < 30000; ++i) {
    float want = (i == 100 || i == 100 + beat) ? TrackImpulse(3) : 0.0f;
    ASSERT_EQ(l[i], want) << i;
    ASSERT_EQ(r[i], want) << i;
  }
}

TEST(EditorSignal, PcmClipsAndInterleaves) {
  const float l[] = {0.0f, 1.5f, -2.0f, 0.5f};
  const float r[] = {-0.5f, 0.0f, 1.0f, -1.0f};
  int16_t pcm[8];
  ToPcm16(l, r, 4, pcm);
  const int16_t want[] = {0, -16383, 32767, 0, -32768, 32767, 16383, -32767};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pcm[i], want[i]) << i;
}

}  // namespace
}  // namespace q3t::testbed
