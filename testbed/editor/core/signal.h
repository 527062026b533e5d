// What the simulated editor plays on each track: a signal whose song positions are known exactly.
// Track t carries an impulse at the start of every beat of the song (measure 1 on), of height
// TrackImpulse(t), twice that on the first beat of a measure, on top of a quiet constant carrier
// TrackCarrier(t) that runs from the start of measure 1 to the song's end: the impulses show where
// each beat landed, the carrier shows every frame that arrived (a dropped block is a gap in it).
#pragma once

#include <cstdint>
#include <vector>

#include "testbed/editor/core/song.h"

namespace q3t::testbed {

// Impulse height of track t (1-based) on a beat that is not the first of its measure.
inline float TrackImpulse(int track) { return 0.0625f * static_cast<float>(track); }
inline float TrackCarrier(int track) { return 0.0009765625f * static_cast<float>(track); }  // t / 1024

struct Impulse {
  int64_t sample;  // song sample
  bool downbeat;
};

class SongSignal {
 public:
  SongSignal(const SongTimeline& timeline, uint32_t rate);
  // Beat starts of the song at this rate, in order (the same for every track).
  const std::vector<Impulse>& impulses() const { return impulses_; }
  int64_t endSample() const { return end_; }
  // Adds track `track`'s signal for song samples [songSample, songSample + frames) to both channels.
  void Render(int track, int64_t songSample, uint32_t frames, float* left, float* right) const;

 private:
  std::vector<Impulse> impulses_;
  int64_t end_ = 0;
};

// What synthesising `frames` frames of one track takes, in microseconds, at `costMs` milliseconds
// per second of audio (a real editor's synthesis is slow, often slower than real time for many
// tracks; this one is at once and waits the time out).
inline int64_t SynthesisMicros(int costMs, uint32_t frames, uint32_t rate) {
  if (costMs <= 0 || rate == 0) return 0;
  return static_cast<int64_t>(costMs) * 1000 * frames / rate;
}

// Float to 16-bit PCM with clipping, interleaving two channels.
void ToPcm16(const float* left, const float* right, uint32_t frames, int16_t* pcm);

}  // namespace q3t::testbed
