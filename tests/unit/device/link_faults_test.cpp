// The drive against a plug-in or a block that misbehaves: entries the device cannot use stuck at the
// ring's head, an editor that hangs holding the link mutex or dies in rendering mode, a mixer that
// breaks its own batch size; and behaviour a wrong line would otherwise change silently.
#include <gtest/gtest.h>

#include "tests/unit/device/drive_rig.h"

namespace q3t::device::test {
namespace {

constexpr uint32_t kPair01 = 0x3;

// Ticks of `frames` frames at 120 BPM and 44.1 kHz, rounded as the drive rounds its continuation.
int32_t TicksOf(uint32_t frames) {
  return static_cast<int32_t>((120000ll * 32 * frames + 2756250) / 5512500);
}

// A playing all-bus rig: one batch at song frame 0 has been run; `Next` runs the following one.
struct PlayingRig : Rig {
  uint32_t batch = 0;
  PlayingRig() {
    Open(kAllBusDevice);
    block.bWaveState = kWaveFollowing;
    Drive(kAllBusDevice, Input(kPlayingFromNewPosition, 0, kPair01));
    block.bTransportMail = kMailEmpty;
  }
  // Advances the clock by `ms`, then runs batch `batch + 1`.
  void Next(uint32_t ms) {
    sys.now += ms;
    ++batch;
    for (auto& b : buffers) std::fill(b.begin(), b.end(), 7.0f);
    ResetOutput();
    Drive(kAllBusDevice, Input(kPlayingOn, TicksOf(batch * kFrames), kPair01));
  }
};

TEST(StuckHead, UnusableHeadEntryIsRetiredAsAValidOneOrOnceItHasStoodThereForTheRetireAge) {
  struct Case {
    const char* what;
    bool published;  // else a claimed entry left all zero by a writer that died
    uint8_t wave;
    bool otherGeneration;
    bool atOnce;
  };
  const Case cases[] = {
      {"bus 20", true, kWaveFollowing, false, false},
      {"bus 20, wave-out closed", true, kWaveNone, false, true},
      {"bus 20, older run", true, kWaveFollowing, true, true},
      {"never published", false, kWaveFollowing, false, false},
      {"never published, wave-out closed", false, kWaveNone, false, false},
  };
  for (const Case& c : cases) {
    PlayingRig rig;
    rig.block.nGeneration = 4;
    const uint32_t head = rig.AddEntry(20, 0, 512, 1.0f);
    rig.block.aRing[head].nGeneration = c.otherGeneration ? 3 : 4;
    rig.block.aRing[head].dwTick -= 60000;  // its own stamp says nothing of how long it has stood
    if (!c.published) rig.block.aRing[head] = RINGENTRY{};
    rig.block.bWaveState = c.wave;
    rig.Next(10);  // the leader finds it stuck here
    EXPECT_EQ(rig.block.nRingRead != head, c.atOnce) << c.what;
    if (c.atOnce) continue;
    rig.Next(1999);
    EXPECT_EQ(rig.block.nRingRead, head) << c.what << ": retired before it stood there 2 s";
    rig.Next(1);
    EXPECT_NE(rig.block.nRingRead, head) << c.what;
    EXPECT_EQ(rig.block.nRingCount, 0) << c.what;
  }
}

TEST(StuckHead, RingDrainsPastABus20AndANeverPublishedEntryAndLaterBlocksMix) {
  PlayingRig rig;
  rig.AddEntry(20, 512, 512, 1.0f);
  const uint32_t claimed = rig.AddEntry(0, 512, 512, 1.0f);
  rig.block.aRing[claimed] = RINGENTRY{};
  for (uint32_t n = 0; n < 254; ++n) rig.AddEntry(0, 0, 512, 1.0f);  // passed: retired once old
  ASSERT_EQ(rig.block.nRingCount, 256);
  RingClaim claim{};
  EXPECT_EQ(ClaimRingEntry(rig.sys, rig.block, 512, claim), RingClaimResult::kFull);
  // Each stuck entry leaves 2 s after it reached the head; the far entries, once old, follow.
  for (int i = 0; i < 60 && rig.block.nRingCount > 0; ++i) rig.Next(100);
  EXPECT_EQ(rig.block.nRingCount, 0);
  ASSERT_EQ(ClaimRingEntry(rig.sys, rig.block, 512, claim), RingClaimResult::kClaimed);
  const uint32_t at = (rig.batch + 1) * Rig::kFrames;
  std::vector<float> left(512, 0.25f), right(512, -0.25f);
  PublishRingEntry(rig.sys, rig.block, claim, left.data(), right.data(), {at, at, 0, false, false});
  rig.Next(10);
  EXPECT_EQ(rig.buffers[0][0], 0.25f);
  EXPECT_EQ(rig.buffers[1][511], -0.25f);
}

TEST(HungEditor, BatchesGoOnSilentWithTheirClockWhileTheMutexIsHeldForEver) {
  PlayingRig rig;
  rig.block.dwPlugInPid = 77;
  rig.state.bRenderLock = true;  // rendering mode: a batch would otherwise wait for the editor
  rig.AddEntry(0, 512, 4096, 1.0f);
  rig.block.bTransportMail = kMailRequest;
  rig.block.sRequest.dwFlags = kClockJump;
  rig.sys.mutexHung = true;
  const uint32_t seq = rig.block.sDeviceClock.nSeq;
  for (uint32_t n = 1; n <= 4; ++n) {
    const uint32_t before = rig.sys.now;
    rig.Next(0);
    EXPECT_LE(rig.sys.now - before, 50u) << "batch " << n;
    EXPECT_EQ(rig.buffers[0][0], 0.0f);  // requested channels are silent, not left as they were
    EXPECT_EQ(rig.block.sDeviceClock.nPos, (n + 1) * Rig::kFrames);
    EXPECT_EQ(rig.block.sDeviceClock.nSeq, seq + n);
  }
  EXPECT_EQ(rig.out.servedChannels[0], 0u);
  EXPECT_EQ(rig.block.bTransportMail, kMailRequest);  // left for a later batch
  EXPECT_EQ(rig.block.nRingCount, 1);
  EXPECT_EQ(rig.dev.waits, 0u);
  EXPECT_GE(rig.dev.mutexTimeouts, 4u);
  // The editor lets go: the next batch mixes the ring and takes the mail.
  rig.sys.mutexHung = false;
  rig.state.bRenderLock = false;
  rig.Next(0);
  EXPECT_EQ(rig.block.bTransportMail, kMailEmpty);
  EXPECT_NE(rig.out.servedChannels[0], 0u);
}

TEST(HungEditor, StoppedLocateWithTheMutexHeldConvertsWithThePreparedMap) {
  Rig rig;
  rig.Open(kAllBusDevice);
  const TEMPOPOINT points[] = {{0, 60000}};
  WriteTempoMap(rig.sys, rig.block, points);
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 15360, kPair01));  // prepares the map: 1 s at 60 BPM
  EXPECT_EQ(rig.state.aSlot[kAllBusDevice].nSamplePos, 44100);
  rig.sys.mutexHung = true;
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 30720, kPair01));
  EXPECT_EQ(rig.state.aSlot[kAllBusDevice].nSamplePos, 88200);
  EXPECT_EQ(rig.block.sDeviceClock.nPos, 88200u + Rig::kFrames);
}

// ---------------------------------------------------------------- FineLock wait
struct EditorWaitRig : Rig {
  rw::DriveAudioInput in = Input(kPlayingOn, 0, kPair01);
  EditorWaitRig() {
    Open(kAllBusDevice);
    block.dwPlugInPid = 99;
  }
  void Wait(uint32_t target) {
    dev.LockLink();
    FineLockWait(state, sys, dev, target, kAllBusDevice, in);
    dev.UnlockLink();
  }
};

TEST(FineLockWaitEnds, WhenThePlugInsProcessHasEndedWithoutAskingWhileItKeepsUp) {
  struct Case {
    ProcessState state;
    bool ends;
  };
  const Case cases[] = {{ProcessState::kEnded, true},
                        {ProcessState::kNoSuchProcess, true},
                        {ProcessState::kRunning, false},
                        {ProcessState::kAccessDenied, false}};
  for (const Case& c : cases) {
    EditorWaitRig rig;
    rig.state.bRenderLock = true;
    rig.sys.plugInProcess = c.state;
    rig.dev.onWait = [&](uint32_t) {
      if (rig.dev.promptOpen) rig.dev.prompt.answer = kAnswerCancel;
      return false;
    };
    rig.Wait(5000);
    EXPECT_FALSE(rig.state.bRenderLock);
    EXPECT_EQ(rig.dev.waits == 1, c.ends) << static_cast<int>(c.state);
    EXPECT_EQ(rig.dev.shownAt.empty(), c.ends) << static_cast<int>(c.state);
    if (!c.ends) continue;
    // The next wait for the same editor ends at once, and asks nobody.
    const int queries = rig.sys.processQueries;
    rig.state.bRenderLock = true;
    rig.Wait(5000);
    EXPECT_FALSE(rig.state.bRenderLock);
    EXPECT_EQ(rig.dev.waits, 1u);
    EXPECT_EQ(rig.sys.processQueries, queries);
  }
  // A plug-in that has caught up costs the wait no question to the system.
  EditorWaitRig rig;
  rig.block.sPlugInClock.dwFlags = kClockPlaying;
  rig.block.sPlugInClock.nPos = 6000;
  rig.Wait(5000);
  EXPECT_TRUE(rig.state.bRenderLock);
  EXPECT_EQ(rig.sys.processQueries, 0);
}

TEST(FineLockWaitEnds, MailOutsideZeroToTwoCountsAsEmpty) {
  for (uint8_t mail : {uint8_t{3}, uint8_t{0xFF}}) {
    EditorWaitRig rig;
    rig.block.bTransportMail = mail;
    rig.block.sPlugInClock.dwFlags = kClockPlaying;
    rig.block.sPlugInClock.nPos = 6000;
    rig.Wait(5000);
    EXPECT_TRUE(rig.state.bRenderLock) << int{mail};
    EXPECT_EQ(rig.dev.waits, 0u) << int{mail};
  }
}

TEST(FineLockWaitEnds, PromptThatCanNeverBeShownCountsAsCancelFiveSecondsLater) {
  EditorWaitRig rig;
  rig.state.bRenderLock = true;
  rig.dev.promptAvailable = false;
  const uint32_t start = rig.sys.now;
  rig.Wait(5000);
  EXPECT_FALSE(rig.state.bRenderLock);
  EXPECT_EQ(rig.sys.now - start, 10000u);
}

// ---------------------------------------------------------------- the mixer's batch
TEST(MixerBatch, LongerBatchThanDeclaredIsTakenAsTheDeclaredLength) {
  for (int32_t frames : {513, 8192, 1 << 24}) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.state.nMaxFrames = DeclaredMaxFrames(512);
    rig.block.bWaveState = kWaveFollowing;
    rig.AddEntry(0, 0, 1024, 1.0f);
    rw::DriveAudioInput in = rig.Input(kPlayingFromNewPosition, 0, kPair01);
    in.frames = frames;
    rig.Drive(kAllBusDevice, in);  // the buffers hold 512 frames: AddressSanitizer guards the rest
    EXPECT_EQ(rig.buffers[0][511], 512.0f) << frames;
    EXPECT_EQ(rig.block.sDeviceClock.nFrames, 512u) << frames;
  }
  EXPECT_EQ(DeclaredMaxFrames(0), kMaxBatchFrames);
  EXPECT_EQ(DeclaredMaxFrames(-1), kMaxBatchFrames);
  EXPECT_EQ(DeclaredMaxFrames(4096), 4096u);
}

TEST(MixerBatch, EditorsFirstBuffersAreNotMixed) {
  for (uint8_t wave : {uint8_t{kWaveOpened}, uint8_t{kWaveRealtime}}) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.bWaveState = wave;
    rig.AddEntry(0, 0, 512, 1.0f);
    rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
    EXPECT_EQ(rig.buffers[0][0], wave == kWaveOpened ? 0.0f : 1.0f) << int{wave};
  }
}

TEST(MixerBatch, OneChannelOfAPairGetsItsOwnSide) {
  struct Case {
    uint32_t device, requested, channel;
    float expected;
  };
  // Entry samples: left 1 + f, right -(1 + f).
  const Case cases[] = {{kAllBusDevice, 1u << 7, 7, -1.0f},
                        {kAllBusDevice, 1u << 6, 6, 1.0f},
                        {3, 1u << 1, 1, -1.0f},
                        {3, 1u << 0, 0, 1.0f}};
  for (const Case& c : cases) {
    Rig rig;
    rig.Open(c.device);
    rig.block.bWaveState = kWaveFollowing;
    rig.AddEntry(3, 0, 512, 1.0f);
    rig.Drive(c.device, rig.Input(kPlayingFromNewPosition, 0, c.requested));
    EXPECT_EQ(rig.buffers[c.channel][0], c.expected) << c.device << "/" << c.channel;
    EXPECT_EQ(rig.out.servedChannels[0], c.requested) << c.device << "/" << c.channel;
  }
}

TEST(MixerBatch, LocateWhileStoppedMovesTheSamplePositionAndPostsANotice) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));
  rig.block.bTransportMail = kMailEmpty;
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 30720, kPair01));  // one second at 120 BPM
  EXPECT_EQ(rig.state.aSlot[kAllBusDevice].nSamplePos, 44100);
  EXPECT_EQ(rig.block.bTransportMail, kMailNotice);
  EXPECT_EQ(rig.block.sNotice.nPos, 44100u);
  EXPECT_EQ(rig.block.sNotice.dwFlags & (kClockPlaying | kClockJump), kClockJump);
}

TEST(MixerBatch, RenderDetectionWindowIncludesItsLastCount) {
  // 0x0A01: 10/100 s of audio (4,410 frames) within 1/100 s; batches of 512 frames reach it in the
  // ninth batch. The window is 10,000 counter ticks (microseconds here).
  for (uint32_t late : {0u, 1u}) {
    Rig rig;
    rig.Open(kAllBusDevice);
    rig.block.wRenderDetect = 0x0A01;
    rig.block.dwPlugInPid = 5;
    rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
    rig.block.bTransportMail = kMailEmpty;
    rig.block.sPlugInClock.dwFlags = kClockPlaying;
    rig.block.sPlugInClock.nPos = 0xFFFFFFF0u;
    int32_t ticks = rig.state.aSlot[kAllBusDevice].nExpectedTicks;
    for (int i = 0; i < 9; ++i) {
      if (i == 8) rig.sys.now += 10 + late;  // the ninth batch comes exactly at (or 1 ms past) the end
      rig.Drive(kAllBusDevice, rig.Input(kPlayingOn, ticks, kPair01));
      ticks = rig.state.aSlot[kAllBusDevice].nExpectedTicks;
    }
    EXPECT_EQ(rig.state.bRenderLock, late == 0) << late;
  }
}

TEST(MixerBatch, PlayNoticeMakesItsDeviceTheLeader) {
  Rig rig;
  rig.Open(kAllBusDevice);
  rig.Open(3);
  rig.block.bWaveState = kWaveFollowing;
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));  // leader of the cycle
  rig.Drive(3, rig.Input(kStopped, 0, kPair01));
  rig.Drive(kAllBusDevice, rig.Input(kStopped, 0, kPair01));  // leader of the next cycle
  rig.block.bTransportMail = kMailEmpty;
  // Bus 3 starts playing first: its notice makes it the leader, so the all-bus device is not.
  rig.Drive(3, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  EXPECT_EQ(rig.state.aCycle[3], 0);
  EXPECT_EQ(rig.state.aCycle[kAllBusDevice], 1);
  EXPECT_EQ(rig.block.bTransportMail, kMailNotice);
  rig.block.bTransportMail = kMailRequest;
  rig.block.sRequest.dwFlags = kClockPlaying;
  rig.Drive(kAllBusDevice, rig.Input(kPlayingFromNewPosition, 0, kPair01));
  EXPECT_EQ(rig.block.bTransportMail, kMailRequest) << "only the leader takes the mail";
}

TEST(MixerBatch, LinkOpeningAnewResetsTheDrive) {
  Rig rig;
  rig.state.bRenderLock = true;
  rig.state.sDetect = {1, 2, 3, 4};
  std::memset(rig.state.aCycle, 1, sizeof rig.state.aCycle);
  rig.state.nStuckHead = 5;
  rig.state.dwEndedPlugInPid = 99;
  ResetDriveOnLinkOpen(rig.state);
  EXPECT_FALSE(rig.state.bRenderLock);
  EXPECT_EQ(rig.state.sDetect.nAmount, 0u);
  EXPECT_EQ(rig.state.sDetect.qpcStart, 0);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig.state.aCycle[i], 0) << i;
  EXPECT_EQ(rig.state.aCycle[8], 1);  // the others keep their values
  EXPECT_EQ(rig.state.nStuckHead, kNoStuckHead);
  EXPECT_EQ(rig.state.dwEndedPlugInPid, 0u);
}

}  // namespace
}  // namespace q3t::device::test
