#include "plugin/score/score_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/score/fake_link_sys.h"

namespace q3t {
namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(std::string(Q3T_SCORE_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct Point {
  int32_t nTick;
  int32_t nTempo;
  bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Point& p) {
  return os << "{" << p.nTick << ", " << p.nTempo << "}";
}

// One read: what came back, and the table and details it left.
struct Read {
  bool ok = false;
  std::vector<Point> points;
  ScoreReadDetails details;
};

class ScoreReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A table the reader must replace: 2/2 from a previous score.
    state.dwEditorTimeSig = 0;
    for (MeasureEntry& e : state.MeasureTable) e = {2, 1};
  }
  void TearDown() override { EXPECT_TRUE(sys.Balanced()); }

  Read Run(const std::vector<uint8_t>& bytes, uint32_t limit = kMaxScoreTempoPoints) {
    MemoryScoreOpener files(bytes);
    Read r;
    ScoreTempoPoints got = ReadScoreMasterTrackLimited(files, L"score.vsqx", sys, state, &r.details, limit);
    r.ok = got.aPoints != nullptr;
    EXPECT_EQ(r.ok, got.nCount != 0);
    for (uint32_t i = 0; i < got.nCount; ++i)
      r.points.push_back({got.aPoints[i].nTick, got.aPoints[i].nTempo});
    return r;
  }

  // The table as {numerator, shift} runs: the entry expected from each listed index on.
  void ExpectTable(std::initializer_list<std::pair<uint32_t, MeasureEntry>> runs) {
    std::vector<std::pair<uint32_t, MeasureEntry>> list(runs);
    for (size_t r = 0; r < list.size(); ++r) {
      const uint32_t end = r + 1 < list.size() ? list[r + 1].first : kMeasureTableSize;
      for (uint32_t i = list[r].first; i < end; ++i) {
        ASSERT_EQ(state.MeasureTable[i].numerator, list[r].second.numerator) << "measure index " << i;
        ASSERT_EQ(state.MeasureTable[i].shift, list[r].second.shift) << "measure index " << i;
      }
    }
  }

  test::ScoreLinkSys sys;
  MusicalTimeState state;
};

// Tempo positions count from the start of the pre-measure area; tick 0 of the map is the start of
// measure 1, so the whole pre-measure length comes off, also with a single signature element.
TEST_F(ScoreReaderTest, PreMeasureAreaIsCutOffTheTempoPositions) {
  struct Case {
    const char* file;
    uint32_t P;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"single_timesig_v3.vsqx", 1920, {{0, 120000}, {(7680 - 1920) * 32, 90000}}},
      {"changing_timesig_v3.vsqx", 1920, {{0, 140000}, {7680 * 32, 70500}, {12480 * 32, 160000}}},
      // preMeasure 2: one 4/4 measure, then the 3/4 that starts inside the pre-measure area.
      {"timesig_in_premeasure.vsqx", 1920 + 1440, {{0, 120000}}},
  };
  for (const Case& c : cases) {
    const Read r = Run(Fixture(c.file));
    EXPECT_TRUE(r.ok) << c.file;
    EXPECT_EQ(r.details.P, c.P) << c.file;
    EXPECT_EQ(r.details.k, 32u) << c.file;
    EXPECT_EQ(r.points, c.points) << c.file;
  }
}

TEST_F(ScoreReaderTest, SignaturesLandAtTheirMeasures) {
  Read r = Run(Fixture("changing_timesig_v3.vsqx"));
  ASSERT_TRUE(r.ok);
  ExpectTable({{0, {4, 2}}, {4, {3, 2}}, {8, {6, 3}}});

  // A signature inside the pre-measure area belongs to measure 1.
  r = Run(Fixture("timesig_in_premeasure.vsqx"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.details.nPreMeasure, 2);
  ExpectTable({{0, {3, 2}}});
}

TEST_F(ScoreReaderTest, ShortAndLongElementNamesReadTheSame) {
  for (const char* base : {"single_timesig", "changing_timesig"}) {
    const Read v3 = Run(Fixture(std::string(base) + "_v3.vsqx"));
    std::vector<MeasureEntry> t3(std::begin(state.MeasureTable), std::end(state.MeasureTable));
    SetUp();
    const Read v4 = Run(Fixture(std::string(base) + "_v4.vsqx"));
    std::vector<MeasureEntry> t4(std::begin(state.MeasureTable), std::end(state.MeasureTable));
    ASSERT_TRUE(v3.ok) << base;
    EXPECT_EQ(v3.points, v4.points) << base;
    EXPECT_EQ(v3.details.P, v4.details.P) << base;
    for (uint32_t i = 0; i < kMeasureTableSize; ++i) {
      ASSERT_EQ(t3[i].numerator, t4[i].numerator) << base << " measure index " << i;
      ASSERT_EQ(t3[i].shift, t4[i].shift) << base << " measure index " << i;
    }
  }
}

TEST_F(ScoreReaderTest, ResolutionAndTempoValues) {
  struct Case {
    const char* file;
    uint32_t resolution, k;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"bpm_zero.vsqx", 480, 32, {{0, 1}}},                   // bpm 0 -> tempo 1
      {"no_resolution.vsqx", 480, 32, {{480 * 32, 120000}}},  // default resolution
  };
  for (const Case& c : cases) {
    const Read r = Run(Fixture(c.file));
    EXPECT_TRUE(r.ok) << c.file;
    EXPECT_EQ(r.details.nResolution, c.resolution) << c.file;
    EXPECT_EQ(r.details.k, c.k) << c.file;
    EXPECT_EQ(r.points, c.points) << c.file;
    EXPECT_EQ(r.details.eResult, ScoreReadResult::kRead) << c.file;
  }
  const Read fine = Run(Fixture("resolution_too_fine.vsqx"));  // k would be 0: every point at 0
  EXPECT_FALSE(fine.ok);
  EXPECT_EQ(fine.details.eResult, ScoreReadResult::kBadResolution);
}

// Values that would give a silently wrong map are refused, with the reason.
TEST_F(ScoreReaderTest, ValuesThatWouldGiveAWrongMapAreRefused) {
  const std::string tempo = "<tempo><posTick>1920</posTick><bpm>12000</bpm></tempo>";
  struct Case {
    std::string text;
    ScoreReadResult result;
  };
  const Case cases[] = {
      {std::string("\xFF\xFE<\0m\0", 6), ScoreReadResult::kNotUtf8},
      {std::string("\xFE\xFF\0<\0m", 6), ScoreReadResult::kNotUtf8},
      {std::string("\xFF\xFE\0\0<\0\0\0", 8), ScoreReadResult::kNotUtf8},
      {std::string("\0\0\xFE\xFF\0\0\0<", 8), ScoreReadResult::kNotUtf8},
      {std::string("<\0m\0a\0", 6), ScoreReadResult::kNotUtf8},  // UTF-16 without a mark
      {"<masterTrack><resolution>16000</resolution>" + tempo, ScoreReadResult::kBadResolution},
      {"<masterTrack><resolution>15361</resolution>" + tempo, ScoreReadResult::kBadResolution},
      {"<masterTrack><resolution>-480</resolution>" + tempo, ScoreReadResult::kBadResolution},
      {"<masterTrack><resolution>4294967776</resolution>" + tempo, ScoreReadResult::kBadResolution},
      {"<masterTrack><tempo><posTick>0</posTick><bpm>-5</bpm></tempo>", ScoreReadResult::kBadTempo},
      {"<masterTrack><tempo><posTick>0</posTick><bpm>214748365</bpm></tempo>", ScoreReadResult::kBadTempo},
      {"<masterTrack><tempo><posTick>0</posTick><bpm>4294967297</bpm></tempo>", ScoreReadResult::kBadTempo},
      {"<masterTrack><timeSig><posMes>0</posMes><nume>256</nume><denomi>4</denomi></timeSig>" + tempo,
       ScoreReadResult::kBadNumerator},
      {"<masterTrack>", ScoreReadResult::kNoTempo},
  };
  for (const Case& c : cases) {
    const Read r = Run(Bytes(c.text));
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.details.eResult, c.result) << c.text;
  }
  // The edges that real scores may reach still read.
  for (const std::string& text :
       {"<masterTrack><resolution>15360</resolution>" + tempo,
        "<masterTrack><resolution>1</resolution>" + tempo,
        "<masterTrack><timeSig><posMes>0</posMes><nume>255</nume><denomi>4</denomi></timeSig>" + tempo}) {
    const Read r = Run(Bytes(text));
    EXPECT_TRUE(r.ok) << text;
    EXPECT_EQ(r.details.eResult, ScoreReadResult::kRead) << text;
  }
  EXPECT_EQ(Run(Bytes("<masterTrack><preMeasure>0</preMeasure><tempo><posTick>0</posTick><bpm>214748364</"
                      "bpm></tempo>"))
                .points,
            (std::vector<Point>{{0, 2147483640}}));
}

// A numerator of 0 is read as 1.
TEST_F(ScoreReaderTest, ZeroNumeratorIsOne) {
  const Read r =
      Run(Bytes("<masterTrack><preMeasure>0</preMeasure><timeSig><posMes>0</posMes><nume>0</nume>"
                "<denomi>4</denomi></timeSig><tempo><posTick>0</posTick><bpm>12000</bpm></tempo>"));
  ASSERT_TRUE(r.ok);
  ExpectTable({{0, {1, 2}}});
}

TEST_F(ScoreReaderTest, FailuresAfterOpeningStillRebuildTheTable) {
  state.dwEditorTimeSig = 3u << 16 | 4;
  Read r = Run(Fixture("no_tempo.vsqx"));
  EXPECT_FALSE(r.ok);
  ExpectTable({{0, {3, 2}}, {2, {7, 3}}});

  // No master track: the table follows the editor's signature again.
  state.dwEditorTimeSig = 5u << 16 | 8;
  r = Run(Fixture("no_master_track.vsqx"));
  EXPECT_FALSE(r.ok);
  ExpectTable({{0, {5, 3}}});
}

TEST_F(ScoreReaderTest, FileThatCannotBeOpenedLeavesTheTableAlone) {
  struct NoFiles final : ScoreFileOpener {
    std::unique_ptr<ScoreFile> Open(const wchar_t*) noexcept override { return nullptr; }
  } files;
  const ScoreTempoPoints got = ReadScoreMasterTrack(files, L"missing.vsqx", sys, state);
  EXPECT_EQ(got.aPoints, nullptr);
  EXPECT_EQ(got.nCount, 0u);
  ExpectTable({{0, {2, 1}}});
}

// A malformed element is skipped and only it: the next element is still read.
TEST_F(ScoreReaderTest, ElementOrderRules) {
  Read r = Run(Fixture("tempo_order.vsqx"));
  ASSERT_TRUE(r.ok);
  // <bpm> before <posTick> (and <v> before <t>) is skipped.
  EXPECT_EQ(r.points, (std::vector<Point>{{1920 * 32, 110000}, {3840 * 32, 125000}}));

  r = Run(Fixture("timesig_order.vsqx"));
  ASSERT_TRUE(r.ok);
  // Numerator and denominator in either order after the measure; a measure after them is skipped.
  ExpectTable({{0, {6, 3}}, {2, {5, 2}}, {4, {7, 2}}});
  EXPECT_EQ(r.details.P, 1920u);
}

TEST_F(ScoreReaderTest, NumbersAndTags) {
  struct Case {
    const char* text;
    int32_t preMeasure;
    std::vector<Point> points;
  };
  const Case cases[] = {
      // An explicit preMeasure 0 is taken: positions are not shifted.
      {"<masterTrack><preMeasure>0</preMeasure><tempo><posTick>100</posTick><bpm>12000</bpm></tempo>",
       0,
       {{3200, 120000}}},
      // No number: preMeasure stays 1.
      {"<masterTrack><preMeasure>x</preMeasure><tempo><posTick>2000</posTick><bpm>12000</bpm></tempo>",
       1,
       {{80 * 32, 120000}}},
      // White space before numbers and tags; a sign.
      {"<masterTrack>\r\n\t<preMeasure> -0 </preMeasure>\n <tempo>\n<posTick>\t7</posTick>\n<bpm> 5 "
       "</bpm></tempo>",
       0,
       {{224, 50}}},
      // A mismatch restarts the match without comparing its byte again: "<<tempo>" is no <tempo>.
      {"<masterTrack><preMeasure>0</preMeasure><<tempo><posTick>1</posTick><bpm>1</bpm></tempo>"
       "<tempo><posTick>2</posTick><bpm>2</bpm></tempo>",
       0,
       {{64, 20}}},
      // Digits wrap in 32 bits.
      {"<masterTrack><preMeasure>0</preMeasure><tempo><posTick>4294967297</posTick><bpm>1</bpm></tempo>",
       0,
       {{32, 10}}},
      // A position before the end of the pre-measure area is tick 0.
      {"<masterTrack><tempo><posTick>100</posTick><bpm>12000</bpm></tempo>", 1, {{0, 120000}}},
      // Elements after the master track are not part of it.
      {"<masterTrack><preMeasure>0</preMeasure><tempo><posTick>1</posTick><bpm>1</bpm></tempo></masterTrack>"
       "<tempo><posTick>2</posTick><bpm>2</bpm></tempo>",
       0,
       {{32, 10}}},
      // Tags are matched exactly, case included.
      {"<masterTrack><preMeasure>0</preMeasure><Tempo><posTick>1</posTick><bpm>1</bpm></Tempo>"
       "<tempo><posTick>5</posTick><bpm>3</bpm></tempo>",
       0,
       {{160, 30}}},
  };
  for (const Case& c : cases) {
    const Read r = Run(Bytes(c.text));
    EXPECT_TRUE(r.ok) << c.text;
    EXPECT_EQ(r.details.nPreMeasure, c.preMeasure) << c.text;
    EXPECT_EQ(r.points, c.points) << c.text;
  }
}

TEST_F(ScoreReaderTest, IncompleteFilesFail) {
  for (const char* text : {"", "<masterTrack", "<masterTrack><tempo><posTick>0</posTick>",
                           "<masterTrack><tempo><posTick>0</posTick></tempo><bpm>1</bpm>",
                           "<masterTrack></masterTrack><tempo><posTick>0</posTick><bpm>1</bpm></tempo>"}) {
    EXPECT_FALSE(Run(Bytes(text)).ok) << text;
  }
}

TEST_F(ScoreReaderTest, ManyPointsGrowTheArrayInFileOrder) {
  std::string text = "<masterTrack><preMeasure>0</preMeasure>";
  const int32_t n = 2500;  // past two growth steps
  for (int32_t i = 0; i < n; ++i) {
    const int32_t tick = (i * 7919) % 5000;  // not sorted: file order is kept
    text += "<tempo><t>" + std::to_string(tick) + "</t><v>" + std::to_string(6000 + i) + "</v></tempo>";
  }
  const Read r = Run(Bytes(text));
  ASSERT_EQ(r.points.size(), static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(r.points[i], (Point{(i * 7919) % 5000 * 32, (6000 + i) * 10})) << i;
  }
}

TEST_F(ScoreReaderTest, PointLimitFailsTheRead) {
  const std::vector<uint8_t> bytes = Fixture("changing_timesig_v3.vsqx");  // three points
  EXPECT_TRUE(Run(bytes, 3).ok);
  state.dwEditorTimeSig = 0;
  for (MeasureEntry& e : state.MeasureTable) e = {2, 1};
  EXPECT_FALSE(Run(bytes, 2).ok);
  ExpectTable({{0, {4, 2}}, {4, {3, 2}}, {8, {6, 3}}});  // still rebuilt
}

}  // namespace
}  // namespace q3t
