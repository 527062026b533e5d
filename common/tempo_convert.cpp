#include "common/tempo_convert.h"

#include <algorithm>
#include <new>

namespace q3t {
namespace {

constexpr int64_t kDivisor120 = 3840000;  // D at 120 BPM

// 64-bit arithmetic that wraps instead of overflowing (conversions to signed are modular in C++20).
inline int64_t Add(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t Sub(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t Mul(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Samples per tick stretch: K = rate x 125 (a rate of 0 counts as 1).
inline int64_t RateFactor(uint32_t rate) noexcept {
  return static_cast<int64_t>(rate == 0 ? 1u : rate) * 125;
}
// D(T) = T x 32; a tempo of 0 or below counts as 1 (it would divide by zero or never end the carry).
inline int64_t TempoDivisor(int32_t tempo) noexcept {
  return static_cast<int64_t>(tempo <= 0 ? 1 : tempo) * 32;
}

// Divisors are always positive, so neither division below can fault.
inline int32_t SamplesOut(int64_t ticks, int64_t k, int64_t d) noexcept {
  return static_cast<int32_t>(Add(Mul(ticks, k), d / 2) / d);
}
inline int32_t TicksOut(int64_t samples, int64_t k, int64_t d) noexcept {
  return static_cast<int32_t>(Add(Mul(samples, d), k / 2) / k);
}
inline int32_t Negated(int32_t magnitude) noexcept {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(magnitude));
}

// One step of the walk: adds the stretch from tickOrigin to `tick` at divisor d to the sample origin,
// carrying whole samples out of the remainder shared by all stretches. Equivalent to subtracting d
// from the remainder until it is below d, without the loop.
struct WalkState {
  int64_t a = 0;  // sample origin
  int64_t d = kDivisor120;
  int64_t r = 0;  // remainder accumulator
  int32_t p = 0;  // tick origin
};

inline int64_t Advance(const WalkState& s, int32_t tick, int64_t k, int64_t& r) noexcept {
  const int64_t product = Mul(static_cast<int64_t>(tick) - s.p, k);
  int64_t n = Add(s.a, product / s.d);
  r = Add(r, product % s.d);
  if (r >= s.d) {
    r -= s.d;
    n = Add(n, 1);
    if (r >= s.d) {  // only after a stretch with a larger divisor
      const int64_t carry = r / s.d;
      r -= carry * s.d;
      n = Add(n, carry);
    }
  }
  return n;
}

int32_t NegativeTempo(std::span<const TEMPOPOINT> points, int32_t fallback) noexcept {
  return points.empty() ? fallback : points[0].nTempo;
}

}  // namespace

// ---------------------------------------------------------------- reference walks
int32_t SamplesToTicksWalk(std::span<const TEMPOPOINT> points, int32_t pos, uint32_t sampleRate,
                           int32_t fallbackTempo) noexcept {
  const int64_t k = RateFactor(sampleRate);
  if (pos < 0) {
    const int64_t d = TempoDivisor(NegativeTempo(points, fallbackTempo));
    return Negated(TicksOut(-static_cast<int64_t>(pos), k, d));
  }
  if (points.empty()) return TicksOut(pos, k, TempoDivisor(fallbackTempo));
  WalkState s;
  for (const TEMPOPOINT& point : points) {
    const int64_t n = Advance(s, point.nTick, k, s.r);
    if (static_cast<uint64_t>(n) >= static_cast<uint64_t>(pos)) break;
    s.a = n;
    s.p = point.nTick;
    s.d = TempoDivisor(point.nTempo);
  }
  return static_cast<int32_t>(Add(s.p, Add(Mul(Sub(pos, s.a), s.d), k / 2) / k));
}

int32_t TicksToSamplesWalk(std::span<const TEMPOPOINT> points, int32_t pos, uint32_t sampleRate,
                           int32_t fallbackTempo) noexcept {
  const int64_t k = RateFactor(sampleRate);
  if (pos < 0) {
    const int64_t d = TempoDivisor(NegativeTempo(points, fallbackTempo));
    return Negated(SamplesOut(-static_cast<int64_t>(pos), k, d));
  }
  if (points.empty()) return SamplesOut(pos, k, TempoDivisor(fallbackTempo));
  WalkState s;
  for (const TEMPOPOINT& point : points) {
    if (static_cast<uint32_t>(point.nTick) >= static_cast<uint32_t>(pos)) break;
    s.a = Advance(s, point.nTick, k, s.r);
    s.d = TempoDivisor(point.nTempo);
    s.p = point.nTick;
  }
  return static_cast<int32_t>(Add(s.a, Add(Mul(Sub(pos, s.p), k), s.d / 2) / s.d));
}

int32_t InitialTempoOf(std::span<const TEMPOPOINT> points, int32_t fallbackTempo) noexcept {
  if (!points.empty()) return points[0].nTick != 0 ? kDefaultTempo : points[0].nTempo;
  return fallbackTempo == 0 ? kDefaultTempo : fallbackTempo;
}

// ---------------------------------------------------------------- prepared form
bool TempoCache::Index::Reserve(uint32_t points) noexcept {
  try {
    keys.reserve(static_cast<size_t>(points) + 1u);
    buckets.reserve(static_cast<size_t>(points) * kBucketsPerPoint + 2u);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TempoCache::Reserve(uint32_t points) noexcept {
  if (points > kTempoCapacity) points = kTempoCapacity;
  try {
    segments_.reserve(points + 1u);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return samples_.Reserve(points) && ticks_.Reserve(points);
}

bool TempoCache::Matches(const LINKBLOCK& block, uint32_t sampleRate) const noexcept {
  return valid_ && version_ == block.nTempoVersion && count_ == TempoCountClamped(block) &&
         rate_ == sampleRate;
}

bool TempoCache::RefreshLocked(const LINKBLOCK& block, uint32_t sampleRate) noexcept {
  if (Matches(block, sampleRate)) return true;
  return Prepare(TempoPoints(block), sampleRate, block.nTempoVersion);
}

bool TempoCache::Refresh(LinkSys& sys, const LINKBLOCK& block, uint32_t sampleRate) noexcept {
  LinkMutexGuard lock(sys);
  return RefreshLocked(block, sampleRate);
}

void TempoCache::Index::Build(uint32_t count, const std::vector<Segment>& segments) {
  n = count;
  keys.resize(static_cast<size_t>(count) + 1u);
  keys[count] = INT32_MAX;
  limit = count == 0 ? -1 : keys[count - 1];
  buckets.clear();
  shift = 0;
  if (limit < 0) return;  // no points: no search
  // The smallest shift that spreads positions 0..limit over at most kBucketsPerPoint x n buckets.
  const uint64_t most = static_cast<uint64_t>(count) * kBucketsPerPoint;
  while ((static_cast<uint64_t>(limit) >> shift) + 1 > most) ++shift;
  const uint64_t size = (static_cast<uint64_t>(limit) >> shift) + 2;
  buckets.resize(static_cast<size_t>(size));
  uint32_t i = 0;
  for (uint64_t b = 0; b < size; ++b) {
    const int64_t start = static_cast<int64_t>(b << shift);
    while (i < count && keys[i] < start) ++i;
    buckets[static_cast<size_t>(b)] = {segments[i], keys[i], i};
  }
  for (uint64_t b = 0; b + 1 < size; ++b)
    if (buckets[b + 1].first - buckets[b].first > 1) buckets[b].first |= kCrowded;
}

const TempoCache::Segment& TempoCache::Index::Find(int32_t pos,
                                                   const std::vector<Segment>& segments) const noexcept {
  if (pos > limit) return segments[n];
  // Every point before bucket b's first has a key below the bucket's start, and bucket b + 1's first
  // has one at or past the next bucket's start, so above pos: the answer lies between the two.
  const size_t b = static_cast<uint32_t>(pos) >> shift;
  const Bucket& here = buckets[b];
  if ((here.first & kCrowded) == 0) {
    const Bucket& next = buckets[b + 1];  // the first of this bucket, or the point after it
    return (here.key < pos ? next : here).seg;
  }
  uint32_t first = here.first & ~kCrowded;
  uint32_t end = buckets[b + 1].first & ~kCrowded;
  while (first < end) {
    const uint32_t mid = first + (end - first) / 2;
    if (keys[mid] < pos)
      first = mid + 1;
    else
      end = mid;
  }
  return segments[first];
}

bool TempoCache::Prepare(std::span<const TEMPOPOINT> points, uint32_t sampleRate, uint32_t version) noexcept {
  valid_ = false;
  if (points.size() > kTempoCapacity) points = points.first(kTempoCapacity);
  const uint32_t n = static_cast<uint32_t>(points.size());
  const int64_t k = RateFactor(sampleRate);
  try {
    segments_.resize(n + 1u);
    samples_.keys.resize(static_cast<size_t>(n) + 1u);
    ticks_.keys.resize(static_cast<size_t>(n) + 1u);
    WalkState s;
    uint64_t sampleMax = 0;
    uint32_t tickMax = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const TEMPOPOINT& point = points[i];
      segments_[i] = {s.a, s.p, static_cast<int32_t>(s.d / 32)};
      s.a = Advance(s, point.nTick, k, s.r);
      s.d = TempoDivisor(point.nTempo);
      s.p = point.nTick;
      // Stops compare unsigned: a wrapped (negative) sample position or a negative tick is a huge one.
      sampleMax = std::max(sampleMax, static_cast<uint64_t>(s.a));
      tickMax = std::max(tickMax, static_cast<uint32_t>(point.nTick));
      samples_.keys[i] = static_cast<int32_t>(std::min<uint64_t>(sampleMax, INT32_MAX));
      ticks_.keys[i] = static_cast<int32_t>(std::min<uint32_t>(tickMax, INT32_MAX));
    }
    segments_[n] = {s.a, s.p, static_cast<int32_t>(s.d / 32)};
    samples_.Build(n, segments_);
    ticks_.Build(n, segments_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  version_ = version;
  count_ = n;
  rate_ = sampleRate;
  k_ = k;
  firstTempo_ = n == 0 ? 0 : points[0].nTempo;
  valid_ = true;
  return true;
}

int32_t TempoCache::SamplesToTicks(int32_t pos, int32_t fallbackTempo) const noexcept {
  if (pos < 0) {
    const int64_t d = TempoDivisor(count_ == 0 ? fallbackTempo : firstTempo_);
    return Negated(TicksOut(-static_cast<int64_t>(pos), k_, d));
  }
  if (count_ == 0) return TicksOut(pos, k_, TempoDivisor(fallbackTempo));
  const Segment& s = samples_.Find(pos, segments_);
  const int64_t d = static_cast<int64_t>(s.nTempo) * 32;
  return static_cast<int32_t>(Add(s.nTickOrigin, Add(Mul(Sub(pos, s.nSampleOrigin), d), k_ / 2) / k_));
}

int32_t TempoCache::TicksToSamples(int32_t pos, int32_t fallbackTempo) const noexcept {
  if (pos < 0) {
    const int64_t d = TempoDivisor(count_ == 0 ? fallbackTempo : firstTempo_);
    return Negated(SamplesOut(-static_cast<int64_t>(pos), k_, d));
  }
  if (count_ == 0) return SamplesOut(pos, k_, TempoDivisor(fallbackTempo));
  const Segment& s = ticks_.Find(pos, segments_);
  const int64_t d = static_cast<int64_t>(s.nTempo) * 32;
  return static_cast<int32_t>(Add(s.nSampleOrigin, Add(Mul(Sub(pos, s.nTickOrigin), k_), d / 2) / d));
}

// ---------------------------------------------------------------- shared entry points
int32_t SamplesToTicks(LinkSys& sys, const LINKBLOCK& block, TempoCache& cache, int32_t pos,
                       uint32_t sampleRate, int32_t fallbackTempo) noexcept {
  LinkMutexGuard lock(sys);
  if (!cache.RefreshLocked(block, sampleRate))
    return SamplesToTicksWalk(TempoPoints(block), pos, sampleRate, fallbackTempo);
  return cache.SamplesToTicks(pos, fallbackTempo);
}

int32_t TicksToSamples(LinkSys& sys, const LINKBLOCK& block, TempoCache& cache, int32_t pos,
                       uint32_t sampleRate, int32_t fallbackTempo) noexcept {
  LinkMutexGuard lock(sys);
  if (!cache.RefreshLocked(block, sampleRate))
    return TicksToSamplesWalk(TempoPoints(block), pos, sampleRate, fallbackTempo);
  return cache.TicksToSamples(pos, fallbackTempo);
}

int32_t InitialTempo(LinkSys& sys, const LINKBLOCK& block, int32_t fallbackTempo) noexcept {
  LinkMutexGuard lock(sys);
  return InitialTempoOf(TempoPoints(block), fallbackTempo);
}

}  // namespace q3t
