#include "plugin/score/musical_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/unit/score/fake_link_sys.h"

namespace q3t {
namespace {

// Packs the numerator into the high 16 bits and the denominator into the low 16, so 6/8 is
// 0x00060008. The denominator must stay below 65536 or it would spill into the numerator.
uint32_t Sig(uint32_t numerator, uint32_t denominator) { return numerator << 16 | denominator; }

class MusicalTimeTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(sys.Balanced()); }

  // A score table: `numerator`/`denominator` pairs at measure indices, 0 elsewhere.
  void UseScore(std::initializer_list<std::pair<uint32_t, MeasureSignature>> marks) {
    // BuildMeasureTable gets a bare pointer without a length, so the array spans the full table
    // size; make_unique zeroes the entries that no mark sets.
    auto pairs = std::make_unique<MeasureSignature[]>(kMeasureTableSize);
    for (const auto& [index, sig] : marks) pairs[index] = sig;
    BuildMeasureTable(sys, state, pairs.get());
    // Without this flag the conversions would ignore the table and keep using dwEditorTimeSig.
    state.bScoreMeasures = 1;
  }

  test::ScoreLinkSys sys;
  MusicalTimeState state;
};

TEST_F(MusicalTimeTest, MbtToTicksWithTheEditorSignature) {
  struct Case {
    uint32_t sig;
    int32_t m, b, t;
    uint32_t ticks;
  };
  const Case cases[] = {
      {0, 1, 1, 0, 0},                       // 1:1:0 is the start of measure 1
      {Sig(4, 4), 2, 1, 0, 61440},           // one 4/4 bar
      {0, 2, 1, 0, 61440},                   // a zero signature counts as 4/4
      {Sig(4, 4), 1, 2, 5, 15360 + 5 * 32},  // beat and editor ticks
      {Sig(3, 4), 3, 1, 0, 2 * 46080},       // 3/4 bars
      {Sig(6, 8), 2, 4, 0, 6 * 7680 + 3 * 7680},
      {Sig(4, 4), 4096, 1, 0, 4095u * 61440},    // the last measure the table knows
      {Sig(4, 4), 4097, 1, 0, 4096u * 61440},    // without a score there is no table to end
      {Sig(2, 4), 30001, 1, 0, 30000u * 30720},  // 41 min at 200 BPM
      {Sig(4, 4), 40000, 1, 0, kMaxSongTicks},   // held at the last position the link carries
      {Sig(4, 4), 0, 1, 0, 0},                   // measure 0: invalid
      {Sig(4, 4), -3, 1, 0, 0},
      {Sig(4, 4), 5, 0, 7, 0},  // beat 0: invalid
  };
  for (const Case& c : cases) {
    state.dwEditorTimeSig = c.sig;
    EXPECT_EQ(MbtToTicks(sys, state, c.m, c.b, c.t), c.ticks)
        << c.m << ":" << c.b << ":" << c.t << " sig " << c.sig;
  }
}

TEST_F(MusicalTimeTest, TicksToMbtWithTheEditorSignature) {
  struct Case {
    uint32_t sig;
    uint32_t ticks;
    MbtPosition want;
  };
  // Results count from 0 and the remainder is in raw ticks, not editor ticks. The last case
  // reaches measure 69905: with the editor's signature, this direction is not bound by the table's
  // 4096 measures.
  const Case cases[] = {
      {Sig(3, 4), 46080, {1, 0, 0, true}},  // exactly one 3/4 bar
      {Sig(3, 4), 46079, {0, 2, 15359, true}},
      {Sig(4, 4), 0, {0, 0, 0, true}},
      {Sig(7, 8), 3 * 53760 + 2 * 7680 + 96, {3, 2, 96, true}},
      {Sig(4, 4), 0xFFFFFFFFu, {69905, 0, 4095, true}},  // 69905 x 61440 = 0xFFFFF000
  };
  for (const Case& c : cases) {
    state.dwEditorTimeSig = c.sig;
    const MbtPosition got = TicksToMbt(sys, state, c.ticks);
    EXPECT_EQ(got.nMeasure, c.want.nMeasure) << c.ticks;
    EXPECT_EQ(got.nBeat, c.want.nBeat) << c.ticks;
    EXPECT_EQ(got.nRemainder, c.want.nRemainder) << c.ticks;
    EXPECT_EQ(got.bOk, c.want.bOk) << c.ticks;
  }
}

TEST_F(MusicalTimeTest, ScoreTableGivesEachMeasureItsOwnSignature) {
  state.dwEditorTimeSig = Sig(5, 4);  // must not matter once the score's first pair is set
  UseScore({{0, {4, 4}}, {1, {3, 4}}, {3, {6, 8}}});
  // Bars: 61440, 46080, 46080, then 6/8 = 46080 with 7680 beats.
  EXPECT_EQ(MbtToTicks(sys, state, 2, 1, 0), 61440u);
  EXPECT_EQ(MbtToTicks(sys, state, 3, 2, 0), 61440u + 46080 + 15360);
  EXPECT_EQ(MbtToTicks(sys, state, 4, 2, 1), 61440u + 2 * 46080 + 7680 + 32);

  const MbtPosition p = TicksToMbt(sys, state, 61440u + 2 * 46080 + 7680 + 32);
  EXPECT_EQ(p.nMeasure, 3u);
  EXPECT_EQ(p.nBeat, 1u);
  EXPECT_EQ(p.nRemainder, 32u);
  EXPECT_TRUE(p.bOk);

  // A 5/4 beat is also 15360 ticks, so it is the numerator that proves the table was used.
  const MeasureBeat first = FirstMeasureBeat(sys, state);
  EXPECT_EQ(first.nBeatTicks, 15360u);
  EXPECT_EQ(first.nNumerator, 4u);
}

TEST_F(MusicalTimeTest, BeyondTheScoreTableTheLastSignatureGoesOn) {
  UseScore({{0, {4, 4}}, {kMeasureTableSize - 1, {3, 4}}});
  const uint32_t end = 4095u * 61440 + 46080;  // the end of the table's last (3/4) measure
  const MbtPosition last = TicksToMbt(sys, state, end - 1);
  EXPECT_TRUE(last.bOk);
  EXPECT_EQ(last.nMeasure, 4095u);

  EXPECT_EQ(MbtToTicks(sys, state, 4097, 1, 0), end);
  EXPECT_EQ(MbtToTicks(sys, state, 4099, 3, 2), end + 2 * 46080 + 2 * 15360 + 64);
  const MbtPosition beyond = TicksToMbt(sys, state, end + 2 * 46080 + 2 * 15360 + 64);
  EXPECT_TRUE(beyond.bOk);
  EXPECT_EQ(beyond.nMeasure, 4098u);
  EXPECT_EQ(beyond.nBeat, 2u);
  EXPECT_EQ(beyond.nRemainder, 64u);
  EXPECT_STREQ(FormatMeasureLocation(sys, state, static_cast<int32_t>(end)).szText, "4097:1:000");
  EXPECT_STREQ(FormatMeasureLocation(sys, state, static_cast<int32_t>(end - 32)).szText, "4096:3:479");
}

// A song position the link's 32-bit sample positions cannot carry starts at the last one they can,
// never at a wrapped (negative or early) position.
TEST_F(MusicalTimeTest, SongPositionsPastTheLastSampleAreHeldThere) {
  auto memory = std::make_unique<uint64_t[]>(kLinkBlockSize / 8);
  LINKBLOCK& block = *reinterpret_cast<LINKBLOCK*>(memory.get());
  TempoCache cache;
  struct Case {
    uint32_t ticks, rate;
    int32_t samples;
  };
  const Case cases[] = {
      {15360, 44100, 22050},
      {1495000000u, 44100, 2146142578},   // 13.5 h at 44.1 kHz, 120 BPM: still inside
      {1000000000u, 192000, 0x7FFFFFFF},  // 9 h at 192 kHz: past 3 h 6 min
      {kMaxSongTicks, 192000, 0x7FFFFFFF},
      {0xFFFFFFFFu, 48000, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SongTicksToSamples(sys, block, cache, c.ticks, c.rate, 120000), c.samples) << c.ticks;
  }
}

TEST_F(MusicalTimeTest, BuildMeasureTableCarriesSignaturesForward) {
  state.dwEditorTimeSig = Sig(3, 4);
  UseScore({{2, {0, 8}}, {4, {5, 0}}, {6, {2, 2}}});
  // A zero half keeps its previous value while the other half changes: {0, 8} turns 3/4 into 3/8,
  // then {5, 0} makes it 5/8. The shift is the power of two of the denominator, and entries before
  // the first mark come from the editor.
  const MeasureEntry want[] = {{3, 2}, {3, 2}, {3, 3}, {3, 3}, {5, 3}, {5, 3}, {2, 1}, {2, 1}};
  for (uint32_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(state.MeasureTable[i].numerator, want[i].numerator) << i;
    EXPECT_EQ(state.MeasureTable[i].shift, want[i].shift) << i;
  }
  EXPECT_EQ(state.MeasureTable[kMeasureTableSize - 1].numerator, 2);
  EXPECT_EQ(state.MeasureTable[kMeasureTableSize - 1].shift, 1);
}

TEST_F(MusicalTimeTest, ResetMeasureTableFollowsTheEditor) {
  UseScore({{0, {7, 8}}});
  state.dwEditorTimeSig = Sig(6, 8);
  ResetMeasureTable(sys, state);
  EXPECT_EQ(state.bScoreMeasures, 0);
  for (const MeasureEntry& e : state.MeasureTable) {
    ASSERT_EQ(e.numerator, 6);
    ASSERT_EQ(e.shift, 3);
  }
  // Without a score the conversions read the editor's signature itself, not the table.
  state.dwEditorTimeSig = Sig(2, 2);
  // The table still holds 6/8, whose bar would give 46080; 61440 is a 2/2 bar of two 30720-tick
  // beats.
  EXPECT_EQ(MbtToTicks(sys, state, 2, 1, 0), 61440u);
  const MeasureBeat first = FirstMeasureBeat(sys, state);
  EXPECT_EQ(first.nBeatTicks, 30720u);
  EXPECT_EQ(first.nNumerator, 2u);
}

TEST_F(MusicalTimeTest, MeasureText) {
  state.dwEditorTimeSig = Sig(4, 4);
  EXPECT_STREQ(FormatMeasureLocation(sys, state, std::nullopt).szText, "---:-:---");
  EXPECT_STREQ(FormatMeasureLocation(sys, state, 0).szText, "  1:1:000");
  EXPECT_STREQ(FormatMeasureLocation(sys, state, 61440 * 11 + 15360 * 2 + 32 * 7).szText, " 12:3:007");
}

TEST_F(MusicalTimeTest, SecondsText) {
  struct Case {
    std::optional<int32_t> samples;
    uint32_t rate;
    const char* text;
  };
  // The 12345-second case has 544414500 samples, so multiplying by 1000 for milliseconds needs
  // more than 32 bits. It also shows the field widening instead of cutting digits.
  const Case cases[] = {
      {66150, 44100, "   1.500"},  // right-aligned in a four-digit seconds field
      {std::nullopt, 44100, "---.---"},
      {0, 48000, "   0.000"},
      {47999, 48000, "   0.999"},  // truncated, not rounded
      {44100 * 12345, 44100, "12345.000"},
      {1500, 1000, "   1.500"},  // milliseconds
      {1500, 0, "1500.000"},     // a rate of 0 counts as 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(FormatSecondsLocation(c.samples, c.rate).szText), c.text) << c.rate;
  }
}

}  // namespace
}  // namespace q3t

namespace q3t {
namespace {

class SyncLocationTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(sys.Balanced()); }

  void SetMap(std::initializer_list<TEMPOPOINT> points) {
    block->nTempoCount = 0;
    for (const TEMPOPOINT& p : points) block->aTempo[block->nTempoCount++] = p;
    block->nTempoPpq = 15360;
    // The same cache serves successive calls, and a test may format with an empty map before
    // setting one, so the version must move whenever the points change.
    ++block->nTempoVersion;
  }

  std::string Text(std::optional<int32_t> samples, SyncDisplayMode mode) {
    return FormatSyncLocation(sys, *block, cache, state, samples, mode).szText;
  }

  test::ScoreLinkSys sys;
  MusicalTimeState state;
  std::unique_ptr<LINKBLOCK> block = std::make_unique<LINKBLOCK>();
  TempoCache cache;
};

TEST_F(SyncLocationTest, MeasureModeGoesThroughTheTempoMap) {
  state.nEditorRate = 44100;
  state.nEditorTempo = 120000;
  // Empty map: the editor's tempo. 44100 samples are two quarters at 120 BPM.
  EXPECT_EQ(Text(44100, SyncDisplayMode::kMeasure), "  1:3:000");
  // Only the fallback tempo changes here, not the map version, so the new result must not be held
  // back by the cache.
  state.nEditorTempo = 60000;
  EXPECT_EQ(Text(44100, SyncDisplayMode::kMeasure), "  1:2:000");

  // (0, 120000), (61440, 60000): 132300 samples are 61440 + 15360 ticks, whatever the fallback.
  SetMap({{0, 120000}, {61440, 60000}});
  // The first 61440 ticks are four quarters at 120 BPM, or 88200 samples. The other 44100 samples
  // are one quarter at 60 BPM, giving 76800 ticks in total.
  EXPECT_EQ(Text(132300, SyncDisplayMode::kMeasure), "  2:2:000");
  EXPECT_EQ(Text(std::nullopt, SyncDisplayMode::kMeasure), "---:-:---");

  // With a score's 3/4 table the same ticks fall in measure 2, third beat.
  auto pairs = std::make_unique<MeasureSignature[]>(kMeasureTableSize);
  pairs[0] = {3, 4};
  BuildMeasureTable(sys, state, pairs.get());
  state.bScoreMeasures = 1;
  // 76800 less one 46080-tick bar leaves 30720, two whole beats into measure 2.
  EXPECT_EQ(Text(132300, SyncDisplayMode::kMeasure), "  2:3:000");
}

TEST_F(SyncLocationTest, TheGuiThreadsFormWaitsBoundedlyForTheMutex) {
  state.nEditorRate = 44100;
  state.nEditorTempo = 120000;
  SetMap({{0, 120000}, {61440, 60000}});
  sys.busy = true;
  EXPECT_FALSE(FormatSyncLocationFor(sys, 20, *block, cache, state, 132300, SyncDisplayMode::kMeasure));
  // A missing position fails as well in measure mode while the mutex is held elsewhere, although
  // its text would be just dashes.
  EXPECT_FALSE(FormatSyncLocationFor(sys, 20, *block, cache, state, std::nullopt, SyncDisplayMode::kMeasure));
  const auto seconds = FormatSyncLocationFor(sys, 20, *block, cache, state, 66150, SyncDisplayMode::kSeconds);
  ASSERT_TRUE(seconds) << "seconds need no mutex";
  EXPECT_STREQ(seconds->szText, "   1.500");
  // The fake sets hungWait when the unbounded LockMutex is called while busy, so this shows that
  // the bounded lock was used.
  EXPECT_FALSE(sys.hungWait);
  sys.busy = false;
  const auto measure =
      FormatSyncLocationFor(sys, 20, *block, cache, state, 132300, SyncDisplayMode::kMeasure);
  ASSERT_TRUE(measure);
  EXPECT_STREQ(measure->szText, "  2:2:000");
}

TEST_F(SyncLocationTest, SecondsModeUsesTheEditorRate) {
  SetMap({{0, 60000}});  // the map plays no part in seconds
  state.nEditorRate = 44100;
  EXPECT_EQ(Text(66150, SyncDisplayMode::kSeconds), "   1.500");
  state.nEditorRate = 48000;
  // 66150 / 48000 is 1.378125, cut to milliseconds.
  EXPECT_EQ(Text(66150, SyncDisplayMode::kSeconds), "   1.378");
  EXPECT_EQ(Text(std::nullopt, SyncDisplayMode::kSeconds), "---.---");
}

}  // namespace
}  // namespace q3t
