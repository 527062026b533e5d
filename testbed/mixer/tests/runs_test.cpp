#include "testbed/mixer/runs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace q3t::mixer {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(MixerRuns, EqualFramesMergeAcrossBatchesAndEveryChangeStartsARun) {
  const std::string path = ::testing::TempDir() + "mixer_runs_test.runs";
  RunWriter w;
  ASSERT_TRUE(w.Open(path, 96000));
  // Batch 1: 3 frames of carrier, an impulse, 2 of carrier; batch 2 (right channel missing):
  // the carrier's left goes on but the right is silence; batch 3: 0.1 on both, then -0.0.
  const std::vector<float> l1{0.25f, 0.25f, 0.25f, 1.5f, 0.25f, 0.25f},
      r1{0.25f, 0.25f, 0.25f, 1.5f, 0.25f, 0.25f};
  const std::vector<float> l2{0.25f, 0.25f};
  const std::vector<float> l3{0.1f, -0.0f}, r3{0.1f, -0.0f};
  w.Append(l1.data(), r1.data(), 6);
  w.Append(l2.data(), nullptr, 2);
  w.Append(l3.data(), r3.data(), 2);
  w.Append(nullptr, nullptr, 4);
  w.Close();
  EXPECT_EQ(ReadText(path),
            "# q3tmix runs rate 96000\n"
            "0 3 0.25 0.25\n"
            "3 1 1.5 1.5\n"
            "4 2 0.25 0.25\n"
            "6 2 0.25 0\n"
            "8 1 0.100000001 0.100000001\n"
            "9 1 -0 -0\n"
            "10 4 0 0\n"
            "end 14\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace q3t::mixer
