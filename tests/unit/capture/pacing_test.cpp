// ReturnBuffers on a virtual clock: the editor's buffers come back as far as the mixer has
// consumed audio (realtime: by the credit of frames pulled; following: by the mixer's song position),
// plus one batch and the precursor, never while the mixer stands or a close waits for the follower,
// and all at once when the GUI thread seems frozen.
#include <gtest/gtest.h>

#include "capture_rig.h"

namespace q3t::plugin::test {
namespace {

class PacingTest : public CaptureRig {
 protected:
  // An open stream past its first writes, in `state`.
  void OpenIn(uint8_t state, EditorPosition position = {1, 1, 0, 0, 1, 1, 0, 0}) {
    ASSERT_EQ(Open(position).decision, OpenDecision::kVirtual);
    device.nWriteCount = 3;
    block().bWaveState = state;
  }
  // The completion thread woken without a new device batch.
  void Retry() {
    env.EnterWaveOutLock();
    if (device.pQueue != nullptr && !device.bPaused) ReturnBuffers(rig);
    env.LeaveWaveOutLock();
  }
  // Keeps the GUI heartbeat fresh while virtual time passes.
  void Pass(uint32_t ms) {
    sys.now += ms;
    shared.dwGuiHeartbeat = sys.now;
  }
};

// Realtime, precursor 100 ms at 44100 Hz (4410 frames), batch 512, credit 10000, 12000 frames back
// already, a head of 4096: its end 16096 lies beyond 10000 + 512 + 4410 = 14922; 1200 more frames of
// credit bring it back.
TEST_F(PacingTest, RealtimeGivesBackByTheCreditOfFramesPulled) {
  OpenIn(kWaveRealtime);
  device.nCompletedFrames = 12000;
  device.nCreditFrames = 10000;
  WaveHdr* head = Buffer(4096);
  Write(head);  // empty queue: the clock base is re-based to the device's total
  ASSERT_EQ(Queued(), 1u);
  Batch(512, false, 0);  // the batch itself is credit: 10512 + 512 + 4410 = 15434
  EXPECT_EQ(Queued(), 1u);
  Batch(512, false, 0);  // 11024 + 512 + 4410 = 15946
  EXPECT_EQ(Queued(), 1u);
  Batch(176, false, 0);  // credit 11200: 11200 + 176 + 4410 = 15786 -- the batch size counts too
  EXPECT_EQ(Queued(), 1u);
  Batch(512, false, 0);  // 11712 + 512 + 4410 = 16634 > 16096
  ASSERT_EQ(Queued(), 0u);
  EXPECT_EQ(env.Done().back(), head);
  EXPECT_EQ(device.nCompletedFrames, 16096u);
}

TEST_F(PacingTest, TimeWithNothingQueuedIsNotCredited) {
  OpenIn(kWaveRealtime);
  for (int i = 0; i < 100; ++i) Batch(512, false, 0);  // nothing queued: no credit
  Write(Buffer(44100));
  Batch(512, false, 0);
  EXPECT_EQ(device.nCreditFrames, 512u);
  EXPECT_EQ(Queued(), 1u);
}

// Following the mixer: the buffer's end as a song position against the mixer's position + batch +
// precursor, from a start at 2 s (88200).
TEST_F(PacingTest, FollowingGivesBackByTheMixersSongPosition) {
  OpenIn(kWaveFollowing, {2, 1, 0, 0, 2, 1, 0, 0});
  WaveHdr* a = Buffer(4410);
  WaveHdr* b = Buffer(4410);
  Write(a);
  Write(b);
  // End of a: 88200 + 4410 = 92610. Needs nPos + 512 + 4410 > 92610, so nPos > 87688.
  Batch(512, true, 87688);
  EXPECT_EQ(Queued(), 2u);
  Batch(512, true, 87689);
  EXPECT_EQ(env.Done(), (std::vector<WaveHdr*>{a}));
  // The mixer stands: nothing comes back however far its position says.
  Batch(512, false, 200000);
  EXPECT_EQ(Queued(), 1u);
  // A close the follower has not handled yet holds everything back while the mixer plays.
  shared.nWaveOutCloses = 1;
  Batch(512, true, 200000);
  EXPECT_EQ(Queued(), 1u);
  shared.nWaveOutCloses = 0;
  Batch(512, true, 200000);
  EXPECT_EQ(Queued(), 0u);
}

// Every buffer that goes back comes back with one block per instance: a buffer goes back only while
// the ring has room for those (and for the blocks of buffers already back), and after
// kRingRoomHoldMs without room it goes back all the same.
TEST_F(PacingTest, BufferWaitsForRingRoomForEveryInstancesBlock) {
  AddInstance(0);
  AddInstance(3);
  OpenIn(kWaveFollowing, {2, 1, 0, 0, 2, 1, 0, 0});
  WaveHdr* a = Buffer(512);
  WaveHdr* b = Buffer(512);
  Write(a);
  Write(b);
  block().nRingCount = 255;  // room for one block
  Batch(512, true, 200000);  // the mixer is far ahead: only the ring holds the buffers
  EXPECT_EQ(Queued(), 2u);
  Pass(kRingRoomHoldMs - 1);
  Batch(512, true, 200512);
  EXPECT_EQ(Queued(), 2u);

  block().nRingCount = 254;  // the device retired one: room for the two blocks of a
  Batch(512, true, 201024);
  EXPECT_EQ(env.Done(), (std::vector<WaveHdr*>{a}));  // b would need room for a's blocks too
  // The device's clock stands (it waits for the editor): b goes back after kRingRoomHoldMs.
  Pass(kRingRoomHoldMs - 1);
  Retry();
  EXPECT_EQ(Queued(), 1u);
  Pass(1);
  Retry();
  EXPECT_EQ(Queued(), 0u);
  ASSERT_FALSE(env.log.empty());
  EXPECT_NE(env.log.back().find("no ring room"), std::string::npos);
}

// A device whose clock moves is only slow: the buffer waits for room while its batches come, up to
// kRingRoomHoldMaxMs in all.
TEST_F(PacingTest, SlowDeviceIsWaitedForUpToTheLongestHold) {
  AddInstance(0);
  OpenIn(kWaveFollowing, {2, 1, 0, 0, 2, 1, 0, 0});
  Write(Buffer(512));
  block().nRingCount = 256;
  uint32_t pos = 200000;
  for (uint32_t ms = 0; ms + 100 < kRingRoomHoldMaxMs; ms += 100) {
    Batch(512, true, pos += 512);
    Pass(100);
  }
  Batch(512, true, pos += 512);
  EXPECT_EQ(Queued(), 1u);
  Pass(100);
  Batch(512, true, pos += 512);
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(PacingTest, PendingMixerNoticeHoldsBuffersForTheFollower) {
  OpenIn(kWaveRealtime);
  Write(Buffer(100000));
  block().bTransportMail = kMailNotice;
  for (int i = 0; i < 50; ++i) Batch(4096, true, 0);
  EXPECT_EQ(Queued(), 1u);
  block().bTransportMail = kMailEmpty;
  Batch(512, true, 0);
  EXPECT_EQ(Queued(), 0u);
}

// A notice that reports the mixer playing from where the following stream already is (its answer to
// the editor's own seek and play) moves nothing: the pacing goes on. Any other notice holds.
TEST_F(PacingTest, NoticeOfTheMixerPlayingWhereTheStreamIsDoesNotHoldIt) {
  const struct {
    const char* name;
    uint32_t flags, pos;
    bool held;
  } cases[] = {
      {"playing from the stream's start", kClockPlaying | kClockJump, 88200, false},
      {"playing inside what the stream wrote", kClockPlaying | kClockJump, 88200 + 4410, false},
      {"playing from elsewhere", kClockPlaying | kClockJump, 500000, true},
      {"playing from before the stream", kClockPlaying | kClockJump, 88199, true},
      {"stopped at the stream's start", kClockJump, 88200, true},
  };
  for (const auto& c : cases) {
    block().sDeviceClock = CLOCKREC{};
    OpenIn(kWaveFollowing, {2, 1, 0, 0, 2, 1, 0, 0});
    block().sNotice.dwFlags = c.flags;
    block().sNotice.nPos = c.pos;
    block().bTransportMail = kMailNotice;
    Write(Buffer(4410));
    Write(Buffer(4410));
    Batch(512, true, 90000);  // far enough for the first buffer
    EXPECT_EQ(Queued(), c.held ? 2u : 1u) << c.name;
    block().bTransportMail = kMailEmpty;
    Close();
    shared.nWaveOutCloses = 0;  // the follower has seen the close
  }
}

// The rescue: the GUI heartbeat and the last position change both at least the limit old.
TEST_F(PacingTest, FrozenGuiRescueGivesEverythingBackAfterTheLimit) {
  const struct {
    const char* name;
    uint8_t state;
    uint8_t mail;
    uint32_t limit;
  } cases[] = {
      {"following", kWaveFollowing, kMailEmpty, 2500},
      {"realtime, notice waiting", kWaveRealtime, kMailNotice, 2500},
      {"realtime", kWaveRealtime, kMailEmpty, 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenIn(c.state);
    block().bTransportMail = c.mail;
    WaveHdr* a = Buffer(100000);
    WaveHdr* b = Buffer(100000);
    Write(a);
    Write(b);
    const uint32_t frozenAt = sys.now;
    device.dwLastPositionChangeTick = frozenAt;
    env.debugger.clear();
    env.messages.clear();
    sys.now = frozenAt + c.limit - 1;
    Batch(512, false, 0);
    EXPECT_EQ(Queued(), 2u);
    // A position change alone keeps the stream from being rescued.
    sys.now = frozenAt + c.limit;
    device.dwLastPositionChangeTick = frozenAt + 1;
    Batch(512, false, 0);
    EXPECT_EQ(Queued(), 2u);
    device.dwLastPositionChangeTick = frozenAt;
    Batch(512, false, 0);
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(env.Done(), (std::vector<WaveHdr*>{a, b}));
    EXPECT_EQ(env.debugger, "Q3tVst.dll:callbackDoneHdrs()  MainThread has frozen more than" +
                                std::to_string(c.limit) + "ms. WOM_DONE message will be issued\n");
    EXPECT_EQ(shared.dwGuiHeartbeat.load(), sys.now);
    block().bTransportMail = kMailEmpty;
    Close();
    shared.dwGuiHeartbeat = sys.now;
  }
}

// After a rescue the credit is spent, not wrapped: the stream is paced again from there.
TEST_F(PacingTest, RescueSpendsTheCreditWithoutWrappingIt) {
  OpenIn(kWaveRealtime);
  Write(Buffer(100000));
  device.dwLastPositionChangeTick = sys.now;
  sys.now += 10000;
  Batch(512, false, 0);
  ASSERT_EQ(Queued(), 0u);
  EXPECT_EQ(device.nCreditFrames, 0u);
  Pass(10);
  Write(Buffer(4096));
  Batch(512, false, 0);
  EXPECT_EQ(Queued(), 1u);
}

// A lead-in at the start of a followed run: whole buffers as the credit covers them until the first
// one has come back; then the song position rules.
TEST_F(PacingTest, StartUpPacingOverTheLeadInFollowsTheCredit) {
  OpenIn(kWaveFollowing, {1, 1, 0, 1, 0, 1, 0, 1});  // 88200 frames of lead-in
  WaveHdr* a = Buffer(4410);
  WaveHdr* b = Buffer(4410);
  Write(a);
  Write(b);
  Batch(4000, false, 0);  // credit 4000: not a whole buffer, and the mixer stands
  EXPECT_EQ(Queued(), 2u);
  Batch(4000, false, 0);  // credit 8000: one buffer
  EXPECT_EQ(env.Done(), (std::vector<WaveHdr*>{a}));
  EXPECT_EQ(device.nCreditFrames, 8000u - 4410u);
  // Buffers inside the lead-in count 0 frames, so start-up pacing goes on after the first one.
  Batch(4000, false, 0);
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(PacingTest, PausedStreamKeepsItsBuffersAndRestartDoesNotCreditThePause) {
  OpenIn(kWaveRealtime);
  PauseDevice(rig);
  Write(Buffer(44100));
  for (int i = 0; i < 100; ++i) Batch(512, false, 0);
  EXPECT_EQ(Queued(), 1u);
  env.EnterWaveOutLock();
  RestartDevice(rig);
  env.LeaveWaveOutLock();
  EXPECT_EQ(device.bPaused, 0);
  EXPECT_EQ(env.Count("waveOutRestart()::bPausing=false"), 1);
  Batch(512, false, 0);
  EXPECT_EQ(device.nCreditFrames, 512u);
  EXPECT_EQ(Queued(), 1u);
  // Restart of a running stream changes nothing.
  RestartDevice(rig);
  EXPECT_EQ(env.Count("waveOutRestart()::bPausing=false"), 1);
  EXPECT_EQ(env.Count("waveOutRestart()"), 2);
}

// A device that died while writing its clock leaves it busy for good: nothing is paced by a torn
// clock, and the rescue still gives everything back in time.
TEST_F(PacingTest, ClockLeftBusyPacesNothingButTheRescueStillWorks) {
  OpenIn(kWaveRealtime);
  Write(Buffer(100000));
  block().sDeviceClock.dwFlags = kClockBusy;
  block().sDeviceClock.nTotalFrames = 1000000;
  env.EnterWaveOutLock();
  ReturnBuffers(rig);
  env.LeaveWaveOutLock();
  EXPECT_EQ(Queued(), 1u);
  EXPECT_EQ(device.nCreditFrames, 0u);
  device.dwLastPositionChangeTick = sys.now;
  sys.now += 10000;
  env.EnterWaveOutLock();
  ReturnBuffers(rig);
  env.LeaveWaveOutLock();
  EXPECT_EQ(Queued(), 0u);
}

}  // namespace
}  // namespace q3t::plugin::test
