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
bool TempoCache::Reserve(uint32_t points) noexcept {
  if (points > kTempoCapacity) points = kTempoCapacity;
  try {
    nodes_.reserve(points + 1u);
    sampleGrid_.reserve(points + 2u);
    tickGrid_.reserve(points + 2u);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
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

namespace {

// Shift that spreads keys 0..limit over at most about n buckets.
uint32_t GridShift(uint64_t limit, uint32_t n) noexcept {
  const uint64_t buckets = n == 0 ? 1u : n;
  uint32_t shift = 0;
  while ((limit >> shift) + 1 > buckets) ++shift;
  return shift;
}

// grid[b] = first node whose key reaches b << shift (keys non-decreasing over nodes 0..n-1).
template <class KeyOf>
void BuildGrid(uint32_t n, KeyOf key, uint64_t limit, uint32_t shift, std::vector<uint32_t>& grid) {
  const uint64_t buckets = (limit >> shift) + 2;
  grid.resize(static_cast<size_t>(buckets));
  uint32_t i = 0;
  for (uint64_t b = 0; b < buckets; ++b) {
    const uint64_t start = b << shift;
    while (i < n && key(i) < start) ++i;
    grid[static_cast<size_t>(b)] = i;
  }
}

// First node in [grid[b], grid[b+1]] whose key is >= pos, for 0 <= pos <= limit.
template <class KeyOf>
uint32_t GridSearch(const std::vector<uint32_t>& grid, uint32_t shift, uint64_t pos, KeyOf key) noexcept {
  const size_t b = static_cast<size_t>(pos >> shift);
  uint32_t lo = grid[b];
  uint32_t hi = grid[b + 1];
  while (hi - lo > 4) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (key(mid) < pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Keys are non-decreasing, so the answer is lo plus the number of keys below pos in [lo, hi):
  // counted without a branch per key, which random positions would mispredict half the time.
  uint32_t first = lo;
  for (uint32_t i = lo; i < hi; ++i) first += key(i) < pos ? 1u : 0u;
  return first;
}

}  // namespace

// Query positions are below 2^31, so a sample key saturated there still decides every comparison.
constexpr uint64_t kKeyCeiling = 0x80000000u;

bool TempoCache::Prepare(std::span<const TEMPOPOINT> points, uint32_t sampleRate, uint32_t version) noexcept {
  valid_ = false;
  if (points.size() > kTempoCapacity) points = points.first(kTempoCapacity);
  const uint32_t n = static_cast<uint32_t>(points.size());
  const int64_t k = RateFactor(sampleRate);
  try {
    nodes_.resize(n + 1u);
    WalkState s;
    uint64_t sampleMax = 0;
    uint32_t tickMax = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const TEMPOPOINT& point = points[i];
      Node& node = nodes_[i];
      node.nSampleOrigin = s.a;
      node.nTickOrigin = s.p;
      node.nTempo = static_cast<int32_t>(s.d / 32);
      s.a = Advance(s, point.nTick, k, s.r);
      s.d = TempoDivisor(point.nTempo);
      s.p = point.nTick;
      sampleMax = std::max(sampleMax, static_cast<uint64_t>(s.a));
      tickMax = std::max(tickMax, static_cast<uint32_t>(point.nTick));
      node.nSampleKey = static_cast<uint32_t>(std::min<uint64_t>(sampleMax, kKeyCeiling));
      node.nTickKey = tickMax;
    }
    nodes_[n] = {s.a, s.p, static_cast<int32_t>(s.d / 32), UINT32_MAX, UINT32_MAX};
    // Query positions are 0..2^31-1; larger keys only end a search.
    constexpr uint64_t kPosLimit = 0x7FFFFFFFu;
    const uint64_t sampleLimit = std::min<uint64_t>(sampleMax, kPosLimit);
    const uint64_t tickLimit = std::min<uint64_t>(tickMax, kPosLimit);
    sampleShift_ = GridShift(sampleLimit, n);
    tickShift_ = GridShift(tickLimit, n);
    BuildGrid(
        n, [&](uint32_t i) { return static_cast<uint64_t>(nodes_[i].nSampleKey); }, sampleLimit, sampleShift_,
        sampleGrid_);
    BuildGrid(
        n, [&](uint32_t i) { return static_cast<uint64_t>(nodes_[i].nTickKey); }, tickLimit, tickShift_,
        tickGrid_);
    sampleLimit_ = sampleLimit;
    tickLimit_ = tickLimit;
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
  const uint64_t key = static_cast<uint64_t>(pos);
  const Node& s =
      nodes_[key > sampleLimit_ ? count_ : GridSearch(sampleGrid_, sampleShift_, key, [&](uint32_t i) {
        return static_cast<uint64_t>(nodes_[i].nSampleKey);
      })];
  const int64_t d = static_cast<int64_t>(s.nTempo) * 32;
  return static_cast<int32_t>(Add(s.nTickOrigin, Add(Mul(Sub(pos, s.nSampleOrigin), d), k_ / 2) / k_));
}

int32_t TempoCache::TicksToSamples(int32_t pos, int32_t fallbackTempo) const noexcept {
  if (pos < 0) {
    const int64_t d = TempoDivisor(count_ == 0 ? fallbackTempo : firstTempo_);
    return Negated(SamplesOut(-static_cast<int64_t>(pos), k_, d));
  }
  if (count_ == 0) return SamplesOut(pos, k_, TempoDivisor(fallbackTempo));
  const uint64_t key = static_cast<uint64_t>(pos);
  const Node& s = nodes_[key > tickLimit_ ? count_ : GridSearch(tickGrid_, tickShift_, key, [&](uint32_t i) {
    return static_cast<uint64_t>(nodes_[i].nTickKey);
  })];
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
