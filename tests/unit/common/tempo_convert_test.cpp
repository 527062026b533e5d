/*
 * Checks the conversion between ticks and samples along a tempo map, in three forms that must
 * agree exactly: a plain walk over the points, a prepared cache, and the calls that take the map
 * from the link block and refresh a cache. Fixed cases and a separate literal model pin down the
 * walk, which then serves as the reference for the cache on random and shaped maps. Random numbers
 * come from seeded Mersenne Twister engines reduced with a modulus, so a failing map and position
 * come back on the next run.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "common/link_protocol.h"
#include "common/tempo_convert.h"
#include "tests/unit/common/fake_link_sys.h"

namespace q3t {
namespace {

using test::FakeLinkSys;
using test::TestView;
using Points = std::vector<TEMPOPOINT>;

enum class Dir { kTicksToSamples, kSamplesToTicks };

struct ConversionCase {
  const char* name;
  Points points;
  uint32_t rate;
  int32_t fallback;
  Dir dir;
  int32_t in, out;
};

// Tempos are thousandths of a BPM and 15,360 ticks make one beat, so at 120 BPM and 44.1 kHz a
// beat is 22,050 samples. Samples are ticks x rate x 125 / (32 x tempo), rounded to the nearest:
// one tick at tempo 1 is 5,512,500 / 32 = 172,265.6, hence 172,266. Before a first point later
// than tick 0 the tempo is 120 BPM, but negative positions take the first point's tempo.
const ConversionCase kCases[] = {
    {"no map, ticks", {}, 44100, 120000, Dir::kTicksToSamples, 15360, 22050},
    {"no map, samples", {}, 44100, 120000, Dir::kSamplesToTicks, 22050, 15360},
    {"no map, one second", {}, 44100, 120000, Dir::kSamplesToTicks, 44100, 30720},
    {"no map, 30720 ticks", {}, 44100, 120000, Dir::kTicksToSamples, 30720, 44100},
    {"no map, fallback 0 is 1", {}, 44100, 0, Dir::kTicksToSamples, 1, 172266},
    {"60 BPM from 0", {{0, 60000}}, 44100, 120000, Dir::kTicksToSamples, 15360, 44100},
    {"120 BPM before the point", {{15360, 60000}}, 44100, 120000, Dir::kTicksToSamples, 30720, 66150},
    {"negative samples, first tempo", {{15360, 60000}}, 44100, 120000, Dir::kSamplesToTicks, -22050, -7680},
    {"negative ticks, first tempo", {{15360, 60000}}, 44100, 120000, Dir::kTicksToSamples, -7680, -22050},
    {"negative, no map", {}, 48000, 60000, Dir::kTicksToSamples, -15360, -48000},
    {"two points, ticks", {{0, 120000}, {61440, 60000}}, 44100, 90000, Dir::kTicksToSamples, 61440, 88200},
    {"two points, samples", {{0, 120000}, {61440, 60000}}, 44100, 90000, Dir::kSamplesToTicks, 132300, 76800},
    {"two points, 48 kHz", {{0, 120000}, {61440, 60000}}, 48000, 90000, Dir::kTicksToSamples, 76800, 144000},
    {"zero tempo taken as 1", {{0, 0}}, 44100, 120000, Dir::kTicksToSamples, 1, 172266},
    {"negative tempo taken as 1", {{0, -5}}, 44100, 120000, Dir::kSamplesToTicks, 172266, 1},
};

int32_t Convert(Dir dir, std::span<const TEMPOPOINT> p, int32_t pos, uint32_t rate, int32_t fallback) {
  return dir == Dir::kTicksToSamples ? TicksToSamplesWalk(p, pos, rate, fallback)
                                     : SamplesToTicksWalk(p, pos, rate, fallback);
}

TEST(Conversion, KnownPositions) {
  for (const ConversionCase& c : kCases) {
    EXPECT_EQ(Convert(c.dir, c.points, c.in, c.rate, c.fallback), c.out) << c.name << " (walk)";

    TempoCache cache;
    ASSERT_TRUE(cache.Prepare(c.points, c.rate, 1));
    const int32_t fast = c.dir == Dir::kTicksToSamples ? cache.TicksToSamples(c.in, c.fallback)
                                                       : cache.SamplesToTicks(c.in, c.fallback);
    EXPECT_EQ(fast, c.out) << c.name << " (prepared)";

    FakeLinkSys sys;
    TestView view;
    InitNewLinkBlock(view.block, 0);
    WriteTempoMap(sys, view.block, c.points);
    // Starts unprepared, so the call itself has to take the map from the block and prepare the
    // cache. The lock depth below shows that it also releases the lock.
    TempoCache shared;
    const int32_t viaBlock = c.dir == Dir::kTicksToSamples
                                 ? TicksToSamples(sys, view.block, shared, c.in, c.rate, c.fallback)
                                 : SamplesToTicks(sys, view.block, shared, c.in, c.rate, c.fallback);
    EXPECT_EQ(viaBlock, c.out) << c.name << " (block)";
    EXPECT_EQ(sys.lockDepth, 0);
  }
}

// The conversions read literally, step by step, with 64-bit integers throughout: a model written
// apart from the walk and the prepared form (which share their step), for sane maps only.
int64_t LiteralTicksToSamples(const Points& points, int64_t t, int64_t rate) {
  // K / D is the number of samples per tick. D starts at 32 x 120,000 = 3,840,000, the 120 BPM
  // that hold until the first point.
  const int64_t K = rate * 125;
  int64_t D = 3840000, P = 0, A = 0, R = 0;
  for (const TEMPOPOINT& point : points) {
    // A point at t itself is not passed: its tempo counts only for ticks after it.
    if (point.nTick >= t) break;
    const int64_t product = (point.nTick - P) * K;
    A += product / D;
    // Whole samples go to A and the remainder to R, which is not rescaled when the divisor
    // changes. A leftover from a larger divisor can hold the current one several times, hence a
    // loop and not a single subtraction.
    R += product % D;
    while (R >= D) {
      R -= D;
      A += 1;
    }
    D = 32ll * point.nTempo;
    P = point.nTick;
  }
  // Only this last stretch is rounded; what is still in R is not used.
  return A + ((t - P) * K + D / 2) / D;
}

int64_t LiteralSamplesToTicks(const Points& points, int64_t s, int64_t rate) {
  const int64_t K = rate * 125;
  int64_t D = 3840000, P = 0, A = 0, R = 0;
  for (const TEMPOPOINT& point : points) {
    const int64_t product = (point.nTick - P) * K;
    // N is the sample position of this point. Only when it lies before s do A, P and D move on, so
    // the final step works from the last point passed and at its tempo.
    int64_t N = A + product / D;
    R += product % D;
    while (R >= D) {
      R -= D;
      N += 1;
    }
    if (N >= s) break;
    A = N;
    P = point.nTick;
    D = 32ll * point.nTempo;
  }
  return P + ((s - A) * D + K / 2) / K;
}

TEST(Conversion, RemainderCarryFollowsTheLiteralReading) {
  // At 44.1 kHz the remainders of the first two stretches of this map add up to exactly the second
  // divisor: the carry is due just then (1,876 samples, 1,256 ticks; one off either way without it).
  const Points exact = {{4, 100000}, {256, 120000}};
  // The first 4 ticks at 120 BPM give 22,050,000 / 3,840,000 = 5, remainder 2,850,000. The next
  // 252 at 100 BPM give 1,389,150,000 / 3,200,000 = 434, remainder 350,000. The remainders make
  // 3,200,000, so one sample is carried and tick 256 is sample 440. The last 1,000 ticks give
  // 1,435.55, rounded to 1,436, and 440 + 1,436 = 1,876.
  EXPECT_EQ(TicksToSamplesWalk(exact, 1256, 44100, 120000), 1876);
  EXPECT_EQ(SamplesToTicksWalk(exact, 1876, 44100, 120000), 1256);
  EXPECT_EQ(LiteralTicksToSamples(exact, 1256, 44100), 1876);
  EXPECT_EQ(LiteralSamplesToTicks(exact, 1876, 44100), 1256);

  std::mt19937 random(20261218);
  for (int m = 0; m < 200; ++m) {
    Points points;
    // Ticks strictly ascend and tempos stay from 20 BPM to just under 300, input the literal model
    // can take. With at most 40 points tick ends at 801,999 or less, so sample positions stay well
    // inside 32 bits.
    int32_t tick = static_cast<int32_t>(random() % 2000);
    for (int i = 0, n = 1 + static_cast<int>(random() % 40); i < n; ++i) {
      points.push_back({tick, 20000 + static_cast<int32_t>(random() % 280000)});
      tick += 1 + static_cast<int32_t>(random() % 20000);
    }
    const uint32_t rate = m % 2 == 0 ? 44100u : 48000u + static_cast<uint32_t>(random() % 50000);
    TempoCache cache;
    ASSERT_TRUE(cache.Prepare(points, rate, 1));
    for (int k = 0; k < 50; ++k) {
      // Runs up to 5,000 ticks past the final value of tick, so the stretch after the last point
      // is covered too.
      const int32_t t = static_cast<int32_t>(random() % static_cast<uint32_t>(tick + 5000));
      const int64_t samples = LiteralTicksToSamples(points, t, rate);
      ASSERT_EQ(TicksToSamplesWalk(points, t, rate, 120000), samples) << m << "/" << t;
      ASSERT_EQ(cache.TicksToSamples(t, 120000), samples) << m << "/" << t;
      // One sample before, on or after the converted position, where a rounding or carry error of
      // one shows.
      const int32_t s = static_cast<int32_t>(samples) + static_cast<int32_t>(random() % 3) - 1;
      const int64_t ticks = LiteralSamplesToTicks(points, s, rate);
      ASSERT_EQ(SamplesToTicksWalk(points, s, rate, 120000), ticks) << m << "/" << s;
      ASSERT_EQ(cache.SamplesToTicks(s, 120000), ticks) << m << "/" << s;
    }
  }
}

TEST(Conversion, InitialTempo) {
  struct Case {
    Points points;
    int32_t fallback, expected;
  };
  // An empty map gives the fallback, or 120 BPM for a fallback of 0, whereas the conversions read
  // 0 as 1. A first point after tick 0 gives 120 BPM and not the fallback.
  const Case cases[] = {
      {{}, 90000, 90000}, {{}, 0, 120000}, {{{0, 75000}}, 90000, 75000}, {{{10, 75000}}, 90000, 120000}};
  for (const Case& c : cases) {
    FakeLinkSys sys;
    TestView view;
    WriteTempoMap(sys, view.block, c.points);
    // Drops what the write left in the trace, so the check below sees only the read's own lock and
    // unlock.
    sys.trace.clear();
    EXPECT_EQ(InitialTempo(sys, view.block, c.fallback), c.expected);
    EXPECT_EQ(sys.trace, (std::vector<std::string>{"lock", "unlock"}));
  }
}

TEST(Conversion, CacheFollowsTheBlock) {
  FakeLinkSys sys;
  TestView view;
  LINKBLOCK& b = view.block;
  TempoCache cache;
  ASSERT_TRUE(cache.Reserve());
  WriteTempoMap(sys, b, Points{{0, 60000}});
  EXPECT_EQ(TicksToSamples(sys, b, cache, 15360, 44100, 120000), 44100);
  WriteTempoMap(sys, b, Points{{0, 240000}});  // new version
  EXPECT_EQ(TicksToSamples(sys, b, cache, 15360, 44100, 120000), 11025);
  EXPECT_EQ(TicksToSamples(sys, b, cache, 15360, 48000, 120000), 12000);  // new rate
  // The version stays as it was, so the cache has to compare the count too. The empty map then
  // gives the fallback of 120 BPM: half a second, 24,000 samples.
  b.nTempoCount = 0;  // count cleared in place (last effect instance gone)
  EXPECT_EQ(TicksToSamples(sys, b, cache, 15360, 48000, 120000), 24000);
  // A new block whose map has the same version and count as the prepared one.
  WriteTempoMap(sys, b, Points{{0, 60000}});
  const uint32_t version = b.nTempoVersion;
  EXPECT_EQ(TicksToSamples(sys, b, cache, 15360, 48000, 120000), 48000);
  // Changes the map without touching version or count, the two values the cache could notice it
  // by. After the invalidation the 30 BPM are read and a beat takes two seconds, 96,000 samples.
  b.aTempo[0].nTempo = 30000;
  cache.Invalidate();
  EXPECT_EQ(b.nTempoVersion, version);
  EXPECT_EQ(TicksToSamples(sys, b, cache, 15360, 48000, 120000), 96000);
  b.nTempoCount = 0xFFFFFFFFu;  // garbage: read as the full capacity
  EXPECT_EQ(SamplesToTicks(sys, b, cache, 12000, 48000, 120000),
            SamplesToTicksWalk({b.aTempo, kTempoCapacity}, 12000, 48000, 120000));
  EXPECT_EQ(sys.lockDepth, 0);
}

// ---------------------------------------------------------------- prepared form == walk
Points RandomMap(std::mt19937_64& rng, uint32_t n) {
  Points p(n);
  auto pick = [&](uint64_t m) { return rng() % m; };
  // Drawn once, so one mode shapes the whole map. With n = 0 the loop does not run and the map is
  // empty.
  const uint64_t mode = pick(4);
  int64_t tick = mode == 1 ? -static_cast<int64_t>(pick(100000)) : 0;
  for (TEMPOPOINT& point : p) {
    switch (mode) {
      case 0:
      case 1:  // ascending, realistic, with duplicates
        tick += pick(4) == 0 ? 0 : static_cast<int64_t>(pick(200000));
        point.nTick = static_cast<int32_t>(std::min<int64_t>(tick, INT32_MAX));
        point.nTempo = static_cast<int32_t>(20000 + pick(280000));
        break;
      case 2:  // anything
        point.nTick = static_cast<int32_t>(rng());
        point.nTempo = static_cast<int32_t>(rng());
        break;
      default:  // mostly ascending with stray points
        tick += static_cast<int64_t>(pick(50000));
        point.nTick = pick(10) == 0 ? static_cast<int32_t>(rng())
                                    : static_cast<int32_t>(std::min<int64_t>(tick, INT32_MAX));
        point.nTempo = static_cast<int32_t>(pick(300001)) - 1000;
        break;
    }
    // In each mode about one tempo in twenty becomes 0 and one in forty an extreme value, which
    // replaces the 0 when both hit.
    if (pick(20) == 0) point.nTempo = 0;
    if (pick(40) == 0) point.nTempo = pick(2) ? INT32_MAX : INT32_MIN;
  }
  return p;
}

std::vector<int32_t> Positions(std::mt19937_64& rng, const Points& p, uint32_t rate, int32_t fallback,
                               size_t count) {
  std::vector<int32_t> out = {0, 1, -1, INT32_MAX, INT32_MIN};
  for (size_t i = 0; i < count; ++i) {
    // The test for an empty map avoids a modulus by zero. The conditional yields a copy, and
    // binding it to the const reference keeps it alive to the end of the pass.
    const TEMPOPOINT& near = p.empty() ? TEMPOPOINT{0, 0} : p[rng() % p.size()];
    const int32_t jitter = static_cast<int32_t>(rng() % 5) - 2;
    switch (rng() % 4) {
      case 0:
        out.push_back(static_cast<int32_t>(rng()));
        break;
      case 1:
        out.push_back(static_cast<int32_t>(rng() % 20000000));
        break;
      case 2:  // at a point's tick
        // Unsigned addition wraps, while INT32_MAX + 2 in signed arithmetic would be undefined.
        out.push_back(
            static_cast<int32_t>(static_cast<uint32_t>(near.nTick) + static_cast<uint32_t>(jitter)));
        break;
      default:  // at a point's sample position
        out.push_back(
            static_cast<int32_t>(static_cast<uint32_t>(TicksToSamplesWalk(p, near.nTick, rate, fallback)) +
                                 static_cast<uint32_t>(jitter)));
        break;
    }
  }
  return out;
}

// Prepares the map once and takes each position both as a sample and as a tick. The ASSERT macros
// leave only this function, so after a mismatch the caller goes on to its next map.
void ExpectSameAsWalk(const Points& p, uint32_t rate, int32_t fallback,
                      const std::vector<int32_t>& positions) {
  TempoCache cache;
  ASSERT_TRUE(cache.Prepare(p, rate, 0));
  for (int32_t pos : positions) {
    ASSERT_EQ(cache.SamplesToTicks(pos, fallback), SamplesToTicksWalk(p, pos, rate, fallback))
        << "samples " << pos << " rate " << rate << " n " << p.size();
    ASSERT_EQ(cache.TicksToSamples(pos, fallback), TicksToSamplesWalk(p, pos, rate, fallback))
        << "ticks " << pos << " rate " << rate << " n " << p.size();
  }
}

TEST(Conversion, PreparedFormMatchesTheWalk) {
  std::mt19937_64 rng(20261218);
  const uint32_t rates[] = {44100, 48000, 0, 1, 8000, 192000, 4294967295u};
  const int32_t fallbacks[] = {120000, 0, -1, 60000, INT32_MAX};
  for (int map = 0; map < 300; ++map) {
    // The first 20 maps have 0 to 19 points, so the empty map is among them; later ones have up to
    // 199 and the last 20 up to 3,999.
    const uint32_t n =
        map < 20 ? static_cast<uint32_t>(map) : static_cast<uint32_t>(rng() % (map < 280 ? 200 : 4000));
    const Points p = RandomMap(rng, n);
    const uint32_t rate = map % 3 == 0 ? rates[rng() % std::size(rates)] : (map % 2 ? 44100u : 48000u);
    const int32_t fallback = fallbacks[rng() % std::size(fallbacks)];
    ExpectSameAsWalk(p, rate, fallback, Positions(rng, p, rate, fallback, 150));
  }
}

// Positions on and beside the bucket edges around each point's stops: the prepared form groups
// positions by their high bits, whatever shift it chose, so every power of two is tried.
std::vector<int32_t> EdgePositions(std::mt19937_64& rng, const Points& p, uint32_t rate, int32_t fallback,
                                   size_t points) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < points && !p.empty(); ++i) {
    const TEMPOPOINT& near = p[rng() % p.size()];
    const uint32_t stops[] = {static_cast<uint32_t>(near.nTick),
                              static_cast<uint32_t>(TicksToSamplesWalk(p, near.nTick, rate, fallback))};
    for (uint32_t stop : stops) {
      // The mask keeps positions at 0 or above: one before stop 0 becomes INT32_MAX instead of -1.
      for (uint32_t pos : {stop - 1, stop, stop + 1}) out.push_back(static_cast<int32_t>(pos & 0x7FFFFFFFu));
      for (uint32_t shift = 1; shift < 31; ++shift) {
        // Start of the bucket of this size that holds the stop. For stop 15,400 and shift 10 it
        // runs from 15,360 to 16,383, so 15,359, 15,360, 16,383 and 16,384 are tried.
        const uint32_t low = stop >> shift << shift;
        const uint32_t high = low + (1u << shift);
        for (uint32_t pos : {low - 1, low, high - 1, high})
          out.push_back(static_cast<int32_t>(pos & 0x7FFFFFFFu));
      }
    }
  }
  return out;
}

TEST(Conversion, PreparedFormMatchesTheWalkOnShapedMaps) {
  std::mt19937_64 rng(7);
  auto ascending = [&](uint32_t n, int32_t step, int32_t minTempo, int32_t tempoSpan) {
    Points p(n);
    int64_t tick = 0;
    for (TEMPOPOINT& point : p) {
      point = {static_cast<int32_t>(tick), minTempo + static_cast<int32_t>(rng() % tempoSpan)};
      tick = std::min<int64_t>(tick + 1 + static_cast<int64_t>(rng() % step), INT32_MAX);
    }
    return p;
  };
  struct Shape {
    const char* name;
    Points points;
  };
  // The order counts: the two empty shapes are filled below by their indices, 7 and 8.
  std::vector<Shape> shapes = {
      {"one point at 0", {{0, 90000}}},
      {"one point late", {{1 << 24, 240000}}},
      {"one point at the last tick", {{INT32_MAX, 60000}}},
      {"one negative point", {{-15360, 60000}}},
      {"same tick throughout", Points(300, TEMPOPOINT{15360, 100000})},
      {"spread", ascending(2000, 200000, 30000, 250000)},
      {"dense", ascending(2000, 3, 30000, 250000)},
      {"tempo 1 and the largest in turn", {}},
      {"clusters and gaps", {}},
      {"long map, few points", {{0, 1000}, {1 << 30, 300000}, {INT32_MAX - 7, 2}}},
  };
  for (int i = 0; i < 400; ++i)  // stretches of a single sample beside stretches past 2^31 samples
    shapes[7].points.push_back({i * 997, i % 2 ? 1 : INT32_MAX});
  // The offsets j x (j % 3) run 0, 1, 4, 0, 4, 10, so ticks repeat and go backwards inside each
  // crowd.
  for (int32_t c = 0, tick = 100; c < 40; ++c, tick += 1 << 22)  // crowds inside one bucket
    for (int32_t j = 0; j < 60; ++j) shapes[8].points.push_back({tick + j * (j % 3), 40000 + 3000 * j});
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (uint32_t rate : {44100u, 8000u}) {
      std::vector<int32_t> positions = Positions(rng, shape.points, rate, 120000, 200);
      const std::vector<int32_t> edges = EdgePositions(rng, shape.points, rate, 120000, 4);
      positions.insert(positions.end(), edges.begin(), edges.end());
      ExpectSameAsWalk(shape.points, rate, 120000, positions);
    }
  }
}

TEST(Conversion, PreparedFormMatchesTheWalkAtFullCapacity) {
  // An ascending score-like map that fills the whole table and the whole tick range, so the walk
  // really goes deep; a few zero tempos and duplicate ticks among the points.
  std::mt19937_64 rng(65536);
  Points p(kTempoCapacity);
  int32_t tick = 0;
  for (TEMPOPOINT& point : p) {
    tick += static_cast<int32_t>(rng() % 64000);
    point = {tick, static_cast<int32_t>(rng() % 1000 == 0 ? 0 : 30000 + rng() % 250000)};
  }
  for (uint32_t rate : {44100u, 48000u}) {
    std::vector<int32_t> positions = Positions(rng, p, rate, 120000, 300);
    // One point already gives 246 positions, two stops with 3 + 30 x 4 each, and the walk may pass
    // the whole table for each of them.
    const std::vector<int32_t> edges = EdgePositions(rng, p, rate, 120000, 1);
    positions.insert(positions.end(), edges.begin(), edges.end());
    ExpectSameAsWalk(p, rate, 120000, positions);
  }
}

}  // namespace
}  // namespace q3t
