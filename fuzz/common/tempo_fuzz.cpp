// The prepared tempo map converts every position exactly as the walk over the points does: maps from
// the input (raw points, or ticks as steps so that runs, clusters and duplicates are common), at the
// input's rate and fallback, probed at raw positions, at the points' stops and beside every bucket
// edge around them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/tempo_convert.h"
#include "fuzz/input_reader.h"

namespace {

using Reader = q3t::fuzz::InputReader;

void Check(const q3t::TempoCache& cache, const std::vector<q3t::TEMPOPOINT>& points, int32_t pos,
           uint32_t rate, int32_t fallback) {
  if (cache.SamplesToTicks(pos, fallback) != q3t::SamplesToTicksWalk(points, pos, rate, fallback))
    std::abort();
  if (cache.TicksToSamples(pos, fallback) != q3t::TicksToSamplesWalk(points, pos, rate, fallback))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  Reader in{data, size};
  const uint32_t rate = in.U32();
  const int32_t fallback = static_cast<int32_t>(in.U32());
  const uint32_t mode = in.U32();
  std::vector<q3t::TEMPOPOINT> points;
  std::vector<int32_t> probes;
  int64_t tick = static_cast<int32_t>(mode) >> 8;
  while (in.n >= 8 && points.size() < q3t::kTempoCapacity) {
    const uint32_t a = in.U32();
    const uint32_t b = in.U32();
    if (mode & 1) {  // ticks as steps: a's low 16 bits, scaled by its next 5 bits
      tick += static_cast<int64_t>(a & 0xFFFF) << ((a >> 16) & 31) >> 8;
      points.push_back({static_cast<int32_t>(tick), static_cast<int32_t>(b)});
    } else {
      points.push_back({static_cast<int32_t>(a), static_cast<int32_t>(b)});
    }
    probes.push_back(static_cast<int32_t>(a ^ b));
  }
  q3t::TempoCache cache;
  if (!cache.Prepare(points, rate, 0)) return 0;
  for (int32_t pos : probes) Check(cache, points, pos, rate, fallback);
  for (int32_t pos : {0, 1, -1, INT32_MAX, INT32_MIN}) Check(cache, points, pos, rate, fallback);
  // Stops of a few points, and the bucket edges around them for every shift.
  const size_t step = points.size() / 4 + 1;
  for (size_t i = 0; i < points.size(); i += step) {
    const uint32_t stops[] = {
        static_cast<uint32_t>(points[i].nTick),
        static_cast<uint32_t>(q3t::TicksToSamplesWalk(points, points[i].nTick, rate, fallback))};
    for (uint32_t stop : stops) {
      for (uint32_t shift = 0; shift < 31; ++shift) {
        const uint32_t low = stop >> shift << shift;
        for (uint32_t pos : {low - 1, low, low + (1u << shift) - 1, low + (1u << shift), stop + 1})
          Check(cache, points, static_cast<int32_t>(pos & 0x7FFFFFFFu), rate, fallback);
      }
    }
  }
  return 0;
}
