/*
 * Checks how display texts are turned into numbers: a position as measure, beat and tick, a tempo,
 * and a time signature. A position takes two steps: a plan reads the text against the current
 * state without changing it, and a commit writes the plan, so a refused text can be committed
 * without effect. Tempo and time signature come back as plain values.
 */
#include "plugin/control/display_text.h"

#include <gtest/gtest.h>

namespace q3t::plugin {
namespace {

EditorPosition Start() { return EditorPosition{1, 1, 0, 0, 1, 1, 0, 0}; }

TEST(PositionText, ParsesOrLeavesTheStateAlone) {
  // A measure of 0 or less lies in the pre-measure area: the position then stays at 1:1:0 and the
  // raw measure keeps the signed number. Blanks around the numbers are allowed, beats start at 1
  // and ticks end at 1,919.
  const struct {
    const wchar_t* text;
    bool accepted;
    uint32_t m, b, t, pre;
    int32_t rawM;
  } cases[] = {
      {L"12:3:240", true, 12, 3, 240, 0, 12},
      {L"5 :\t2 : 0", true, 5, 2, 0, 0, 5},
      {L" \t7:1:1919", true, 7, 1, 1919, 0, 7},
      {L"-1:2:100", true, 1, 1, 0, 1, -1},
      {L"- 3:4:5", true, 1, 1, 0, 1, -3},
      {L"0:1:0", true, 1, 1, 0, 1, 0},
      {L"5:0:0", false, 1, 1, 0, 0, 1},
      {L"5:1:1920", false, 1, 1, 0, 0, 1},
      {L"5:1", false, 1, 1, 0, 0, 1},
      {L"5;1;0", false, 1, 1, 0, 0, 1},
      {L"", false, 1, 1, 0, 0, 1},
      {L"::", false, 1, 1, 0, 0, 1},
  };
  for (const auto& c : cases) {
    EditorPosition p = Start();
    const PositionUpdate u = PlanPositionUpdate(p, c.text);
    EXPECT_EQ(u.accepted, c.accepted) << c.text;
    CommitPositionUpdate(p, u);
    EXPECT_EQ(p.nPosMeasure, c.m) << c.text;
    EXPECT_EQ(p.nPosBeat, c.b) << c.text;
    EXPECT_EQ(p.nPosTick, c.t) << c.text;
    EXPECT_EQ(p.bPreMeasure, c.pre) << c.text;
    EXPECT_EQ(p.nRawMeasure, c.rawM) << c.text;
  }
  EXPECT_FALSE(PlanPositionUpdate(Start(), nullptr).accepted);
}

TEST(PositionText, RawBeatAndTickAreKeptInThePreMeasureArea) {
  EditorPosition p = Start();
  CommitPositionUpdate(p, PlanPositionUpdate(p, L"-1:2:100"));
  EXPECT_EQ(p.nRawBeat, 2u);
  EXPECT_EQ(p.nRawTick, 100u);
  EXPECT_EQ(p.bPosChanged, 1u);
}

TEST(PositionText, ChangeIsSetOnlyForAMoveAndNeverClearedByTheParser) {
  EditorPosition p = Start();
  CommitPositionUpdate(p, PlanPositionUpdate(p, L"12:3:240"));
  EXPECT_EQ(p.bPosChanged, 1u);
  p.bPosChanged = 0;  // the follower took it
  // The same position again is accepted but is no move. The commit leaves the flag as it finds it,
  // 0 here and 1 further down, so a move not yet taken is not lost.
  PositionUpdate again = PlanPositionUpdate(p, L"12:3:240");
  EXPECT_TRUE(again.accepted);
  EXPECT_FALSE(again.changed);
  CommitPositionUpdate(p, again);
  EXPECT_EQ(p.bPosChanged, 0u);
  for (const wchar_t* moved : {L"13:3:240", L"12:4:240", L"12:3:241"}) {
    EXPECT_TRUE(PlanPositionUpdate(p, moved).changed) << moved;
  }
  p.bPosChanged = 1;
  CommitPositionUpdate(p, PlanPositionUpdate(p, L"12:3:240"));
  EXPECT_EQ(p.bPosChanged, 1u);
  // Every pre-measure text counts as a move, the same one again too.
  CommitPositionUpdate(p, PlanPositionUpdate(p, L"0:1:0"));
  EXPECT_TRUE(PlanPositionUpdate(p, L"0:1:0").changed);
  EXPECT_TRUE(PlanPositionUpdate(p, L"-4294967295:1:0").changed);
}

TEST(TempoText, ThousandthsOfABpmWithinOneToAThousand) {
  // Digits past the third decimal are cut off, not rounded: 120.1259 gives 120,125. Reading stops
  // at a comma, so 120,5 counts as 120 BPM.
  const struct {
    const wchar_t* text;
    uint32_t value;  // 0: ignored
  } cases[] = {
      {L"120.5", 120500},    {L"90", 90000},
      {L"120.1259", 120125}, {L"120.00", 120000},
      {L" \t60.25", 60250},  {L"1", 1000},
      {L"1000", 1000000},    {L"0.5", 0},
      {L"1000.001", 0},      {L"", 0},
      {L"abc", 0},           {L".5", 0},
      {L"4294968.000", 0},   {L"99999999999999999999", 0},
      {L"120,5", 120000},    {L"18446744073709551736", 0},  // 2^64 + 120: must not wrap into range
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTempoText(c.text), c.value) << c.text;
  EXPECT_EQ(ParseTempoText(nullptr), 0u);
}

TEST(TimeSigText, NumeratorClampedDenominatorToAPowerOfTwo) {
  // A denominator goes down to the nearest power of two, 6 to 4 and 255 to 128, and a missing one
  // is 1. Huge numbers must end at the limit: 2^64 + 8 gives 256, not the wrapped 8.
  const struct {
    const wchar_t* text;
    uint32_t n, d;
  } cases[] = {
      {L"3/4", 3, 4},
      {L"7/6", 7, 4},
      {L"0/4", 1, 4},
      {L"300/8", 255, 8},
      {L"4", 4, 1},
      {L"6/512", 6, 256},
      {L"5/256", 5, 256},
      {L"5/255", 5, 128},
      {L"2/1", 2, 1},
      {L"2/0", 2, 1},
      {L" 6 / 8", 6, 8},
      {L"", 1, 1},
      {L"4294967297/4", 255, 4},
      {L"4/99999999999", 4, 256},
      {L"18446744073709551619/4", 255, 4},
      {L"4/18446744073709551624", 4, 256},  // 2^64 + 3, 2^64 + 8
  };
  for (const auto& c : cases) {
    // The numerator sits above the low 16 bits, the denominator in them: 3/4 is 0x30004.
    EXPECT_EQ(ParseTimeSigText(c.text), c.n << 16 | c.d) << c.text;
  }
}

}  // namespace
}  // namespace q3t::plugin
