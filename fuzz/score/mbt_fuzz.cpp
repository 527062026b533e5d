// measure:beat:tick <-> Ticks15360 under an arbitrary editor signature or score table: every
// position that TicksToMbt places converts back to itself, and every measure:beat:tick inside its
// measure comes back unchanged, also past the table's last measure (which goes on in its
// signature); positions past the last one a song can reach are held there.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "plugin/score/musical_time.h"
#include "tests/unit/score/fake_link_sys.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static q3t::MusicalTimeState state;
  q3t::test::ScoreLinkSys sys;
  FuzzedDataProvider in(data, size);

  state.dwEditorTimeSig = in.ConsumeIntegral<uint32_t>();
  const bool score = in.ConsumeBool();
  if (score) {
    static q3t::MeasureSignature pairs[q3t::kMeasureTableSize];
    std::memset(pairs, 0, sizeof pairs);
    // A few signature changes at fuzzed measures.
    const int changes = in.ConsumeIntegralInRange(0, 16);
    for (int i = 0; i < changes; ++i) {
      const uint32_t at = in.ConsumeIntegralInRange<uint32_t>(0, q3t::kMeasureTableSize - 1);
      pairs[at] = {in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()};
    }
    q3t::BuildMeasureTable(sys, state, pairs);
    state.bScoreMeasures = 1;
  } else {
    q3t::ResetMeasureTable(sys, state);
  }

  // Where each measure starts, as the conversions count it.
  static uint64_t starts[q3t::kMeasureTableSize + 1];
  const q3t::MeasureBeat first = q3t::FirstMeasureBeat(sys, state);
  for (uint32_t i = 0; i < q3t::kMeasureTableSize; ++i) {
    const uint64_t bar = score ? static_cast<uint64_t>(state.MeasureTable[i].numerator) *
                                     (q3t::kWholeNoteTicks >> state.MeasureTable[i].shift)
                               : static_cast<uint64_t>(first.nNumerator) * first.nBeatTicks;
    starts[i + 1] = starts[i] + bar;
  }
  // Past the table, measures go on in the last one's signature (one beat long when it has none).
  const q3t::MeasureEntry& last = state.MeasureTable[q3t::kMeasureTableSize - 1];
  const uint64_t lastBeat = score ? q3t::kWholeNoteTicks >> last.shift : first.nBeatTicks;
  const uint64_t lastBar = score ? (last.numerator != 0 ? last.numerator : 1u) * lastBeat
                                 : static_cast<uint64_t>(first.nNumerator) * first.nBeatTicks;
  auto measureOf = [&](uint64_t m, uint64_t& start, uint64_t& bar, uint64_t& beat) {
    if (m >= q3t::kMeasureTableSize) {
      start = starts[q3t::kMeasureTableSize] + (m - q3t::kMeasureTableSize) * lastBar;
      bar = lastBar;
      beat = lastBeat;
      return;
    }
    start = starts[m];
    bar = starts[m + 1] - starts[m];
    beat = score ? q3t::kWholeNoteTicks >> state.MeasureTable[m].shift : first.nBeatTicks;
  };

  while (in.remaining_bytes() > 0) {
    // Ticks -> measure:beat:tick -> ticks.
    const uint32_t ticks = in.ConsumeIntegral<uint32_t>();
    const q3t::MbtPosition p = q3t::TicksToMbt(sys, state, ticks);
    Check(p.bOk);
    if (ticks <= q3t::kMaxSongTicks && p.nMeasure < 0x7FFFFFFF && p.nBeat < 0x7FFFFFFF) {
      const uint32_t back =
          q3t::MbtToTicks(sys, state, static_cast<int32_t>(p.nMeasure + 1), static_cast<int32_t>(p.nBeat + 1),
                          static_cast<int32_t>(p.nRemainder / q3t::kTicksPerEditorTick));
      Check(back + p.nRemainder % q3t::kTicksPerEditorTick == ticks);
    }
    (void)q3t::FormatMeasureLocation(sys, state, static_cast<int32_t>(ticks));

    // measure:beat:tick -> ticks -> measure:beat:tick, for positions inside their measure.
    const int32_t measure = in.ConsumeIntegralInRange<int32_t>(-2, 3 * q3t::kMeasureTableSize);
    const int32_t beatNo = in.ConsumeIntegralInRange<int32_t>(0, 300);
    const int32_t tick = in.ConsumeIntegralInRange<int32_t>(0, 2000);
    const uint32_t t = q3t::MbtToTicks(sys, state, measure, beatNo, tick);
    if (measure < 1 || beatNo == 0) {
      Check(t == 0);
      continue;
    }
    uint64_t start, bar, beat;
    measureOf(static_cast<uint64_t>(measure - 1), start, bar, beat);
    const uint64_t want =
        start + (beatNo - 1) * beat + static_cast<uint64_t>(tick) * q3t::kTicksPerEditorTick;
    Check(t == (want < q3t::kMaxSongTicks ? want : q3t::kMaxSongTicks));
    if (want >= q3t::kMaxSongTicks) continue;
    const bool inside = static_cast<uint64_t>(beatNo) <= bar / beat &&
                        static_cast<uint64_t>(tick) * q3t::kTicksPerEditorTick < beat;
    if (!inside) continue;
    const q3t::MbtPosition r = q3t::TicksToMbt(sys, state, t);
    // A measure of zero length (numerator 0 as a byte) holds no position: skip past it.
    if (bar == 0) continue;
    Check(r.bOk && r.nMeasure == static_cast<uint32_t>(measure - 1) &&
          r.nBeat == static_cast<uint32_t>(beatNo - 1) &&
          r.nRemainder == static_cast<uint32_t>(tick) * q3t::kTicksPerEditorTick);
  }
  Check(sys.Balanced());
  return 0;
}
