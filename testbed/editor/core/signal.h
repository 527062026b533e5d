// What the simulated editor plays on each track: a signal whose song positions are known exactly.
// First stage: one impulse at the start of every beat (120 BPM), with the track number in its
// amplitude, so that a listener can tell the tracks and the beat positions apart.
#pragma once

#include <cstdint>

namespace q3t::testbed {

// Frames per beat at 120 BPM.
inline uint32_t FramesPerBeat(uint32_t rate) { return rate / 2; }
// Impulse height of track t (1-based).
inline float TrackImpulse(int track) { return 0.0625f * static_cast<float>(track); }

// Adds track `track`'s signal for song frames [songFrame, songFrame + frames) to both channels.
void RenderTrack(int track, uint32_t songFrame, uint32_t frames, uint32_t rate, float* left, float* right);

// Float to 16-bit PCM with clipping, interleaving two channels.
void ToPcm16(const float* left, const float* right, uint32_t frames, int16_t* pcm);

}  // namespace q3t::testbed
