/*
 * Feeds score texts built in memory to LoadTempoMap and checks the tempo points it publishes in
 * the link block and the measure table it leaves in the state. Block and state outlive a single
 * load, so a test can load a good score first and then see what a bad one clears. Each load
 * checked here raises the block's version by one, whether it succeeds or not.
 */
#include "plugin/score/score_watcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/unit/score/fake_link_sys.h"

namespace q3t {
namespace {

std::string Score(const std::string& tempos, const std::string& timesigs = "") {
  return "<?xml version=\"1.0\"?><vsq4><masterTrack><resolution>480</resolution><preMeasure>1</preMeasure>" +
         timesigs + tempos + "</masterTrack></vsq4>";
}
// The value is the tempo times 100, so 12000 is 120 BPM.
std::string Tempo(int tick, int bpm100) {
  return "<tempo><t>" + std::to_string(tick) + "</t><v>" + std::to_string(bpm100) + "</v></tempo>";
}

class LoadTempoMapTest : public ::testing::Test {
 protected:
  // On the heap because the block contains the whole tempo array, tens of thousands of entries.
  LoadTempoMapTest() : block(std::make_unique<LINKBLOCK>()) {
    std::memset(block.get(), 0, sizeof(LINKBLOCK));
    // 3/4, with the numerator in the high half; tests recognise the fallback by this 3.
    state.dwEditorTimeSig = 3u << 16 | 4u;
  }
  void TearDown() override { EXPECT_TRUE(sys.Balanced()); }

  bool Load(const std::string& text, const wchar_t* path = L"C:\\s.vsqx") {
    bytes = text;
    MemoryScoreOpener files({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    return LoadTempoMap(files, path, sys, *block, state);
  }

  std::string bytes;
  test::ScoreLinkSys sys;
  MusicalTimeState state;
  std::unique_ptr<LINKBLOCK> block;
};

TEST_F(LoadTempoMapTest, PublishesThePointsAndTheScoreMeasures) {
  // Not zero, so that 42 proves a step up and not a fixed value.
  block->nTempoVersion = 41;
  ASSERT_TRUE(Load(Score(Tempo(0, 12000) + Tempo(3840, 6000) + Tempo(7680, 9000),
                         "<timeSig><m>0</m><nu>6</nu><de>8</de></timeSig>")));
  EXPECT_EQ(block->nTempoVersion, 42u);
  // The score's 480 ticks per quarter times 32; tick distances grow by the same factor.
  EXPECT_EQ(block->nTempoPpq, 15360u);
  ASSERT_EQ(block->nTempoCount, 3u);
  EXPECT_EQ(block->aTempo[1].nTempo, 60000);
  EXPECT_EQ(block->aTempo[2].nTick - block->aTempo[1].nTick, 3840 * 32);
  EXPECT_EQ(state.bScoreMeasures, 1);
  EXPECT_EQ(state.MeasureTable[0].numerator, 6);
  // The denominator as a power of two: 2^3 = 8.
  EXPECT_EQ(state.MeasureTable[0].shift, 3);
}

TEST_F(LoadTempoMapTest, FailuresAndTheEmptyPathClearTheMap) {
  struct Case {
    const char* what;
    std::string text;
    const wchar_t* path;
    bool result;
  };
  const Case cases[] = {
      {"empty path", Score(Tempo(0, 12000)), L"", true},
      {"not a score", std::string("MZ\x90\x00 just bytes", 15), L"C:\\x.vsqx", false},
      {"no tempo", Score(""), L"C:\\x.vsqx", false},
      {"no master track", "<vsq4><vsTrack>" + Tempo(0, 12000) + "</vsTrack></vsq4>", L"C:\\x.vsqx", false},
  };
  for (const Case& c : cases) {
    // Without a loaded map there would be nothing to clear.
    ASSERT_TRUE(Load(Score(Tempo(0, 12000) + Tempo(1920, 6000))));
    ASSERT_EQ(block->nTempoCount, 2u);
    const uint32_t version = block->nTempoVersion;
    EXPECT_EQ(Load(c.text, c.path), c.result) << c.what;
    EXPECT_EQ(block->nTempoCount, 0u) << c.what;
    EXPECT_EQ(block->nTempoVersion, version + 1) << c.what;
    EXPECT_EQ(state.bScoreMeasures, 0) << c.what << ": the editor's signature again";
    EXPECT_EQ(state.MeasureTable[5].numerator, 3) << c.what;
  }
}

TEST_F(LoadTempoMapTest, AtMostTheBlockCapacityIsPublished) {
  std::string tempos;
  tempos.reserve(70000 * 40);
  // Neighbouring tempos always differ, so no point merely repeats the one before.
  for (int i = 0; i < 70000; ++i) tempos += Tempo(1920 + i * 10, 12000 + i % 100);
  ASSERT_TRUE(Load(Score(tempos)));
  EXPECT_EQ(block->nTempoCount, kTempoCapacity);
  // 65535 steps of 10 ticks: the first points are kept and the surplus at the end is dropped.
  EXPECT_EQ(block->aTempo[kTempoCapacity - 1].nTick - block->aTempo[0].nTick, 65535 * 10 * 32);
}

}  // namespace
}  // namespace q3t
