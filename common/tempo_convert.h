// Conversions between song sample positions and 15,360-per-quarter tick positions through the tempo
// map of a link block.
//
// The walks below are the definition: they visit the points in order, exactly as both sides have
// always converted. TempoCache holds a prepared copy of one block's map so that a conversion costs
// O(log n) (usually O(1)) instead of O(n), with results identical to the walk bit for bit.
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
// and may allocate unless Reserve() was called first; conversions never allocate.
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
  // The walk's state when it reaches point i (i = 0..n), with the search keys of point i beside it
  // so that one cache line serves both the search and the result.
  struct Node {
    int64_t nSampleOrigin;  // A
    int32_t nTickOrigin;    // P
    int32_t nTempo;         // tempo of the stretch that ends at point i, at least 1 (D = 32 x nTempo)
    uint32_t nSampleKey;    // running maximum of the sample stop positions up to point i, at most 2^31
    uint32_t nTickKey;      // running maximum of the point ticks (unsigned) up to point i
  };

  bool valid_ = false;
  uint32_t version_ = 0;
  uint32_t count_ = 0;
  uint32_t rate_ = 0;
  int64_t k_ = 1;
  int32_t firstTempo_ = 0;
  std::vector<Node> nodes_;           // n + 1; the last one's keys end every search
  std::vector<uint32_t> sampleGrid_;  // bucket -> first candidate node
  std::vector<uint32_t> tickGrid_;
  uint32_t sampleShift_ = 0;
  uint32_t tickShift_ = 0;
  uint64_t sampleLimit_ = 0;  // keys above these: no point stops the walk
  uint64_t tickLimit_ = 0;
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
