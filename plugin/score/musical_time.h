// Musical time in the plug-in: measure:beat:tick <-> Ticks15360 through a table of the time
// signature of each of the first 4096 measures (later ones keep the last), and the texts of the panel's
// sync-location display.
//
// The table and its flag are written on the score watcher thread (a score was read) and on the GUI
// thread (the editor's own signature), and read on the GUI and wave-out threads. Every access to
// them holds the link mutex (through LinkSys, re-entrant), so no reader sees a half-rewritten table.
//
// Ticks15360: 1/15360 of a quarter note; a whole note is 61440 ticks, a beat of denominator 2^s is
// 61440 >> s. Tick 0 is the start of measure 1 (the end of the editor's pre-measure area).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/link_sys.h"
#include "common/linkblock.h"
#include "common/tempo_convert.h"

namespace q3t {

inline constexpr uint32_t kMeasureTableSize = 4096;
inline constexpr uint32_t kWholeNoteTicks = 61440;
inline constexpr uint32_t kTicksPerEditorTick = 32;  // the editor counts 480 per quarter

// One measure: numerator (low 8 bits) and shift = floor(log2 denominator).
struct MeasureEntry {
  uint8_t numerator;
  uint8_t shift;
};

// One {numerator, denominator} byte pair per measure as read from a score; 0 means "as the
// previous measure". Entry 0 is measure 1.
struct MeasureSignature {
  uint8_t numerator;
  uint8_t denominator;
};
static_assert(sizeof(MeasureSignature) == 2);

// The process-wide musical-time state of the plug-in. The three editor fields are what the
// editor's transport bar displays (set by the display parsing on the GUI thread, read anywhere).
struct MusicalTimeState {
  // Guarded by the link mutex.
  MeasureEntry MeasureTable[kMeasureTableSize] = {};
  uint8_t bScoreMeasures = 0;  // 1: the table comes from a score; 0: follow dwEditorTimeSig

  std::atomic<uint32_t> dwEditorTimeSig{0};   // high word numerator, low word denominator (0 = 4)
  std::atomic<int32_t> nEditorTempo{120000};  // BPM x 1000
  std::atomic<uint32_t> nEditorRate{44100};   // the editor's sample rate
};

// The one instance of the plug-in process.
MusicalTimeState& ProcessMusicalTime() noexcept;

// Fills every entry from dwEditorTimeSig and sets bScoreMeasures to 0. Takes the link mutex.
void ResetMeasureTable(LinkSys& sys, MusicalTimeState& state) noexcept;

// Fills the table from a score's 4096 signature pairs, starting from the editor's signature.
// bScoreMeasures is left as it is. Takes the link mutex.
void BuildMeasureTable(LinkSys& sys, MusicalTimeState& state, const MeasureSignature* signatures) noexcept;

struct MeasureBeat {
  uint32_t nBeatTicks;  // length of one beat of measure 1, Ticks15360
  uint32_t nNumerator;
};
// Beat length and numerator of measure 1. Takes the link mutex.
MeasureBeat FirstMeasureBeat(LinkSys& sys, MusicalTimeState& state) noexcept;

// The last tick a song position can reach: positions are 32-bit signed on both sides of the link.
// (The sample positions end first: 2^31 samples are 3 h 6 min 24 s at 192 kHz, 12 h 25 min at
// 48 kHz; 2^31 ticks are 19 h 25 min at 120 BPM.)
inline constexpr uint32_t kMaxSongTicks = 0x7FFFFFFFu;

// measure:beat:tick as the editor shows it (1-based measure and beat, editor ticks) -> Ticks15360;
// 0 for a measure below 1 and for beat 0. Past a score table's last measure the song goes on in
// that measure's signature; a position past kMaxSongTicks is held at kMaxSongTicks. Takes the
// link mutex.
uint32_t MbtToTicks(LinkSys& sys, MusicalTimeState& state, int32_t measure, int32_t beat,
                    int32_t tick) noexcept;

// The sample position of a song position in Ticks15360, through the block's tempo map at `rate`
// (`tempo` the fallback); held at the last sample position the link carries (2^31 - 1) when the
// song position lies beyond it, where the conversion itself would wrap. Caller holds the link mutex.
int32_t SongTicksToSamples(LinkSys& held, const LINKBLOCK& block, TempoCache& cache, uint32_t ticks,
                           uint32_t rate, int32_t tempo) noexcept;

struct MbtPosition {
  uint32_t nMeasure;    // 0-based
  uint32_t nBeat;       // 0-based
  uint32_t nRemainder;  // Ticks15360 into the beat
  bool bOk;             // false: no answer (the caller could not have the link mutex)
};
// Ticks15360 -> measure, beat and remainder. Past a score table's last measure the song goes on in
// that measure's signature. Takes the link mutex.
MbtPosition TicksToMbt(LinkSys& sys, MusicalTimeState& state, uint32_t ticks) noexcept;

enum class SyncDisplayMode { kSeconds, kMeasure };

struct SyncLocationText {
  char szText[48];
};

// The sync-location text in measure mode ("%3u:%u:%03u", or "---:-:---" without a position) for a
// position already converted to Ticks15360. Takes the link mutex.
SyncLocationText FormatMeasureLocation(LinkSys& sys, MusicalTimeState& state,
                                       std::optional<int32_t> ticks) noexcept;

// The sync-location text in seconds mode ("%4u.%03u", or "---.---" without a position) of a
// sample position at `rate` (0 counts as 1, as in the sample/tick conversions).
SyncLocationText FormatSecondsLocation(std::optional<int32_t> samples, uint32_t rate) noexcept;

// The panel's sync-location text of a song sample position (none: the dashes of the mode). Measure
// mode converts through the block's tempo map at nEditorRate with nEditorTempo as the fallback,
// then to measure:beat:tick; seconds mode divides by nEditorRate. GUI thread; takes the link mutex.
SyncLocationText FormatSyncLocation(LinkSys& sys, const LINKBLOCK& block, TempoCache& cache,
                                    MusicalTimeState& state, std::optional<int32_t> samples,
                                    SyncDisplayMode mode) noexcept;

// FormatSyncLocation for the GUI thread: the link mutex with a wait of at most `waitMs` (seconds
// mode needs none). Nothing when it could not be had: the panel keeps the text it shows and tries
// again at its next update.
std::optional<SyncLocationText> FormatSyncLocationFor(LinkSys& sys, uint32_t waitMs, const LINKBLOCK& block,
                                                      TempoCache& cache, MusicalTimeState& state,
                                                      std::optional<int32_t> samples,
                                                      SyncDisplayMode mode) noexcept;

}  // namespace q3t
