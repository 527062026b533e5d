// The simulated DAW's transport: the song position in ticks (15,360 per quarter), play state,
// tempo and time signature, and the play mode each batch reports to the devices. Portable.
#pragma once

#include <cstdint>
#include <vector>

namespace q3t::mixer {

struct BatchTransport {
  int32_t startTicks;
  int32_t playMode;  // 0 stopped, 1 playing on, 2 playing from a new position
  int32_t tempo;     // BPM x 1000
  int32_t numerator;
  int32_t denominator;
};

class Transport {
 public:
  // Starts playing; from `tick` when one is given. Play while playing without a tick changes
  // nothing, as a DAW's play button does.
  void Play(bool hasTick, int64_t tick);
  void Stop();
  // Moves the song position; while playing, the next batch plays from the new position.
  void Locate(int64_t tick);
  void SetTempo(int32_t tempo) { tempo_ = tempo; }
  // The song's tempo track: {tick, tempo} from each tick on, sorted; it overrides SetTempo for the
  // ticks it covers (the first entry also holds before its tick).
  struct TempoChange {
    int64_t tick;
    int32_t tempo;
  };
  void SetTempoTrack(std::vector<TempoChange> track) { track_ = std::move(track); }
  void SetSignature(int32_t numerator, int32_t denominator) {
    numerator_ = numerator;
    denominator_ = denominator;
  }

  // What the next batch reports; the first batch after a start or a jump says "new position".
  BatchTransport Begin();
  // After the batch: a playing song position moves on by the batch's length at the tempo.
  void Advance(int32_t frames, int32_t sampleRate);

  bool playing() const { return playing_; }
  int32_t positionTicks() const;
  int32_t tempo() const { return TempoAt(position_); }

 private:
  int32_t TempoAt(double tick) const;
  std::vector<TempoChange> track_;
  double position_ = 0;  // ticks
  bool playing_ = false;
  bool fresh_ = false;
  int32_t tempo_ = 120000;
  int32_t numerator_ = 4;
  int32_t denominator_ = 4;
};

}  // namespace q3t::mixer
