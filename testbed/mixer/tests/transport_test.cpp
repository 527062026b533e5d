#include "testbed/mixer/transport.h"

#include <gtest/gtest.h>

namespace q3t::mixer {
namespace {

TEST(MixerTransport, PlayReportsANewPositionOnceThenPlaysOnAtTheTempo) {
  Transport t;
  BatchTransport b = t.Begin();
  EXPECT_EQ(b.playMode, 0);
  t.Advance(512, 44100);
  EXPECT_EQ(t.Begin().startTicks, 0);  // stopped: the position stands

  t.Play(true, 15360);
  b = t.Begin();
  EXPECT_EQ(b.playMode, 2);
  EXPECT_EQ(b.startTicks, 15360);
  // One second at 120 BPM is two quarters.
  t.Advance(44100, 44100);
  b = t.Begin();
  EXPECT_EQ(b.playMode, 1);
  EXPECT_EQ(b.startTicks, 15360 + 2 * 15360);
  t.Play(false, 0);  // play while playing: nothing changes
  EXPECT_EQ(t.Begin().playMode, 1);
}

TEST(MixerTransport, ATempoTrackChangesTheTempoAtItsTickInsideABatch) {
  Transport t;
  // 120 BPM, 90 BPM from bar 5 (4 x 4 x 15360 ticks).
  t.SetTempoTrack({{0, 120000}, {245760, 90000}});
  t.Play(true, 245760 - 7680);  // half a quarter before the change: 11025 frames at 120 BPM
  EXPECT_EQ(t.Begin().tempo, 120000);
  // 11025 frames reach the change; 29400 more at 90 BPM are one quarter.
  t.Advance(11025 + 29400, 44100);
  BatchTransport b = t.Begin();
  EXPECT_EQ(b.startTicks, 245760 + 15360);
  EXPECT_EQ(b.tempo, 90000);
  t.Locate(0);
  t.Advance(1, 44100);
  EXPECT_EQ(t.Begin().tempo, 120000);
}

TEST(MixerTransport, BatchStepsMatchTheDevicesExpectedContinuation) {
  // A device expects p + (T * 32 * frames + K / 2) / K with K = rate * 125; the mixer's batches
  // never drift by more than a tick from that.
  Transport t;
  t.SetTempo(97500);
  t.Play(true, 0);
  int32_t p = t.Begin().startTicks;
  for (int i = 0; i < 2000; ++i) {
    t.Advance(441, 48000);
    const int64_t k = 48000LL * 125;
    const int64_t expected = p + (97500LL * 32 * 441 + k / 2) / k;
    BatchTransport b = t.Begin();
    ASSERT_LE(std::llabs(b.startTicks - expected), 1) << i;
    ASSERT_EQ(b.playMode, 1);
    p = b.startTicks;
  }
}

TEST(MixerTransport, LocateWhilePlayingPlaysFromTheNewPositionAndWhileStoppedOnlyMoves) {
  Transport t;
  t.Locate(30720);
  BatchTransport b = t.Begin();
  EXPECT_EQ(b.playMode, 0);
  EXPECT_EQ(b.startTicks, 30720);
  t.Play(false, 0);
  EXPECT_EQ(t.Begin().playMode, 2);
  t.Advance(512, 44100);
  t.Locate(0);
  b = t.Begin();
  EXPECT_EQ(b.playMode, 2);
  EXPECT_EQ(b.startTicks, 0);
  t.Stop();
  EXPECT_EQ(t.Begin().playMode, 0);
}

TEST(MixerTransport, TempoAndSignatureReachTheNextBatch) {
  Transport t;
  t.SetTempo(90000);
  t.SetSignature(3, 4);
  BatchTransport b = t.Begin();
  EXPECT_EQ(b.tempo, 90000);
  EXPECT_EQ(b.numerator, 3);
  EXPECT_EQ(b.denominator, 4);
}

}  // namespace
}  // namespace q3t::mixer
