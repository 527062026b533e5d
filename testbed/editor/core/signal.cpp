#include "testbed/editor/core/signal.h"

namespace q3t::testbed {

void RenderTrack(int track, uint32_t songFrame, uint32_t frames, uint32_t rate, float* left, float* right) {
  const uint32_t beat = FramesPerBeat(rate);
  if (beat == 0) return;
  uint32_t offset = (beat - songFrame % beat) % beat;  // first beat start inside the block
  for (uint32_t i = offset; i < frames; i += beat) {
    left[i] += TrackImpulse(track);
    right[i] += TrackImpulse(track);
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
