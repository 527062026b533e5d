/*
 * Keeps the song position as a fractional tick count and moves it batch by batch. For each batch,
 * Begin reports the state and Advance then adds the batch's length. Play and Locate raise fresh_,
 * which Begin turns into play mode 2 once and then clears.
 */
#include "testbed/mixer/transport.h"

#include <cmath>
#include <limits>

namespace q3t::mixer {

namespace {

double ClampTick(int64_t tick) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  return static_cast<double>(tick < lo ? lo : tick > hi ? hi : tick);
}

}  // namespace

void Transport::Play(bool hasTick, int64_t tick) {
  if (hasTick) {
    position_ = ClampTick(tick);
    fresh_ = true;
  }
  if (!playing_) fresh_ = true;
  playing_ = true;
}

void Transport::Stop() {
  playing_ = false;
  fresh_ = false;
}

void Transport::Locate(int64_t tick) {
  position_ = ClampTick(tick);
  if (playing_) fresh_ = true;
}

int32_t Transport::positionTicks() const {
  double p = std::floor(position_ + 0.5);
  if (p > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(p);
}

BatchTransport Transport::Begin() {
  BatchTransport b{positionTicks(), playing_ ? (fresh_ ? 2 : 1) : 0, TempoAt(position_), numerator_,
                   denominator_};
  // Calling Begin twice for one batch would therefore lose the "new position" report.
  fresh_ = false;
  return b;
}

int32_t Transport::TempoAt(double tick) const {
  if (track_.empty()) return tempo_;
  int32_t t = track_.front().tempo;
  for (const TempoChange& c : track_)
    if (static_cast<double>(c.tick) <= tick) t = c.tempo;
  return t;
}

void Transport::Advance(int32_t frames, int32_t sampleRate) {
  if (!playing_ || sampleRate <= 0) return;
  // 15,360 ticks per quarter at tempo / 1000 quarters per minute; a tempo change inside the batch
  // takes effect at its own tick.
  double left = frames;
  while (left > 0) {
    const int32_t tempo = TempoAt(position_);
    // tempo / 1000 / 60 * 15360 ticks per second reduces to tempo * 32 / 125; 120000 at 44100 Hz
    // gives about 0.697 ticks per frame.
    const double perFrame = static_cast<double>(tempo) * 32.0 / (static_cast<double>(sampleRate) * 125.0);
    double next = -1;
    // Takes the first later entry, so the track must be sorted. The small margin skips a change
    // the position has just reached.
    for (const TempoChange& c : track_)
      if (static_cast<double>(c.tick) > position_ + 1e-9) {
        next = static_cast<double>(c.tick);
        break;
      }
    if (next < 0 || (next - position_) / perFrame >= left) {
      position_ += perFrame * left;
      break;
    }
    // Uses up the frames before the change, so the next pass runs at the new tempo.
    left -= (next - position_) / perFrame;
    position_ = next;
  }
  if (position_ > std::numeric_limits<int32_t>::max()) position_ = std::numeric_limits<int32_t>::max();
}

}  // namespace q3t::mixer
