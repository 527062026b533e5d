/*
 * Writes a short stereo file with WavWriter, reads it back as raw bytes and compares header fields
 * and samples at fixed offsets.
 */
#include "testbed/mixer/wav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace q3t::mixer {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is cast first because a byte promotes to int, where shifting 0x80 or more by 24
  // would reach the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(MixerWav, FloatStereoFileHoldsTheFramesInterleavedWithSilenceForAMissingChannel) {
  const std::string path = ::testing::TempDir() + "mixer_wav_test.wav";
  std::vector<float> left(300), right(300);
  for (int i = 0; i < 300; ++i) {
    left[i] = static_cast<float>(i);
    right[i] = -static_cast<float>(i);
  }
  {
    // The writer's scope ends before the file is read back; no explicit call closes it here.
    WavWriter w;
    ASSERT_TRUE(w.Open(path, 48000));
    w.Append(left.data(), right.data(), 300);
    w.Append(nullptr, right.data(), 2);
  }
  std::vector<uint8_t> b = ReadAll(path);
  // A 58-byte header, then 300 + 2 frames of two 4-byte floats.
  ASSERT_EQ(b.size(), 58u + 302 * 8);
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  EXPECT_EQ(U32(b, 4), b.size() - 8);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(b[20] | (b[21] << 8), 3);  // IEEE float
  EXPECT_EQ(b[22], 2);
  EXPECT_EQ(U32(b, 24), 48000u);
  EXPECT_EQ(U32(b, 46), 302u);  // fact: frames
  EXPECT_EQ(std::memcmp(b.data() + 50, "data", 4), 0);
  EXPECT_EQ(U32(b, 54), 302u * 8);
  float f[4];
  // Reads the last frame of the first Append and the first of the second, where the null left
  // channel must give zero. right[0] is -0.0f, which compares equal to 0.0f.
  std::memcpy(f, b.data() + 58 + 299 * 8, sizeof f);
  EXPECT_EQ(f[0], 299.0f);
  EXPECT_EQ(f[1], -299.0f);
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_EQ(f[3], 0.0f);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace q3t::mixer
