// Cost of one conversion through the shared entry points (prepared cache, no-op mutex) against the
// reference walk, by map size; and the preparation of a full map.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "common/link_protocol.h"
#include "common/tempo_convert.h"

namespace q3t {
namespace {

// Builds a tempo map of a chosen size in a private link block, prepares a cache from it, and times
// conversions between ticks and samples against that map. A Fixture is set up before each timed
// loop, so building the map and the queries costs nothing in the figures. The cached and the
// walking benchmarks draw on the same kind of random queries, so their times can be compared size
// by size.
constexpr uint32_t kRate = 48000;
constexpr int32_t kTickSpan = 1 << 28;  // ~ 4.8 h at 120 BPM

struct Fixture {
  std::unique_ptr<uint64_t[]> memory{new uint64_t[kLinkBlockSize / 8]()};
  LINKBLOCK& block = *reinterpret_cast<LINKBLOCK*>(memory.get());
  PrivateLinkSys sys;
  TempoCache cache;
  std::vector<int32_t> ticks, samples;  // query positions, random over the whole map

  // The seed is the map size, so a given size yields the same map and the same queries in each
  // benchmark that uses it.
  explicit Fixture(uint32_t n) {
    InitNewLinkBlock(block, 0);
    std::mt19937 rng(n);
    std::vector<TEMPOPOINT> points(n);
    // Points are evenly spaced: with n = 4 they lie at 0, 2^26, 2^27 and 3 * 2^26 ticks. The
    // product is taken in 64 bits because 2^28 * i overflows 32 bits from i = 8 on.
    for (uint32_t i = 0; i < n; ++i)
      points[i] = {static_cast<int32_t>(static_cast<int64_t>(kTickSpan) * i / n),
                   static_cast<int32_t>(60000 + rng() % 140000)};
    WriteTempoMap(sys, block, points);
    cache.Reserve();
    cache.Refresh(sys, block, kRate);
    // The sample position at the end of the tick span; it bounds the random sample queries so that
    // they fall inside the map.
    const int32_t endSample = TicksToSamplesWalk(TempoPoints(block), kTickSpan, kRate, 120000);
    for (int i = 0; i < 4096; ++i) {
      ticks.push_back(static_cast<int32_t>(rng() % kTickSpan));
      samples.push_back(static_cast<int32_t>(rng() % static_cast<uint32_t>(endSample)));
    }
  }
};

void BM_SamplesToTicks(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SamplesToTicks(f.sys, f.block, f.cache, f.samples[i], kRate, 120000));
    // The mask wraps the index after query 4095 and needs exactly 4096 queries, the count the
    // Fixture pushes.
    i = (i + 1) & 4095;
  }
}

void BM_TicksToSamples(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TicksToSamples(f.sys, f.block, f.cache, f.ticks[i], kRate, 120000));
    i = (i + 1) & 4095;
  }
}

// The audio thread's pattern: one batch after another.
void BM_SamplesToTicksSequential(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  int32_t pos = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SamplesToTicks(f.sys, f.block, f.cache, pos, kRate, 120000));
    // Stays non-negative for good: 0x3FFFFE00 + 512 is 0x40000000, which the mask turns back into
    // 0.
    pos = (pos + 512) & 0x3FFFFFFF;
  }
}

void BM_SamplesToTicksWalk(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SamplesToTicksWalk(TempoPoints(f.block), f.samples[i], kRate, 120000));
    i = (i + 1) & 4095;
  }
}

void BM_TicksToSamplesWalk(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TicksToSamplesWalk(TempoPoints(f.block), f.ticks[i], kRate, 120000));
    i = (i + 1) & 4095;
  }
}

void BM_Prepare(benchmark::State& state) {
  Fixture f(static_cast<uint32_t>(state.range(0)));
  uint32_t version = 0;
  for (auto _ : state) {
    // The points and the rate stay the same; the version number is the one argument that changes
    // from pass to pass, starting at 1.
    benchmark::DoNotOptimize(f.cache.Prepare(TempoPoints(f.block), kRate, ++version));
  }
}

BENCHMARK(BM_SamplesToTicks)->Arg(1)->Arg(100)->Arg(4096)->Arg(65536);
BENCHMARK(BM_TicksToSamples)->Arg(1)->Arg(100)->Arg(4096)->Arg(65536);
BENCHMARK(BM_SamplesToTicksSequential)->Arg(1)->Arg(65536);
BENCHMARK(BM_SamplesToTicksWalk)->Arg(1)->Arg(100)->Arg(4096)->Arg(65536);
BENCHMARK(BM_TicksToSamplesWalk)->Arg(1)->Arg(100)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Prepare)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace q3t

BENCHMARK_MAIN();
