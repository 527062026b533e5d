/*
 * Builds a test signal from a song's beats and converts the finished mix to 16-bit samples. The
 * constructor fixes the beat starts and the end for one sample rate; Render only reads them and
 * adds to the caller's buffers, so calling it once per track mixes the tracks, and ToPcm16 clips
 * the sum.
 */
#include "testbed/editor/core/signal.h"

#include <algorithm>

namespace q3t::testbed {

SongSignal::SongSignal(const SongTimeline& timeline, uint32_t rate) {
  const Song& song = timeline.song();
  for (int m = song.preMeasure; m < song.preMeasure + song.measures; ++m) {
    SongSignature s = timeline.SignatureAt(m);
    const int64_t start = timeline.MeasureStart(m);
    // A beat is one denominator note: 6/8 gives 1920 / 8 = 240 ticks.
    const int64_t beat = kEditorTicksPerQuarter * 4 / s.denominator;
    for (int b = 0; b < s.numerator; ++b)
      impulses_.push_back({timeline.ToSample(start + b * beat, rate), b == 0});
  }
  end_ = timeline.ToSample(timeline.songEndTick(), rate);
}

void SongSignal::Render(int track, int64_t songSample, uint32_t frames, float* left, float* right) const {
  const int64_t end = songSample + frames;
  const float carrier = TrackCarrier(track);
  // Samples before measure 1 get no carrier: with songSample -100 the first one touched is index
  // 100.
  for (int64_t s = std::max<int64_t>(songSample, 0); s < std::min(end, end_); ++s) {
    left[s - songSample] += carrier;
    right[s - songSample] += carrier;
  }
  auto it = std::lower_bound(impulses_.begin(), impulses_.end(), songSample,
                             [](const Impulse& i, int64_t s) { return i.sample < s; });
  for (; it != impulses_.end() && it->sample < end; ++it) {
    const float h = TrackImpulse(track) * (it->downbeat ? 2.0f : 1.0f);
    left[it->sample - songSample] += h;
    right[it->sample - songSample] += h;
  }
}

void ToPcm16(const float* left, const float* right, uint32_t frames, int16_t* pcm) {
  auto one = [](float v) {
    float s = v * 32767.0f;
    if (!(s > -32768.0f)) s = -32768.0f;  // also NaN
    if (s > 32767.0f) s = 32767.0f;
    return static_cast<int16_t>(s);
  };
  for (uint32_t i = 0; i < frames; ++i) {
    pcm[2 * i] = one(left[i]);
    pcm[2 * i + 1] = one(right[i]);
  }
}

}  // namespace q3t::testbed
