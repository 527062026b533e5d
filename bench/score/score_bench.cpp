// Costs that matter to the plug-in: measure:beat:tick lookups (the panel, several times a second
// per instance, under the link mutex) and a whole score read (the watcher, at every save).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin/score/score_reader.h"
#include "tests/unit/score/fake_link_sys.h"

namespace {

void ScoreTable(q3t::LinkSys& sys, q3t::MusicalTimeState& state) {
  auto pairs = std::make_unique<q3t::MeasureSignature[]>(q3t::kMeasureTableSize);
  for (uint32_t i = 0; i < q3t::kMeasureTableSize; i += 7) pairs[i] = {static_cast<uint8_t>(2 + i % 5), 4};
  q3t::BuildMeasureTable(sys, state, pairs.get());
  state.bScoreMeasures = 1;
}

// Position at the last measure of a score table: the longest walk.
void BM_TicksToMbtScoreLastMeasure(benchmark::State& st) {
  q3t::test::ScoreLinkSys sys;
  auto state = std::make_unique<q3t::MusicalTimeState>();
  ScoreTable(sys, *state);
  const uint32_t ticks = q3t::MbtToTicks(sys, *state, 4096, 2, 0);
  for (auto _ : st) benchmark::DoNotOptimize(q3t::TicksToMbt(sys, *state, ticks));
}
BENCHMARK(BM_TicksToMbtScoreLastMeasure);

void BM_MbtToTicksScoreLastMeasure(benchmark::State& st) {
  q3t::test::ScoreLinkSys sys;
  auto state = std::make_unique<q3t::MusicalTimeState>();
  ScoreTable(sys, *state);
  for (auto _ : st) benchmark::DoNotOptimize(q3t::MbtToTicks(sys, *state, 4096, 2, 0));
}
BENCHMARK(BM_MbtToTicksScoreLastMeasure);

// A score with the given number of tempo points and a signature change every 8 measures.
void BM_ReadScore(benchmark::State& st) {
  const int points = static_cast<int>(st.range(0));
  std::string text = "<masterTrack><resolution>480</resolution><preMeasure>1</preMeasure>";
  for (int i = 0; i < 512; ++i) {
    text += "<timeSig><posMes>" + std::to_string(i * 8) + "</posMes><nume>" + std::to_string(3 + i % 2) +
            "</nume><denomi>4</denomi></timeSig>";
  }
  for (int i = 0; i < points; ++i) {
    text += "<tempo><posTick>" + std::to_string(1920 + i * 240) + "</posTick><bpm>" +
            std::to_string(12000 + i % 500) + "</bpm></tempo>";
  }
  text += "</masterTrack>";
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  q3t::MemoryScoreOpener files(bytes);
  q3t::test::ScoreLinkSys sys;
  auto state = std::make_unique<q3t::MusicalTimeState>();
  for (auto _ : st) {
    q3t::ScoreTempoPoints r = q3t::ReadScoreMasterTrack(files, L"bench.vsqx", sys, *state);
    benchmark::DoNotOptimize(r.nCount);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadScore)->Arg(100)->Arg(10000)->Arg(70000)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
