/*
 * Pins down the editor's core parsing, timeline arithmetic and test signal with exact expected
 * values, touching no windows and no audio device. Project text goes through a write and read
 * back, and refusals are compared by their full message. The score kScore feeds both the score
 * test and Timeline(), whose six-measure song the position and signal tests share. A changed
 * tempo, signature or pre-measure there therefore moves expected ticks, samples and impulse
 * indices in several tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "testbed/editor/core/options.h"
#include "testbed/editor/core/project.h"
#include "testbed/editor/core/signal.h"
#include "testbed/editor/core/song.h"

namespace q3t::testbed {
namespace {

TEST(EditorProject, SavedValuesComeBackBitForBit) {
  Project p;
  p.tracks = 3;
  EffectSlot a{2, "q3tVst.dll", {}};
  // Multiples of 1/65536 are exact in a float. The three values set after the loop are harder: a
  // tiny one and a negative one without a short exact decimal form show whether enough digits are
  // written.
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
  // Fatal on purpose: the loop indexes both lists up to 2.
  ASSERT_EQ(back.effects.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(back.effects[k].target, p.effects[k].target);
    EXPECT_EQ(back.effects[k].dll, p.effects[k].dll);
    ASSERT_EQ(back.effects[k].params.size(), p.effects[k].params.size());
    // Comparing bytes is stricter than ==, which would take -0.0 for 0.0. The size check just
    // above keeps memcmp inside both arrays.
    EXPECT_EQ(std::memcmp(back.effects[k].params.data(), p.effects[k].params.data(),
                          p.effects[k].params.size() * sizeof(float)),
              0);
  }
}

// The line number in a message counts from 1 and includes the header. A tracks line after an
// effect is refused even though its count of 2 is in range, so order matters. The cases with
// effect 1 and no tracks line expect a later fault, which means target 1 is accepted without one.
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

// An insert without a target goes to track 1, so the bare q3tVst.dll comes back with target "1".
// The flag --exit-after takes no value, and --report right behind it must still be read as an
// option.
TEST(EditorOptions, ScriptOptionsParse) {
  Options o;
  std::wstring error;
  ASSERT_TRUE(ParseOptions(
      {L"--tracks", L"2", L"--insert", L"q3tVst.dll", L"--insert", L"master,q3tVst.dll", L"--set-param",
       L"2,262,#5", L"--set-param", L"1,3,0.25", L"--save", L"p.txt", L"--play-seconds", L"0.5",
       L"--exit-after", L"--report", L"r.txt", L"--render-cost", L"700"},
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
  // The # form counts in steps of 1/65536, so #5 is 5/65536. That is exact in a float, hence the
  // plain equality.
  EXPECT_EQ(o.params[0].value, 5.0f / 65536.0f);
  EXPECT_EQ(o.params[1].value, 0.25f);
  EXPECT_EQ(o.save, L"p.txt");
  EXPECT_DOUBLE_EQ(o.playSeconds, 0.5);
  EXPECT_TRUE(o.exitAfter);
  EXPECT_EQ(o.report, L"r.txt");
  EXPECT_EQ(o.renderCostMs, 700);
}

// Several cases sit just past a limit: instance 0 where numbering starts at 1, #65536, and a
// render cost of 10001. Others combine options that exclude each other, such as --project with
// --tracks.
TEST(EditorOptions, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"--tracks"},
      {L"--tracks", L"0"},
      {L"--insert", L"1,dir\\x.dll"},
      {L"--set-param", L"1,262"},
      {L"--set-param", L"0,1,0"},
      {L"--set-param", L"1,1,#65536"},
      {L"--play-seconds", L"-1"},
      {L"--render-cost", L"10001"},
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

// Two pre-measures, 4/4 then 3/4 from measure 3, 120 BPM then 90 BPM from measure 4 (tick 9120).
constexpr char kScore[] =
    "<?xml version=\"1.0\"?><vsq3><masterTrack><seqName>t</seqName><resolution>480</resolution>"
    "<preMeasure>2</preMeasure>"
    "<timeSig><posMes>0</posMes><nume>4</nume><denomi>4</denomi></timeSig>"
    "<timeSig><posMes>4</posMes><nume>3</nume><denomi>4</denomi></timeSig>"
    "<tempo><posTick>0</posTick><bpm>12000</bpm></tempo>"
    "<tempo><posTick>9120</posTick><bpm>9000</bpm></tempo>"
    "</masterTrack><vsTrack><tNo>0</tNo></vsTrack><vsTrack><tNo>1</tNo></vsTrack></vsq3>";

// Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function with a
// result. The measure count is set by hand after parsing and leaves out the two pre-measures.
SongTimeline Timeline() {
  Song song;
  std::string error;
  EXPECT_TRUE(ParseSongScore(kScore, song, error)) << error;
  song.measures = 6;
  return SongTimeline(song);
}

TEST(EditorSong, ScoreGivesMasterTrackAndTracks) {
  Song song;
  std::string error;
  ASSERT_TRUE(ParseSongScore(kScore, song, error)) << error;
  EXPECT_EQ(song.preMeasure, 2);
  ASSERT_EQ(song.signatures.size(), 2u);
  // Signature measures count from 0 at the start of the score, pre-measures included, so 4 here is
  // the measure shown as 3.
  EXPECT_EQ(song.signatures[1].measure, 4);
  EXPECT_EQ(song.signatures[1].numerator, 3);
  ASSERT_EQ(song.tempos.size(), 2u);
  EXPECT_EQ(song.tempos[1].tick, 9120);
  EXPECT_EQ(song.tempos[1].bpm100, 9000u);
  EXPECT_EQ(song.tracks, 2);
  for (const char* bad :
       {"<vsq3></vsq3>", "<masterTrack><resolution>960</resolution></masterTrack><vsTrack/>",
        "<masterTrack><tempo><posTick>10</posTick><bpm>12000</bpm></tempo></masterTrack>",
        "<masterTrack><tempo><posTick>0</posTick><bpm>12000</bpm></tempo></masterTrack>"}) {
    EXPECT_FALSE(ParseSongScore(bad, song, error)) << bad;
  }
}

// Each row is checked tick to text, tick to sample and both ways back. The song starts at 2 * 4 *
// 480 = 3840 ticks. At 120 BPM a tick is 45.9375 samples, so 1919 ticks give 88154.06, stored as
// 88154. Going back yields 1918.9986, so FromSample must not simply truncate or the row would lose
// a tick.
TEST(EditorSong, PositionsSamplesAndDisplayTexts) {
  SongTimeline t = Timeline();
  EXPECT_EQ(t.songStartTick(), 3840);
  struct Case {
    int64_t tick;
    const char* shown;
    int64_t sample;  // 44100 Hz
  } cases[] = {
      {0, "-1:1:0", -176400},  // two pre-measures at 120 BPM
      {2880, "0:3:0", -44100},
      {3840, "1:1:0", 0},
      {3840 + 1919, "1:4:479", 88154},
      {7680, "3:1:0", 176400},          // 3/4 from here
      {9120, "4:1:0", 176400 + 66150},  // 90 BPM from here: a beat is 29400 samples
      {9120 + 480 * 4, "5:2:0", 176400 + 66150 + 4 * 29400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatPosition(t.ToMbt(c.tick)), c.shown) << c.tick;
    EXPECT_EQ(t.ToSample(c.tick, 44100), c.sample) << c.tick;
    EXPECT_EQ(t.FromSample(c.sample, 44100), c.tick) << c.tick;
    Mbt m = t.ToMbt(c.tick);
    EXPECT_EQ(t.FromMbt(m.measure, m.beat, m.tick), c.tick) << c.tick;
  }
  // The position entry carries beats and ticks on: 1:1:<ticks> anywhere in the song.
  EXPECT_EQ(t.FromMbt(1, 1, 9600 - 3840), 9600);
  // Measure 3 has three beats, yet beat 5 is accepted: 7680 + 4 * 480 = 9600. The next check shows
  // that a position before the first pre-measure is held at tick 0.
  EXPECT_EQ(t.FromMbt(3, 5, 0), 9600);
  EXPECT_EQ(t.FromMbt(-5, 1, 0), 0);
  // A tempo applies from its own tick on, so 9119 is the last tick at 120 BPM.
  EXPECT_EQ(FormatTempo(t.TempoAt(9119)), "120.00");
  EXPECT_EQ(FormatTempo(t.TempoAt(9120)), "90.00");
  EXPECT_EQ(FormatTempo(12345), "123.45");
  EXPECT_EQ(FormatSignature(t.SignatureAt(4)), "3/4");
}

// Blanks and leading zeros are tolerated, and ticks may exceed a beat because FromMbt carries them
// on. Beats start at 1, and a trailing colon spoils the entry.
TEST(EditorSong, PositionEntry) {
  struct Case {
    const char* text;
    bool ok;
    int m, b;
    int64_t t;
  } cases[] = {
      {"1:1:9600", true, 1, 1, 9600}, {"01:1:9600", true, 1, 1, 9600},
      {" 5 :\t2 : 0", true, 5, 2, 0}, {"-1:3:0", true, -1, 3, 0},
      {"12:3", false, 0, 0, 0},       {"1:0:0", false, 0, 0, 0},
      {"1:1:x", false, 0, 0, 0},      {"", false, 0, 0, 0},
      {"1:1:0:", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int m = 0, b = 0;
    int64_t t = 0;
    ASSERT_EQ(ParsePositionEntry(c.text, m, b, t), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(m, c.m) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
    EXPECT_EQ(t, c.t) << c.text;
  }
}

TEST(EditorSignal, ImpulsesOnEveryBeatAndCarrierFromMeasureOne) {
  SongTimeline t = Timeline();
  SongSignal signal(t, 44100);
  // Measures 1..6: 4 + 4 + 3 + 3 + 3 + 3 beats.
  ASSERT_EQ(signal.impulses().size(), 20u);
  EXPECT_EQ(signal.impulses()[8].sample, 176400);  // measure 3, downbeat
  EXPECT_TRUE(signal.impulses()[8].downbeat);
  // Measures 1 to 3 hold 4 + 4 + 3 = 11 beats, so index 11 is the downbeat of measure 4 and index
  // 12 its second beat, one 90 BPM beat of 29400 samples later.
  EXPECT_EQ(signal.impulses()[12].sample, 176400 + 66150 + 29400);
  EXPECT_FALSE(signal.impulses()[12].downbeat);
  // A block from the pre-measure area across measure 1 and one across the tempo change.
  for (int64_t from : {int64_t{-100}, int64_t{176400 + 66150 - 7}}) {
    // The first block covers samples -100 to 29899 and the second starts 7 samples before the
    // tempo change, so neither begins on a beat.
    std::vector<float> l(30000, 0.0f), r(30000, 0.0f);
    signal.Render(2, from, 30000, l.data(), r.data());
    for (int64_t i = 0; i < 30000; ++i) {
      const int64_t s = from + i;
      // The carrier is silent before sample 0, and a downbeat's impulse is twice as high as that
      // of another beat.
      float want = s >= 0 ? TrackCarrier(2) : 0.0f;
      for (const Impulse& imp : signal.impulses())
        if (imp.sample == s) want += TrackImpulse(2) * (imp.downbeat ? 2.0f : 1.0f);
      ASSERT_EQ(l[static_cast<size_t>(i)], want) << s;
      ASSERT_EQ(r[static_cast<size_t>(i)], want) << s;
    }
  }
}

// Samples scale by 32767 and lose their fraction toward zero: -0.5 gives -16383.5 and then -16383.
// So -1.0 becomes -32767, while the clipped -2.0 reaches -32768.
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
