// Preparing a reserved tempo cache allocates nothing, whatever the map: every operator new in this
// program is counted while it prepares and converts.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "common/tempo_convert.h"
#include "tests/unit/alloc_counter.h"

namespace q3t {
namespace {

TEST(TempoCacheAllocation, PreparingAnyMapAfterReserveAllocatesNothing) {
  std::mt19937_64 rng(3);
  std::vector<std::vector<TEMPOPOINT>> maps;
  maps.emplace_back();
  maps.push_back({{0, 120000}});
  maps.push_back({{INT32_MAX, 1}});
  std::vector<TEMPOPOINT> full(kTempoCapacity);
  for (uint32_t i = 0; i < kTempoCapacity; ++i)  // every tick range, as many buckets as it can get
    full[i] = {static_cast<int32_t>(static_cast<int64_t>(INT32_MAX) * i / kTempoCapacity),
               1 + static_cast<int32_t>(i % 7)};
  maps.push_back(full);
  for (TEMPOPOINT& point : full) point = {static_cast<int32_t>(rng()), static_cast<int32_t>(rng())};
  maps.push_back(full);
  for (uint32_t i = 0; i < kTempoCapacity; ++i) full[i] = {static_cast<int32_t>(i), 300000};
  maps.push_back(full);

  TempoCache cache;
  ASSERT_TRUE(cache.Reserve());
  g_counting = true;
  delete new int(1);  // the counter sees what this program allocates
  ASSERT_EQ(g_allocations.load(), 1);
  g_allocations = 0;
  int64_t sum = 0;
  for (int round = 0; round < 2; ++round) {
    for (const auto& map : maps) {
      for (uint32_t rate : {1u, 44100u, 192000u}) {
        ASSERT_TRUE(cache.Prepare(map, rate, 1));
        for (int32_t pos : {0, 1, 1 << 20, INT32_MAX, -5})
          sum += cache.SamplesToTicks(pos, 0) + cache.TicksToSamples(pos, 0);
      }
    }
  }
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_NE(sum, 0);
}

}  // namespace
}  // namespace q3t
