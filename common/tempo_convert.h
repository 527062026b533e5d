// Conversions between song sample positions and 15,360-per-quarter tick positions through the tempo
// map of a link block.
//
// The walks below are the definition: they visit the points in order, exactly as both sides have
// always converted. TempoCache holds a prepared copy of one block's map so that a conversion costs
// O(1) (O(log n) where many points crowd together) instead of O(n), with results identical to the
// walk bit for bit.
//
// Arithmetic: K = rate x 125, D(T) = T x 32, products in 64 bits. Sums and products that leave the
// 64-bit range wrap (defined, never undefined); results are truncated to 32 bits. A tempo of 0 or
// below is taken as 1, a sample rate of 0 as 1, a fallback of 0 as 1. A walk stops at the first
// point whose tick (as unsigned 32 bits) reaches the tick position, or whose sample position (as
// unsigned 64 bits) reaches the sample position; so an unsorted or negative point ends the walk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/link_sys.h"
#include "common/linkblock.h"

namespace q3t {

// The block's points, nTempoCount clamped to the capacity. Read them under the link mutex.
inline std::span<const TEMPOPOINT> TempoPoints(const LINKBLOCK& block) noexcept {
  return {block.aTempo, TempoCountClamped(block)};
}

// ---------------------------------------------------------------- reference walks (no mutex)
int32_t SamplesToTicksWalk(std::span<const TEMPOPOINT> points, int32_t pos, uint32_t sampleRate,
                           int32_t fallbackTempo) noexcept;
int32_t TicksToSamplesWalk(std::span<const TEMPOPOINT> points, int32_t pos, uint32_t sampleRate,
                           int32_t fallbackTempo) noexcept;
// Tempo in force at tick 0: 120,000 when the first point is not at tick 0, its tempo otherwise;
// with no points the fallback, or 120,000 when the fallback is 0.
int32_t InitialTempoOf(std::span<const TEMPOPOINT> points, int32_t fallbackTempo) noexcept;

// ---------------------------------------------------------------- prepared form
// One per process (or per user of the conversions); it lives outside the block. Preparation is O(n)
// and may allocate unless Reserve() was called first; conversions never allocate. Reserved for the
// full 65,536 points it holds about 7.5 MiB.
class TempoCache {
 public:
  TempoCache() noexcept = default;

  // Room for `points` points, so later preparations do not allocate. False when memory is short.
  bool Reserve(uint32_t points = kTempoCapacity) noexcept;

  // Takes the link mutex; prepares from the block when its nTempoVersion, nTempoCount or the rate
  // differs from the prepared copy. False when the copy could not be prepared (memory).
  bool Refresh(LinkSys& sys, const LINKBLOCK& block, uint32_t sampleRate) noexcept;

  // Caller holds the link mutex (or the block is private). Same as Refresh without taking it.
  bool RefreshLocked(const LINKBLOCK& block, uint32_t sampleRate) noexcept;

  // Prepares from a span of points (tests, tools). `version` is what Matches() compares with.
  bool Prepare(std::span<const TEMPOPOINT> points, uint32_t sampleRate, uint32_t version) noexcept;

  bool Matches(const LINKBLOCK& block, uint32_t sampleRate) const noexcept;

  // Forgets the prepared copy (keeps the memory). Call it when the link is opened again: a new
  // block counts its versions from 0 again.
  void Invalidate() noexcept { valid_ = false; }
  // A copy is prepared: the conversions below may be used without the block.
  bool Prepared() const noexcept { return valid_; }

  // Conversions over the prepared map; identical to the walks over the points it was prepared from.
  int32_t SamplesToTicks(int32_t pos, int32_t fallbackTempo) const noexcept;
  int32_t TicksToSamples(int32_t pos, int32_t fallbackTempo) const noexcept;

 private:
  // The walk's state when it reaches point i (i = 0..n): all a conversion needs once the search has
  // found i.
  struct Segment {
    int64_t nSampleOrigin;  // A
    int32_t nTickOrigin;    // P
    int32_t nTempo;         // tempo of the stretch that ends at point i, at least 1 (D = 32 x nTempo)
  };

  // One bucket of positions [b << shift, (b + 1) << shift): the first point whose key reaches its
  // start, with that point's key and segment inline. When at most one key falls inside the bucket the
  // answer is that point or the next bucket's first, so a conversion reads two neighbouring buckets
  // (one or two cache lines, both addressed by the position alone) and nothing else.
  struct Bucket {
    Segment seg;     // segment of `first`
    int32_t key;     // key of `first`
    uint32_t first;  // index of the point, | kCrowded when two or more keys fall inside the bucket
  };
  static constexpr uint32_t kCrowded = 0x80000000u;
  static constexpr uint32_t kBucketsPerPoint = 2;  // at most; keeps crowded buckets rare

  // The search of one direction: the first point i whose key reaches a position, where key(i) is the
  // running maximum of the stop positions of points 0..i, saturated at INT32_MAX (positions are below
  // 2^31, so every comparison comes out as with the unsaturated key); i = n when none does.
  struct Index {
    std::vector<int32_t> keys;    // n + 1; keys[n] = INT32_MAX; searched in crowded buckets only
    std::vector<Bucket> buckets;  // up to the bucket of `limit`, and one more
    uint32_t shift = 0;
    int32_t limit = -1;  // the largest key: positions above it convert with segment n
    uint32_t n = 0;

    bool Reserve(uint32_t points) noexcept;
    // From keys[0..count), which the caller has filled, and the segments.
    void Build(uint32_t count, const std::vector<Segment>& segments);
    const Segment& Find(int32_t pos, const std::vector<Segment>& segments) const noexcept;
  };

  bool valid_ = false;
  uint32_t version_ = 0;
  uint32_t count_ = 0;
  uint32_t rate_ = 0;
  int64_t k_ = 1;
  int32_t firstTempo_ = 0;
  std::vector<Segment> segments_;  // n + 1
  Index samples_;                  // stop positions in samples (the walk's N at each point)
  Index ticks_;                    // stop positions in ticks (the points' ticks as unsigned)
};

// ---------------------------------------------------------------- the shared entry points
// Each takes the link mutex for the whole computation (re-entrant), brings `cache` up to date when
// the map or the rate changed, and converts. When the cache cannot be prepared they walk the block.
int32_t SamplesToTicks(LinkSys& sys, const LINKBLOCK& block, TempoCache& cache, int32_t pos,
                       uint32_t sampleRate, int32_t fallbackTempo) noexcept;
int32_t TicksToSamples(LinkSys& sys, const LINKBLOCK& block, TempoCache& cache, int32_t pos,
                       uint32_t sampleRate, int32_t fallbackTempo) noexcept;
// Takes the link mutex.
int32_t InitialTempo(LinkSys& sys, const LINKBLOCK& block, int32_t fallbackTempo) noexcept;

}  // namespace q3t
