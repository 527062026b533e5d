// The simulated editor's song: its master track (resolution, pre-measure area, time signatures,
// tempo changes) as the editor keeps it in its score file, the number of its singing tracks, and
// the editor's own positions on it.
//
// Positions are editor ticks counted from the start of the first pre-measure ("absolute ticks"),
// as the score file counts its tempo changes. The editor shows them as measure:beat:tick, with
// measure 1 the first measure after the pre-measure area (which shows as measures 0, -1, ...).
// Song samples count from the start of measure 1 (negative inside the pre-measure area).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace q3t::testbed {

inline constexpr int64_t kEditorTicksPerQuarter = 480;

struct SongSignature {
  int measure = 0;  // measure index counted from the first pre-measure, 0-based
  int numerator = 4;
  int denominator = 4;
};

struct SongTempo {
  int64_t tick = 0;         // absolute editor ticks
  uint32_t bpm100 = 12000;  // BPM x 100, as the score file holds it
};

struct Song {
  int preMeasure = 1;
  std::vector<SongSignature> signatures;  // sorted by measure; the first at measure 0
  std::vector<SongTempo> tempos;          // sorted by tick; the first at tick 0
  int tracks = 1;
  int measures = 64;  // measures after the pre-measure area that carry the test signal
};

// 4/4, 120 BPM, one pre-measure, `tracks` tracks.
Song DefaultSong(int tracks);

// Reads a score file's text: the first master track's resolution (only 480 is supported here),
// pre-measure count, time signatures and tempo changes, and the number of singing tracks (one per
// "<vsTrack>"). On failure returns false with a one-line reason.
bool ParseSongScore(std::string_view text, Song& out, std::string& error);

// What the position display shows.
struct Mbt {
  int measure = 1;  // as shown: 1 is the first measure after the pre-measure area
  int beat = 1;
  int tick = 0;
};

class SongTimeline {
 public:
  explicit SongTimeline(Song song);

  const Song& song() const { return song_; }
  // Absolute tick of the start of measure 1.
  int64_t songStartTick() const { return MeasureStart(song_.preMeasure); }
  // Absolute tick where the test signal ends (after song().measures measures).
  int64_t songEndTick() const { return MeasureStart(song_.preMeasure + song_.measures); }

  // Start of measure index m (0-based from the first pre-measure), in absolute ticks.
  int64_t MeasureStart(int m) const;
  SongSignature SignatureAt(int m) const;
  Mbt ToMbt(int64_t tick) const;
  // Shown measure, beat and tick to an absolute tick; beats and ticks beyond their measure carry
  // on into the following ones, as the editor's position entry takes them. Clamped to 0.
  int64_t FromMbt(int measure, int beat, int64_t tick) const;
  uint32_t TempoAt(int64_t tick) const;  // BPM x 100

  // Song sample of an absolute tick at `rate`, rounded to the nearest sample.
  int64_t ToSample(int64_t tick, uint32_t rate) const;
  // The last absolute tick whose song sample is not after `sample`.
  int64_t FromSample(int64_t sample, uint32_t rate) const;

 private:
  // Samples (exact, as a fraction of the stretch) from the song start to `tick`.
  double SamplesFromStart(int64_t tick, uint32_t rate) const;
  Song song_;
};

// The position display's text, e.g. "12:3:240", "0:1:0", "-1:3:0".
std::string FormatPosition(const Mbt& p);
// The tempo display's text, e.g. "120.00".
std::string FormatTempo(uint32_t bpm100);
// The time-signature display's text, e.g. "4/4".
std::string FormatSignature(const SongSignature& s);
// The in-place position entry: "m:b:t" with optional blanks and a leading minus on the measure.
bool ParsePositionEntry(std::string_view text, int& measure, int& beat, int64_t& tick);

}  // namespace q3t::testbed
