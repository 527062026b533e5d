/*
 * Converts between measure:beat:tick positions and tick counts, and turns song positions into
 * display text. Both directions choose their source by bScoreMeasures: nonzero walks the
 * per-measure table, zero computes from the editor's one signature, read afresh on each call. The
 * two table writers and the readers take the link mutex, and the formatters nest their own holds
 * around the conversions, so that mutex has to stay re-entrant. A sample position passes through
 * SamplesToTicks, then TicksToMbt, then the text.
 */
#include "plugin/score/musical_time.h"

#include <cstdio>

namespace q3t {

namespace {

// floor(log2 value) for value >= 1.
uint8_t FloorLog2(uint32_t value) {
  // Non-powers of two round down: 6 goes to 3, then 1, giving shift 2, so a denominator of 6 is
  // timed like 4.
  uint8_t shift = 0;
  while (value > 1) {
    value >>= 1;
    ++shift;
  }
  return shift;
}

// The editor's displayed signature; a zero part counts as 4.
struct EditorSignature {
  uint32_t nNumerator;
  uint32_t nDenominator;
};

// Both halves come from a single atomic load, so a numerator is never paired with the denominator
// of another update. 0x00060008 reads as 6/8, and 0 as 4/4.
EditorSignature ReadEditorSignature(const MusicalTimeState& state) {
  const uint32_t sig = state.dwEditorTimeSig.load(std::memory_order_relaxed);
  uint32_t numerator = sig >> 16;
  uint32_t denominator = sig & 0xFFFFu;
  if (numerator == 0) numerator = 4;
  if (denominator == 0) denominator = 4;
  return {numerator, denominator};
}

// A 16-bit denominator gives a shift of at most 15, and 61440 >> 15 is still 1, so a beat never
// has length zero in the divisions below.
uint32_t BeatTicks(uint8_t shift) { return kWholeNoteTicks >> shift; }

}  // namespace

MusicalTimeState& ProcessMusicalTime() noexcept {
  static MusicalTimeState state;
  return state;
}

void ResetMeasureTable(LinkSys& sys, MusicalTimeState& state) noexcept {
  LinkMutexGuard lock(sys);
  const EditorSignature sig = ReadEditorSignature(state);
  const MeasureEntry entry{static_cast<uint8_t>(sig.nNumerator), FloorLog2(sig.nDenominator)};
  for (MeasureEntry& e : state.MeasureTable) e = entry;
  // Cleared under the same hold as the fill; from here the conversions follow the editor's
  // signature directly instead of the table.
  state.bScoreMeasures = 0;
}

// Numerator and denominator carry forward independently. From an editor signature of 4/4, the
// pairs {3,0}, {0,8}, {0,0} give 3/4, 3/8, 3/8, stored as {3,2}, {3,3}, {3,3}.
void BuildMeasureTable(LinkSys& sys, MusicalTimeState& state, const MeasureSignature* signatures) noexcept {
  LinkMutexGuard lock(sys);
  const EditorSignature sig = ReadEditorSignature(state);
  uint32_t numerator = sig.nNumerator;
  uint32_t denominator = sig.nDenominator;
  uint8_t shift = FloorLog2(denominator);
  for (uint32_t i = 0; i < kMeasureTableSize; ++i) {
    const uint8_t d = signatures[i].denominator;
    // The running denominator is compared by its low byte, as the pairs hold bytes.
    if (d != 0 && d != static_cast<uint8_t>(denominator)) {
      denominator = d;
      shift = FloorLog2(d);
    }
    if (signatures[i].numerator != 0) numerator = signatures[i].numerator;
    state.MeasureTable[i] = {static_cast<uint8_t>(numerator), shift};
  }
}

MeasureBeat FirstMeasureBeat(LinkSys& sys, MusicalTimeState& state) noexcept {
  LinkMutexGuard lock(sys);
  if (state.bScoreMeasures != 0) {
    const MeasureEntry& first = state.MeasureTable[0];
    return {BeatTicks(first.shift), first.numerator};
  }
  const EditorSignature sig = ReadEditorSignature(state);
  return {BeatTicks(FloorLog2(sig.nDenominator)), sig.nNumerator};
}

// With no score and 4/4, 2:3:120 gives (4 x 1 + 2) x 15360 + 120 x 32 = 96000.
uint32_t MbtToTicks(LinkSys& sys, MusicalTimeState& state, int32_t measure, int32_t beat,
                    int32_t tick) noexcept {
  if (measure <= 0 || beat == 0) return 0;
  const uint32_t m = static_cast<uint32_t>(measure) - 1;
  if (m >= kMeasureTableSize) return 0;
  // Positions are 32-bit unsigned: every product and sum wraps.
  const uint32_t beatsBefore = static_cast<uint32_t>(beat) - 1;
  const uint32_t tickPart = static_cast<uint32_t>(tick) * kTicksPerEditorTick;
  LinkMutexGuard lock(sys);
  if (state.bScoreMeasures != 0) {
    uint32_t sum = 0;
    // Earlier measures may differ in length, so their lengths are added one by one; the target
    // measure contributes just its beat length. The beat is not checked against the numerator, so
    // a beat past the bar runs on into later ticks.
    for (uint32_t i = 0; i < m; ++i) {
      const MeasureEntry& e = state.MeasureTable[i];
      sum += BeatTicks(e.shift) * e.numerator;
    }
    sum += BeatTicks(state.MeasureTable[m].shift) * beatsBefore;
    return sum + tickPart;
  }
  const EditorSignature sig = ReadEditorSignature(state);
  return (sig.nNumerator * m + beatsBefore) * BeatTicks(FloorLog2(sig.nDenominator)) + tickPart;
}

// The inverse of MbtToTicks: in 4/4, 96000 is measure index 1 with 34560 left over, which is beat
// index 2 and remainder 3840.
MbtPosition TicksToMbt(LinkSys& sys, MusicalTimeState& state, uint32_t ticks) noexcept {
  LinkMutexGuard lock(sys);
  if (state.bScoreMeasures == 0) {
    const EditorSignature sig = ReadEditorSignature(state);
    const uint32_t beat = BeatTicks(FloorLog2(sig.nDenominator));
    const uint32_t bar = sig.nNumerator * beat;  // at most 65535 x 61440: no wrap
    const uint32_t measure = ticks / bar;
    const uint32_t rest = ticks - measure * bar;
    const uint32_t beatIndex = rest / beat;
    return {measure, beatIndex, rest - beatIndex * beat, true};
  }
  // The sum is kept in 64 bits: 4096 long measures exceed 32 bits.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < kMeasureTableSize; ++i) {
    const MeasureEntry& e = state.MeasureTable[i];
    const uint32_t beat = BeatTicks(e.shift);
    const uint64_t bar = static_cast<uint64_t>(e.numerator) * beat;
    // The strict comparison puts a tick on a bar line into the measure that starts there. Reaching
    // this point means sum <= ticks, so the subtraction cannot go negative. An entry with
    // numerator 0 has no length and is passed over.
    if (sum + bar > ticks) {
      const uint32_t rest = static_cast<uint32_t>(ticks - sum);
      const uint32_t beatIndex = rest / beat;
      return {i, beatIndex, rest - beatIndex * beat, true};
    }
    sum += bar;
  }
  return {kMeasureTableSize, 0, 0, false};
}

SyncLocationText FormatMeasureLocation(LinkSys& sys, MusicalTimeState& state,
                                       std::optional<int32_t> ticks) noexcept {
  SyncLocationText text{};
  if (!ticks) {
    std::snprintf(text.szText, sizeof text.szText, "---:-:---");
    return text;
  }
  // A failed lookup (beyond the table) is shown as it comes: 4097:1:000.
  const MbtPosition pos = TicksToMbt(sys, state, static_cast<uint32_t>(*ticks));
  // Indexes become 1-based here, and the remainder is cut down to whole editor ticks: 3840 / 32
  // shows as 120.
  std::snprintf(text.szText, sizeof text.szText, "%3u:%u:%03u", static_cast<unsigned>(pos.nMeasure + 1),
                static_cast<unsigned>(pos.nBeat + 1),
                static_cast<unsigned>(pos.nRemainder / kTicksPerEditorTick));
  return text;
}

SyncLocationText FormatSecondsLocation(std::optional<int32_t> samples, uint32_t rate) noexcept {
  SyncLocationText text{};
  if (!samples) {
    std::snprintf(text.szText, sizeof text.szText, "---.---");
    return text;
  }
  if (rate == 0) rate = 1;  // as in the sample/tick conversions
  // The product needs 64 bits, since 32 would overflow after about 4.3 million samples.
  // Milliseconds are truncated: 66150 samples at 44100 give 1500, shown as 1.500.
  const uint64_t ms = static_cast<uint64_t>(static_cast<uint32_t>(*samples)) * 1000u / rate;
  std::snprintf(text.szText, sizeof text.szText, "%4u.%03u", static_cast<unsigned>(ms / 1000),
                static_cast<unsigned>(ms % 1000));
  return text;
}

SyncLocationText FormatSyncLocation(LinkSys& sys, const LINKBLOCK& block, TempoCache& cache,
                                    MusicalTimeState& state, std::optional<int32_t> samples,
                                    SyncDisplayMode mode) noexcept {
  const uint32_t rate = state.nEditorRate.load(std::memory_order_relaxed);
  if (mode == SyncDisplayMode::kSeconds) return FormatSecondsLocation(samples, rate);
  if (!samples) return FormatMeasureLocation(sys, state, std::nullopt);
  const int32_t tempo = state.nEditorTempo.load(std::memory_order_relaxed);
  // One hold of the mutex across both steps, so the map and the table are from the same moment.
  LinkMutexGuard lock(sys);
  return FormatMeasureLocation(sys, state, SamplesToTicks(sys, block, cache, *samples, rate, tempo));
}

std::optional<SyncLocationText> FormatSyncLocationFor(LinkSys& sys, uint32_t waitMs, const LINKBLOCK& block,
                                                      TempoCache& cache, MusicalTimeState& state,
                                                      std::optional<int32_t> samples,
                                                      SyncDisplayMode mode) noexcept {
  if (mode == SyncDisplayMode::kSeconds)
    return FormatSecondsLocation(samples, state.nEditorRate.load(std::memory_order_relaxed));
  // The bounded wait happens here, before FormatSyncLocation takes its unbounded guard; as this
  // thread then already owns the mutex, the inner guards do not block.
  if (!sys.LockMutexFor(waitMs)) return std::nullopt;
  const SyncLocationText text = FormatSyncLocation(sys, block, cache, state, samples, mode);  // re-enters it
  sys.UnlockMutex();
  return text;
}

}  // namespace q3t
